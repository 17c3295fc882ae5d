// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/volume.h"

#include <algorithm>

#include "support/case_table.h"
#include "support/dpb_layout.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/fat_table.h"
#include "volume/sector_io.h"

namespace nk {

namespace {

// The smallest sector that still holds two entries and, as one cluster, the
// 62 bytes of the boot record.
constexpr uint32_t kSmallestClusterBytes = 64;

// FAT32 begins at this many clusters; its entries number at most 0FFFFFF6h.
constexpr uint64_t kFat32MinClusters = 65525;
constexpr uint64_t kFat32MostCluster = 0x0FFFFFF6;

struct DpbView {
  const DriveParameterBlock& bytes;
  bool before4;  // DOS before 4.00: a byte for sectors per FAT, the media byte at 16h

  uint16_t sectorsPerFat() const {
    return before4 ? bytes[dpb::kSectorsPerFat] : loadLe16(&bytes[dpb::kSectorsPerFat]);
  }
  uint8_t media() const { return bytes[before4 ? dpb::kMediaOld : dpb::kMedia]; }
};

bool DosBefore4() {
  const DosVersion v = Dos().Version();
  return (uint16_t{v.major} << 8 | v.minor) < 0x0400;
}

// A cluster that the program can hold: 65536 bytes or more do not fit its
// 16-bit cluster size, sectors that are not whole multiples of 32 bytes do not
// hold whole entries, and a cluster buffer must hold the boot record. A
// cluster of 0 bytes is left to the allocation, which refuses it.
bool UsableCluster(uint32_t sectorsPerCluster, uint32_t bytesPerSector) {
  const uint32_t clusterBytes = sectorsPerCluster * bytesPerSector;
  if (clusterBytes == 0) return true;
  return clusterBytes <= 0xFFFF && bytesPerSector % kEntryBytes == 0 && clusterBytes >= kSmallestClusterBytes;
}

// The parameter block built from the DPB when the boot sector cannot be
// trusted. The volume's size is put where a boot sector puts it: in the
// 16-bit field while it fits, otherwise in the 32-bit one, so that a volume
// of 65536 sectors or more keeps all its clusters.
void BuildRecordFromDpb(Volume& volume, const DpbView& d) {
  std::array<uint8_t, boot::kRecordBytes> record{};
  std::fill_n(record.begin() + boot::kOemName, boot::kOemNameBytes, ' ');
  storeLe16(&record[boot::kBytesPerSector], BytesPerSector(volume));
  record[boot::kSectorsPerCluster] = SectorsPerCluster(volume);
  record[boot::kMediaDescriptor] = MediaDescriptor(volume);
  storeLe16(&record[boot::kReservedSectors], loadLe16(&d.bytes[dpb::kReservedSectors]));
  record[boot::kFatCount] = d.bytes[dpb::kFatCount];
  storeLe16(&record[boot::kRootEntries], loadLe16(&d.bytes[dpb::kRootEntries]));
  storeLe16(&record[boot::kSectorsPerFat], d.sectorsPerFat());
  const int64_t clusters = int64_t{loadLe16(&d.bytes[dpb::kHighestCluster])} - 1;
  const int64_t total = std::max<int64_t>(
      0, clusters * SectorsPerCluster(volume) + loadLe16(&d.bytes[dpb::kFirstDataSector]));
  if (total <= 0xFFFF)
    storeLe16(&record[boot::kTotalSectors16], static_cast<uint16_t>(total));
  else
    storeLe32(&record[boot::kTotalSectors32], static_cast<uint32_t>(total));
  volume.bootRecord = record;
}

// Compares the boot sector (at the start of the cluster buffer) with the
// disk-free answer and the DPB and chooses the parameter block. False when
// neither source can be trusted; DiskError then holds the sum of the bits.
bool ChooseRecord(Volume& volume, uint16_t freeHighestCluster) {
  using namespace consistency;
  ProgramValues& program = Program();
  const uint8_t* bootSector = volume.clusterBuffer;
  const uint8_t sectorsPerCluster = SectorsPerCluster(volume);
  const uint16_t bytesPerSector = BytesPerSector(volume);

  uint16_t bits = 0;
  if (bootSector[boot::kSectorsPerCluster] != sectorsPerCluster) bits |= kBootSectorsPerCluster;
  if (loadLe16(bootSector + boot::kBytesPerSector) != bytesPerSector) bits |= kBootBytesPerSector;
  volume.bootRecord[boot::kMediaDescriptor] = bootSector[boot::kMediaDescriptor];
  bool bootTrusted = bits == 0;

  DriveParameterBlock dpbBytes{};
  const DpbView d{dpbBytes, DosBefore4()};
  if (!Dos().GetDriveParameterBlock(static_cast<uint8_t>(volume.driveNumber + 1), dpbBytes)) {
    bits |= kDpbQueryFailed;
  } else {
    if (dpbBytes[dpb::kHighestSectorInCluster] != static_cast<uint8_t>(sectorsPerCluster - 1))
      bits |= kDpbSectorsPerCluster;
    if (loadLe16(&dpbBytes[dpb::kBytesPerSector]) != bytesPerSector) bits |= kDpbBytesPerSector;
    if (loadLe16(&dpbBytes[dpb::kHighestCluster]) != freeHighestCluster) bits |= kDpbHighestCluster;
    if (d.media() != MediaDescriptor(volume)) bits |= kDpbMedia;
  }
  const bool dpbUsable = (bits & kDpbUnusable) == 0;

  if (bootTrusted && dpbUsable) {
    if (loadLe16(bootSector + boot::kReservedSectors) != loadLe16(&dpbBytes[dpb::kReservedSectors]))
      bits |= kReservedDiffer;
    if (bootSector[boot::kFatCount] != dpbBytes[dpb::kFatCount]) bits |= kFatCountDiffer;
    if (loadLe16(bootSector + boot::kRootEntries) != loadLe16(&dpbBytes[dpb::kRootEntries]))
      bits |= kRootEntriesDiffer;
    if (loadLe16(bootSector + boot::kSectorsPerFat) != d.sectorsPerFat()) bits |= kSectorsPerFatDiffer;
    bootTrusted = (bits & kBootDistrust) == 0;
  }
  program.diskError = static_cast<int16_t>(bits);
  if (!bootTrusted && !dpbUsable) return false;

  program.diskError = DiskErrorWord(kNoDiskError);
  if (bootTrusted)
    std::copy_n(bootSector, boot::kRecordBytes, volume.bootRecord.begin());
  else
    BuildRecordFromDpb(volume, d);
  return true;
}

}  // namespace

Volume* OpenVolume(char driveLetter) {
  ProgramValues& program = Program();
  ResetDisks();
  Volume* volume = NewRecord<Volume>();
  if (volume == nullptr) return nullptr;
  volume->driveLetter = UpCaseChar(driveLetter);
  volume->driveNumber = static_cast<uint8_t>(volume->driveLetter - 'A');

  const DiskFreeInfo free = Dos().DiskFree(static_cast<uint8_t>(volume->driveNumber + 1));
  auto fail = [&](uint32_t bufferBytes) -> Volume* {
    if (volume->clusterBuffer != nullptr)
      FreeBlock(volume->clusterBuffer, static_cast<int32_t>(bufferBytes));
    DisposeRecord(volume);
    return nullptr;
  };
  if (free.ax == 0xFFFF) {
    program.diskError = DiskErrorWord(kInvalidDriveOrFat);
    return fail(0);
  }
  volume->bootRecord[boot::kSectorsPerCluster] = static_cast<uint8_t>(free.ax);
  if ((free.ax >> 8) != 0 || !UsableCluster(free.ax & 0xFF, free.cx)) {
    program.diskError = DiskErrorWord(kUnusableCluster);
    return fail(0);
  }
  storeLe16(&volume->bootRecord[boot::kBytesPerSector], free.cx);
  const uint16_t freeHighestCluster = static_cast<uint16_t>(free.dx + 1);

  const uint32_t bufferBytes = uint32_t{SectorsPerCluster(*volume)} * free.cx;
  volume->clusterBuffer = AllocBlock(static_cast<int32_t>(bufferBytes));
  if (volume->clusterBuffer == nullptr) return fail(0);

  volume->bufferSector = -1;
  volume->bufferCluster = 0;
  if (!CachedRead(*volume, 0)) return fail(bufferBytes);

  if (!ChooseRecord(*volume, freeHighestCluster)) return fail(bufferBytes);
  if (SectorsPerCluster(*volume) == 0 || BytesPerSector(*volume) == 0) return fail(bufferBytes);

  ComputeGeometry(*volume);
  ReloadFat(*volume);
  if (volume->fatTable == nullptr) return fail(bufferBytes);
  return volume;
}

void CloseVolume(Volume* volume) {
  if (volume == nullptr) return;
  FreeBlock(volume->clusterBuffer, volume->bytesPerCluster);
  volume->clusterBuffer = nullptr;
  ReleaseFat(*volume);
  DisposeRecord(volume);
}

bool CachedRead(Volume& volume, int32_t sector) {
  if (volume.bufferSector == sector) return true;
  volume.bufferCluster = 0;
  if (ReadSectors(volume, static_cast<uint32_t>(sector), SectorsPerCluster(volume), volume.clusterBuffer)) {
    volume.bufferSector = sector;
    return true;
  }
  volume.bufferSector = -1;
  Program().diskError = TransferErrorWord(Program().lastDosError);
  return false;
}

void ComputeGeometry(Volume& volume) {
  const uint16_t bytesPerSector = BytesPerSector(volume);
  const uint16_t sectorsPerCluster = SectorsPerCluster(volume);
  if (bytesPerSector == 0 || sectorsPerCluster == 0) {
    // No layout follows from such a record; OpenVolume refuses it.
    volume.highestCluster = 0;
    volume.isFat12 = true;
    volume.bytesPerCluster = 0;
    return;
  }
  volume.isFat32 = false;
  // The FAT32 parameter block: no 16-bit FAT size, no root area, and more
  // clusters than FAT16 can number.
  if (SectorsPerFat(volume) == 0 && RootEntries(volume) == 0 && SectorsPerFat32(volume) != 0) {
    const uint64_t total = TotalSectors16(volume) != 0 ? TotalSectors16(volume) : TotalSectors32(volume);
    const uint64_t used = uint64_t{ReservedSectors(volume)} + uint64_t{FatCount(volume)} * SectorsPerFat32(volume);
    const uint64_t clusters = total > used ? (total - used) / sectorsPerCluster : 0;
    if (clusters >= kFat32MinClusters) {
      volume.isFat32 = true;
      volume.isFat12 = false;
      // A count beyond the 28-bit entries cannot be numbered; the volume
      // check finds the FAT too small for it.
      volume.highestCluster = static_cast<uint32_t>(std::min<uint64_t>(clusters + 1, kFat32MostCluster));
      volume.bytesPerCluster = static_cast<uint16_t>(sectorsPerCluster * bytesPerSector);
      return;
    }
  }
  // The root's size in 32 bits: a root of 2048 entries or more is 65536
  // bytes or more, and taken modulo 65536 it would count as no sectors at all,
  // putting every cluster that many sectors too early.
  const uint32_t rootSectors = RootSectorCount(volume);
  const uint16_t fatSectors = static_cast<uint16_t>(FatCount(volume) * SectorsPerFat(volume));
  if (TotalSectors16(volume) != 0) {
    const uint16_t data = static_cast<uint16_t>(TotalSectors16(volume) - ReservedSectors(volume) -
                                                fatSectors - static_cast<uint16_t>(rootSectors));
    volume.highestCluster = static_cast<uint16_t>(data / sectorsPerCluster + 1);
  } else {
    const uint32_t data = TotalSectors32(volume) - ReservedSectors(volume) - fatSectors - rootSectors;
    volume.highestCluster = static_cast<uint16_t>(data / sectorsPerCluster + 1);
  }
  volume.isFat12 = volume.highestCluster <= 0x0FF0;
  volume.bytesPerCluster = static_cast<uint16_t>(sectorsPerCluster * bytesPerSector);
  // A FAT too small for 16-bit entries can only hold 12-bit ones.
  if (!volume.isFat12 &&
      uint32_t{SectorsPerFat(volume)} <
          (uint32_t{volume.highestCluster} * 2 + bytesPerSector - 1) / bytesPerSector)
    volume.isFat12 = true;
}

}  // namespace nk
