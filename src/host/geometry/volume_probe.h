// SPDX-License-Identifier: GPL-3.0-or-later
// The geometry room: where a volume lies in an image and what shape it has
// (volume_probe: the boot sector and layout; partition_table: the partitions,
// read by libblkid; image_geometry: the disk-free answer and the drive
// parameter block).
//
// What a boot sector holds: a FAT12, FAT16 or FAT32 volume (with its layout,
// derived once here), or something the drive cannot mount (exFAT, NTFS, no
// boot sector at all). FAT32 is mounted only where the drive is asked to
// take it (the Linux subcommands); the DOS program refuses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nk::host {

enum class VolumeKind { None, Fat12, Fat16, Fat32, ExFat, Ntfs };

// The layout of a FAT volume as its boot sector gives it, with the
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
  uint32_t sectorsPerFat = 0;  // the 16-bit field, or on FAT32 the 32-bit one
  // FAT32 only.
  uint32_t rootCluster = 0;
  uint16_t extFlags = 0;
  uint16_t fsInfoSector = 0;

  uint32_t firstRootSector = 0;  // reservedSectors + fatCount * sectorsPerFat
  uint32_t rootSectors = 0;      // rootEntries * 32 rounded up to whole sectors (0 on FAT32)
  uint32_t firstDataSector = 0;  // cluster 2 starts here
  uint32_t clusterCount = 0;     // data clusters: numbers 2 .. clusterCount + 1
  bool fat12 = false;
  bool fat32 = false;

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
  FatLayout layout;    // filled for Fat12 and Fat16, and Fat32 with a FAT32 parameter block
  std::string found;   // what the sector holds, for messages: "a FAT32 volume"
  std::string detail;  // a FAT32 volume that cannot be read: why, for messages
  // A FAT volume's extended boot record (signature 29h): its serial number
  // and label, as the boot sector holds them; 0 and empty without one.
  bool hasSerial = false;
  uint32_t serial = 0;
  std::string label;
};

// Probes the first 512 bytes of a volume (`bytes` may be fewer when the image
// ends early; then nothing is found).
VolumeProbe ProbeBootSector(const uint8_t* sector, size_t bytes);

// The bytes of an image's first sectors that tell a virtual disk in a
// format other than raw, and the format they name ("qcow2", "VMDK", "VDI",
// "dynamic VHD"); empty for anything else.
constexpr size_t kVirtualDiskHeadBytes = 1024;
std::string VirtualDiskFormat(const uint8_t* head, size_t bytes);
// The advice for such an image: "IMAGE is a qcow2 image, not a raw disk
// image; make a raw copy with: qemu-img convert -O raw IMAGE IMAGE.raw".
std::string VirtualDiskAdvice(const std::string& image, const std::string& format);

inline bool IsMountable(VolumeKind kind) {
  return kind == VolumeKind::Fat12 || kind == VolumeKind::Fat16;
}
// The same, taking FAT32 volumes too where `fat32` says so.
inline bool IsMountable(const VolumeProbe& probe, bool fat32) {
  return IsMountable(probe.kind) || (fat32 && probe.kind == VolumeKind::Fat32 && probe.layout.fat32);
}

}  // namespace nk::host
