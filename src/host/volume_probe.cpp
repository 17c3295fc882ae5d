/*
 * Tells what kind of volume a boot sector describes and, for FAT12 and FAT16, works out where its
 * areas lie. The exFAT and NTFS names are tested first, then the parameter block must look
 * plausible before any figure is derived from it. The cluster count makes the final choice between
 * the kinds of FAT. Results other than FAT12 and FAT16 carry a kind and a phrase for messages,
 * with the layout left as constructed.
 */
#include "host/volume_probe.h"

#include <cstring>

#include "support/le.h"

namespace nk::host {
namespace {

// Boot sector offsets.
constexpr size_t kJump = 0;
constexpr size_t kOemName = 3;
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kFatCount = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kMedia = 21;
constexpr size_t kSectorsPerFat16 = 22;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kSectorsPerFat32 = 36;  // FAT32 only
constexpr size_t kSignature = 510;

// Cluster counts that decide the kind of FAT: fewer than 4085 clusters is
// FAT12, fewer than 65525 FAT16, more is FAT32 whatever the boot sector says.
constexpr uint32_t kFat16MinClusters = 4085;
constexpr uint32_t kFat32MinClusters = 65525;

// Clearing the lowest set bit leaves zero only for a power of two: 512 & 511 is 0, but 768 & 767
// is 512.
bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool OemIs(const uint8_t* sector, const char* name) {
  return std::memcmp(sector + kOemName, name, 8) == 0;
}

VolumeProbe Found(VolumeKind kind, const char* what) {
  VolumeProbe probe;
  probe.kind = kind;
  probe.found = what;
  return probe;
}

}  // namespace

VolumeProbe ProbeBootSector(const uint8_t* sector, size_t bytes) {
  // Every fixed offset read below lies under 512, so this one test covers them all.
  if (bytes < 512) return Found(VolumeKind::None, "no boot sector");
  if (OemIs(sector, "EXFAT   ")) return Found(VolumeKind::ExFat, "an exFAT volume");
  if (OemIs(sector, "NTFS    ")) return Found(VolumeKind::Ntfs, "an NTFS volume");

  // A FAT boot sector begins with a jump over its parameter block.
  const bool jump = sector[kJump] == 0xEB || sector[kJump] == 0xE9;
  const uint16_t bytesPerSector = loadLe16(sector + kBytesPerSector);
  const uint8_t sectorsPerCluster = sector[kSectorsPerCluster];
  const uint16_t reserved = loadLe16(sector + kReservedSectors);
  const uint8_t fatCount = sector[kFatCount];
  const uint8_t media = sector[kMedia];
  const uint16_t total16 = loadLe16(sector + kTotalSectors16);
  // A 16-bit count of zero means that the total is in the 32-bit field.
  const uint32_t total = total16 != 0 ? total16 : loadLe32(sector + kTotalSectors32);
  // The power-of-two test also refuses zero, which the divisions below rely on.
  const bool parameterBlock = jump && bytesPerSector >= 512 && bytesPerSector <= 4096 &&
                              PowerOfTwo(bytesPerSector) && PowerOfTwo(sectorsPerCluster) &&
                              reserved >= 1 && fatCount >= 1 &&
                              (media == 0xF0 || media >= 0xF8) && total != 0;
  if (!parameterBlock) {
    // The signature only chooses the wording here; a plausible parameter block is accepted without
    // it.
    const bool signature = sector[kSignature] == 0x55 && sector[kSignature + 1] == 0xAA;
    return Found(VolumeKind::None, signature ? "no FAT boot sector" : "no boot sector");
  }

  const uint16_t rootEntries = loadLe16(sector + kRootEntries);
  const uint16_t sectorsPerFat16 = loadLe16(sector + kSectorsPerFat16);
  if (sectorsPerFat16 == 0) {
    // The FAT32 parameter block keeps its FAT size at offset 36 instead.
    if (rootEntries == 0 && loadLe32(sector + kSectorsPerFat32) != 0) {
      return Found(VolumeKind::Fat32, "a FAT32 volume");
    }
    return Found(VolumeKind::None, "a FAT boot sector without a FAT");
  }

  FatLayout layout;
  layout.bytesPerSector = bytesPerSector;
  layout.sectorsPerCluster = sectorsPerCluster;
  layout.reservedSectors = reserved;
  layout.fatCount = fatCount;
  layout.rootEntries = rootEntries;
  layout.totalSectors = total;
  layout.media = media;
  layout.sectorsPerFat = sectorsPerFat16;
  layout.firstRootSector = reserved + static_cast<uint32_t>(fatCount) * sectorsPerFat16;
  // Rounded up to whole sectors. With 1 reserved sector, 2 FATs of 9 sectors and 224 root entries
  // of 32 bytes, the root starts at sector 19, takes 14 sectors of 512 bytes, and data starts at
  // 33.
  layout.rootSectors = (static_cast<uint32_t>(rootEntries) * 32 + bytesPerSector - 1) /
                       bytesPerSector;
  layout.firstDataSector = layout.firstRootSector + layout.rootSectors;
  // Must come before the subtraction below, which is unsigned and would wrap.
  if (layout.firstDataSector >= total) {
    return Found(VolumeKind::None, "a FAT boot sector whose layout leaves no data area");
  }
  // A partial cluster at the end is dropped: 2880 sectors in all, data from 33 and 1 sector per
  // cluster give 2847 clusters, hence FAT12.
  layout.clusterCount = (total - layout.firstDataSector) / sectorsPerCluster;
  if (layout.clusterCount == 0) {
    return Found(VolumeKind::None, "a FAT boot sector whose layout leaves no data area");
  }
  if (layout.clusterCount >= kFat32MinClusters) {
    return Found(VolumeKind::Fat32, "a FAT volume with too many clusters for FAT16");
  }
  layout.fat12 = layout.clusterCount < kFat16MinClusters;

  VolumeProbe probe;
  probe.kind = layout.fat12 ? VolumeKind::Fat12 : VolumeKind::Fat16;
  probe.found = layout.fat12 ? "a FAT12 volume" : "a FAT16 volume";
  probe.layout = layout;
  return probe;
}

}  // namespace nk::host
