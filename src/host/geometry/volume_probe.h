// SPDX-License-Identifier: GPL-3.0-or-later
// The geometry room: where a volume lies in an image and what shape it has
// (volume_probe: the boot sector and layout; partition_table: MBR partitions;
// image_geometry: the disk-free answer and the drive parameter block).
//
// What a boot sector holds: a FAT12 or FAT16 volume (with its layout, derived
// once here), or something the drive cannot mount (FAT32, exFAT, NTFS, no boot
// sector at all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nk::host {

enum class VolumeKind { None, Fat12, Fat16, Fat32, ExFat, Ntfs };

// The layout of a FAT12/FAT16 volume as its boot sector gives it, with the
// positions every reader of the volume needs. Sector numbers count from the
// boot sector.
struct FatLayout {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint32_t totalSectors = 0;
  uint8_t media = 0;
  uint16_t sectorsPerFat = 0;

  uint32_t firstRootSector = 0;  // reservedSectors + fatCount * sectorsPerFat
  uint32_t rootSectors = 0;      // rootEntries * 32 rounded up to whole sectors
  uint32_t firstDataSector = 0;  // cluster 2 starts here
  uint32_t clusterCount = 0;     // data clusters: numbers 2 .. clusterCount + 1
  bool fat12 = false;

  uint32_t BytesPerCluster() const {
    return static_cast<uint32_t>(sectorsPerCluster) * bytesPerSector;
  }
  uint32_t HighestCluster() const { return clusterCount + 1; }
  // The first sector of a data cluster (2 .. HighestCluster()).
  uint32_t ClusterSector(uint32_t cluster) const {
    return firstDataSector + (cluster - 2) * sectorsPerCluster;
  }
};

struct VolumeProbe {
  VolumeKind kind = VolumeKind::None;
  FatLayout layout;    // filled for Fat12 and Fat16
  std::string found;   // what the sector holds, for messages: "a FAT32 volume"
};

// Probes the first 512 bytes of a volume (`bytes` may be fewer when the image
// ends early; then nothing is found).
VolumeProbe ProbeBootSector(const uint8_t* sector, size_t bytes);

inline bool IsMountable(VolumeKind kind) {
  return kind == VolumeKind::Fat12 || kind == VolumeKind::Fat16;
}

}  // namespace nk::host
