// SPDX-License-Identifier: GPL-3.0-or-later
// The opened drive: the parameter block in use, the geometry derived from it
// once, a one-cluster read cache and the FAT in memory. OpenVolume trusts a
// drive only after comparing three sources (the disk-free query, the boot
// sector and DOS's drive parameter block), because a wrong layout would make
// a restore write directory data over the wrong sectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/fat_layout.h"
#include "support/le.h"
#include "volume/disk_errors.h"

namespace nk {

struct HeldDirectories;  // dir_search_cache.h
struct KeptDirectories;  // checked_directories.h

// Records are released without destructors (NewRecord), so a Volume holds
// only plain values, arrays and block pointers.
struct Volume {
  uint8_t driveNumber = 0;  // 0 for A:
  char driveLetter = 0;     // upper case
  std::array<uint8_t, boot::kRecordBytes> bootRecord{};
  uint32_t highestCluster = 0;  // data clusters are numbered from 2
  bool isFat12 = false;
  bool isFat32 = false;  // 28-bit entries, the root a cluster chain, the FAT read through a window
  uint16_t bytesPerCluster = 0;
  uint8_t* clusterBuffer = nullptr;  // bytesPerCluster bytes
  int32_t bufferSector = -1;         // first sector held by clusterBuffer, -1 for none
  uint32_t bufferCluster = 0;        // the cluster held when it was read as one, else 0
  // FAT12/FAT16: one 16-bit entry per cluster number. FAT32: the window over
  // the FAT's sectors (fat_table.cpp), never the whole table.
  uint8_t* fatTable = nullptr;
  int32_t fatBytes = 0;
  // Kept by the FAT layer with every change of the table (fat_table.h).
  int32_t freeClusters = -1;      // free clusters among 2 to highestCluster; -1 until counted
  uint64_t* freeMap = nullptr;    // host heap: bit c set while cluster c is free; null until needed
  bool fatReadUnderLock = false;  // the table was read while a lock kept other writers off
  bool fatCopiesMatch = false;    // every FAT copy holds the table but for its changed entries
  int32_t fatChangedFirst = -1;   // the changed entries since the copies were written, -1 for none
  int32_t fatChangedLast = -1;
  HeldDirectories* heldDirectories = nullptr;  // host heap: directories FindDirectory searched
  KeptDirectories* keptDirectories = nullptr;  // host heap: directories the check read, for the restore
};

// The fields of the parameter block in use.
inline uint16_t BytesPerSector(const Volume& v) { return loadLe16(&v.bootRecord[boot::kBytesPerSector]); }
inline uint8_t SectorsPerCluster(const Volume& v) { return v.bootRecord[boot::kSectorsPerCluster]; }
inline uint16_t ReservedSectors(const Volume& v) { return loadLe16(&v.bootRecord[boot::kReservedSectors]); }
inline uint8_t FatCount(const Volume& v) { return v.bootRecord[boot::kFatCount]; }
inline uint16_t RootEntries(const Volume& v) { return loadLe16(&v.bootRecord[boot::kRootEntries]); }
inline uint16_t TotalSectors16(const Volume& v) { return loadLe16(&v.bootRecord[boot::kTotalSectors16]); }
inline uint8_t MediaDescriptor(const Volume& v) { return v.bootRecord[boot::kMediaDescriptor]; }
inline uint16_t SectorsPerFat(const Volume& v) { return loadLe16(&v.bootRecord[boot::kSectorsPerFat]); }
inline uint32_t HiddenSectors(const Volume& v) { return loadLe32(&v.bootRecord[boot::kHiddenSectors]); }
inline uint32_t TotalSectors32(const Volume& v) { return loadLe32(&v.bootRecord[boot::kTotalSectors32]); }
// FAT32 only.
inline uint32_t SectorsPerFat32(const Volume& v) { return loadLe32(&v.bootRecord[boot::kSectorsPerFat32]); }
inline uint16_t ExtFlags(const Volume& v) { return loadLe16(&v.bootRecord[boot::kExtFlags]); }
inline uint32_t RootCluster(const Volume& v) { return loadLe32(&v.bootRecord[boot::kRootCluster]); }
inline uint16_t FsInfoSector(const Volume& v) { return loadLe16(&v.bootRecord[boot::kFsInfoSector]); }

// The sectors of one FAT copy: the 16-bit field, or on FAT32 the 32-bit one.
inline uint32_t FatSectors(const Volume& v) { return v.isFat32 ? SectorsPerFat32(v) : SectorsPerFat(v); }
// FAT32 without mirroring uses one FAT copy only (1-based); otherwise 0, every copy.
inline int16_t OnlyFatCopy(const Volume& v) {
  if (!v.isFat32 || (ExtFlags(v) & boot::kExtFlagsNoMirroring) == 0) return 0;
  return static_cast<int16_t>((ExtFlags(v) & boot::kExtFlagsActiveFat) + 1);
}
// The copy that is read as the table: the only one in use, else copy 1.
inline int16_t ReadFatCopy(const Volume& v) { return OnlyFatCopy(v) != 0 ? OnlyFatCopy(v) : 1; }
// True when FAT copy n is read, checked and written.
inline bool FatCopyInUse(const Volume& v, int16_t copy) { return OnlyFatCopy(v) == 0 || OnlyFatCopy(v) == copy; }

// The 32-byte directory entries of one cluster.
inline uint32_t EntriesPerCluster(const Volume& v) { return v.bytesPerCluster / kEntryBytes; }

// Where the root directory starts: after the reserved sectors and every FAT
// copy (a 16-bit sum, as the drive's layout is addressed).
inline uint16_t RootSector(const Volume& v) {
  return static_cast<uint16_t>(ReservedSectors(v) + FatCount(v) * SectorsPerFat(v));
}
// The directory a first cluster of 0 stands for: the root area, or on
// FAT32 the root's chain from its first cluster.
inline uint32_t ChainOfDirectory(const Volume& v, uint32_t firstCluster) {
  return firstCluster == 0 && v.isFat32 ? RootCluster(v) : firstCluster;
}
// True when the root is a fixed area rather than a chain.
inline bool HasRootArea(const Volume& v) { return !v.isFat32; }
// The first cluster an entry names: on FAT32 its high word too.
inline uint32_t EntryFirstCluster(const Volume& v, const uint8_t* entry) {
  const uint32_t low = loadLe16(entry + kFirstClusterOffset);
  return v.isFat32 ? low | uint32_t{loadLe16(entry + kFirstClusterHighOffset)} << 16 : low;
}
// The sectors of the root area: rootEntries x 32 bytes, whole sectors.
inline uint32_t RootSectorCount(const Volume& v) {
  return uint32_t{RootEntries(v)} * kEntryBytes / BytesPerSector(v);
}

// Opens the drive of a letter (either case): the parameter block chosen,
// the geometry derived, the cluster buffer and the FAT in memory. Null with
// DiskError telling why.
Volume* OpenVolume(char driveLetter);
// Releases the cluster buffer, the FAT and the record itself (opened by
// OpenVolume): the pointer is not to be used afterwards. Null is ignored.
void CloseVolume(Volume* volume);
// True when clusterBuffer holds the sectorsPerCluster sectors that begin at
// `sector`; reads them unless they are held already. On failure DiskError is
// 4000h + LastDosError and the buffer holds nothing.
bool CachedRead(Volume& volume, int32_t sector);
// Sets highestCluster, isFat12, isFat32 and bytesPerCluster from bootRecord.
void ComputeGeometry(Volume& volume);

}  // namespace nk
