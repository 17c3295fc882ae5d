// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/geometry/volume_probe.h"

#include <cstring>
#include <string>

#include "support/fat_layout.h"
#include "support/le.h"

namespace nk::host {
namespace {

// Cluster counts that decide the kind of FAT: fewer than 4085 clusters is
// FAT12, fewer than 65525 FAT16, more is FAT32 whatever the boot sector says.
constexpr uint32_t kFat16MinClusters = 4085;
// The lower bound is inclusive: 65524 clusters is still FAT16 and 65525 is not.
constexpr uint32_t kFat32MinClusters = 65525;

// A power of two has a single bit set, so clearing the lowest one leaves 0: 8 & 7 is 0, but 12 &
// 11 is 8. Zero is ruled out first because it would pass that test.
bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool OemIs(const uint8_t* sector, const char* name) {
  return std::memcmp(sector + boot::kOemName, name, boot::kOemNameBytes) == 0;
}

VolumeProbe Found(VolumeKind kind, const char* what) {
  VolumeProbe probe;
  probe.kind = kind;
  probe.found = what;
  return probe;
}

// The layout of a FAT12/FAT16 parameter block, up to where the data area
// starts; the cluster count and the kind are left to the probe.
FatLayout LayoutOf(const uint8_t* sector) {
  // bytesPerSector must already be known to be nonzero, as it is a divisor below; ProbeBootSector
  // checks it before calling.
  FatLayout layout;
  layout.bytesPerSector = loadLe16(sector + boot::kBytesPerSector);
  layout.sectorsPerCluster = sector[boot::kSectorsPerCluster];
  layout.reservedSectors = loadLe16(sector + boot::kReservedSectors);
  layout.fatCount = sector[boot::kFatCount];
  layout.rootEntries = loadLe16(sector + boot::kRootEntries);
  const uint16_t total16 = loadLe16(sector + boot::kTotalSectors16);
  // The 32-bit total counts only when the 16-bit field is 0.
  layout.totalSectors = total16 != 0 ? total16 : loadLe32(sector + boot::kTotalSectors32);
  layout.media = sector[boot::kMediaDescriptor];
  layout.sectorsPerFat = loadLe16(sector + boot::kSectorsPerFat);
  // The root directory follows the reserved sectors and all FAT copies: 1 reserved and 2 FATs of 9
  // sectors put it at sector 19.
  layout.firstRootSector =
      layout.reservedSectors + static_cast<uint32_t>(layout.fatCount) * layout.sectorsPerFat;
  // Adding bytesPerSector - 1 rounds up to whole sectors: 224 entries of 32 bytes with 512-byte
  // sectors give 7679 / 512 = 14. No entries give 0.
  layout.rootSectors =
      (static_cast<uint32_t>(layout.rootEntries) * kEntryBytes + layout.bytesPerSector - 1) /
      layout.bytesPerSector;
  layout.firstDataSector = layout.firstRootSector + layout.rootSectors;
  return layout;
}

// The serial number and label of the extended boot record at `at`.
void ReadExtendedRecord(const uint8_t* sector, size_t at, VolumeProbe& probe) {
  // Without the 29h mark the bytes behind it are not taken as a serial and label, and the probe
  // keeps its defaults.
  if (sector[at] != 0x29) return;
  probe.hasSerial = true;
  probe.serial = loadLe32(sector + at + 1);
  probe.label.assign(reinterpret_cast<const char*>(sector + at + 5), 11);
  // The label is padded with spaces to 11 bytes. One made up of spaces alone gives npos and
  // becomes empty.
  const size_t end = probe.label.find_last_not_of(' ');
  probe.label.resize(end == std::string::npos ? 0 : end + 1);
}

// A FAT32 parameter block: its layout when it is one that can be read.
VolumeProbe ProbeFat32(const uint8_t* sector, uint32_t total) {
  // The kind is set before the checks, so a refused volume is still reported as FAT32, with the
  // reason in detail. The layout is stored only on success; until then probe.layout.fat32 stays
  // false, and IsMountable turns the volume down.
  VolumeProbe probe = Found(VolumeKind::Fat32, "a FAT32 volume");
  FatLayout layout = LayoutOf(sector);
  layout.sectorsPerFat = loadLe32(sector + boot::kSectorsPerFat32);
  // Computed in 64 bits because a FAT count times a 32-bit size can overflow 32. Once it is found
  // to be below total, the narrowing casts further down lose nothing.
  const uint64_t fatEnd = layout.reservedSectors + uint64_t{layout.fatCount} * layout.sectorsPerFat;
  if (fatEnd >= total) {
    probe.detail = "a FAT32 boot sector whose layout leaves no data area";
    return probe;
  }
  const uint16_t version = loadLe16(sector + boot::kFsVersion);
  if (version != 0) {
    probe.detail = "a FAT32 volume of version " + std::to_string(version >> 8) + "." +
                   std::to_string(version & 0xFF) + ", which namekeep does not know";
    return probe;
  }
  layout.firstRootSector = static_cast<uint32_t>(fatEnd);
  layout.rootSectors = 0;
  // FAT32 has no fixed root area: the root directory is a cluster chain starting at rootCluster,
  // so data begins right after the FATs.
  layout.firstDataSector = static_cast<uint32_t>(fatEnd);
  layout.clusterCount = (total - layout.firstDataSector) / layout.sectorsPerCluster;
  if (layout.clusterCount < kFat32MinClusters) {
    probe.detail = "a FAT32 boot sector with too few clusters for FAT32";
    return probe;
  }
  layout.rootCluster = loadLe32(sector + boot::kRootCluster);
  layout.extFlags = loadLe16(sector + boot::kExtFlags);
  layout.fsInfoSector = loadLe16(sector + boot::kFsInfoSector);
  layout.fat32 = true;
  probe.layout = layout;
  ReadExtendedRecord(sector, 0x42, probe);
  return probe;
}

}  // namespace

VolumeProbe ProbeBootSector(const uint8_t* sector, size_t bytes) {
  // Everything below reads fixed offsets up to byte 511 without checking the length again.
  if (bytes < 512) return Found(VolumeKind::None, "no boot sector");
  // The exFAT and NTFS names are tested first, since those sectors lack a valid FAT parameter
  // block and would otherwise be reported as holding no FAT volume.
  if (OemIs(sector, "EXFAT   ")) return Found(VolumeKind::ExFat, "an exFAT volume");
  if (OemIs(sector, "NTFS    ")) return Found(VolumeKind::Ntfs, "an NTFS volume");

  // A FAT boot sector begins with a jump over its parameter block.
  const bool jump = sector[boot::kJump] == 0xEB || sector[boot::kJump] == 0xE9;
  const uint16_t bytesPerSector = loadLe16(sector + boot::kBytesPerSector);
  const uint8_t sectorsPerCluster = sector[boot::kSectorsPerCluster];
  const uint16_t reserved = loadLe16(sector + boot::kReservedSectors);
  const uint8_t fatCount = sector[boot::kFatCount];
  const uint8_t media = sector[boot::kMediaDescriptor];
  const uint16_t total16 = loadLe16(sector + boot::kTotalSectors16);
  const uint32_t total = total16 != 0 ? total16 : loadLe32(sector + boot::kTotalSectors32);
  // Besides recognising FAT, these tests guard the arithmetic that follows: neither bytesPerSector
  // nor sectorsPerCluster can be 0 when used as a divisor.
  const bool parameterBlock = jump && bytesPerSector >= 512 && bytesPerSector <= 4096 &&
                              PowerOfTwo(bytesPerSector) && PowerOfTwo(sectorsPerCluster) &&
                              reserved >= 1 && fatCount >= 1 &&
                              (media == 0xF0 || media >= 0xF8) && total != 0;
  if (!parameterBlock) {
    // The signature only chooses the wording of the message. A sector with a valid parameter block
    // is accepted without it.
    const bool signature = sector[boot::kSignature] == 0x55 && sector[boot::kSignature + 1] == 0xAA;
    return Found(VolumeKind::None, signature ? "no FAT boot sector" : "no boot sector");
  }

  const uint16_t rootEntries = loadLe16(sector + boot::kRootEntries);
  const uint16_t sectorsPerFat16 = loadLe16(sector + boot::kSectorsPerFat);
  if (sectorsPerFat16 == 0) {
    // The FAT32 parameter block keeps its FAT size at offset 36 instead.
    if (rootEntries == 0 && loadLe32(sector + boot::kSectorsPerFat32) != 0) return ProbeFat32(sector, total);
    return Found(VolumeKind::None, "a FAT boot sector without a FAT");
  }

  FatLayout layout = LayoutOf(sector);
  // Also keeps the unsigned subtraction below from wrapping.
  if (layout.firstDataSector >= total) {
    return Found(VolumeKind::None, "a FAT boot sector whose layout leaves no data area");
  }
  layout.clusterCount = (total - layout.firstDataSector) / sectorsPerCluster;
  // Happens when the sectors left are fewer than one cluster, such as 3 sectors with 4 per
  // cluster.
  if (layout.clusterCount == 0) {
    return Found(VolumeKind::None, "a FAT boot sector whose layout leaves no data area");
  }
  if (layout.clusterCount >= kFat32MinClusters) {
    // The layout is left unset, so this volume is not mountable even where FAT32 is accepted.
    return Found(VolumeKind::Fat32, "a FAT volume with too many clusters for FAT16");
  }
  // A floppy of 2880 sectors with its data at sector 33 and one sector per cluster has 2847
  // clusters, hence FAT12.
  layout.fat12 = layout.clusterCount < kFat16MinClusters;

  VolumeProbe probe;
  probe.kind = layout.fat12 ? VolumeKind::Fat12 : VolumeKind::Fat16;
  probe.found = layout.fat12 ? "a FAT12 volume" : "a FAT16 volume";
  probe.layout = layout;
  ReadExtendedRecord(sector, 0x26, probe);
  return probe;
}

namespace {

bool HasAt(const uint8_t* head, size_t bytes, size_t at, const std::string& magic) {
  // The length test comes first so that memcmp never reads past the end of a short image.
  return bytes >= at + magic.size() && std::memcmp(head + at, magic.data(), magic.size()) == 0;
}

}  // namespace

std::string VirtualDiskFormat(const uint8_t* head, size_t bytes) {
  if (HasAt(head, bytes, 0, "QFI\xfb")) return "qcow2";
  if (HasAt(head, bytes, 0, "KDMV") || HasAt(head, bytes, 0, "# Disk DescriptorFile")) return "VMDK";
  if (HasAt(head, bytes, 0x40, "\x7f\x10\xda\xbe")) return "VDI";
  // Both marks are required; the second lies at 512, so at least 520 bytes of the image are needed
  // to recognise this format.
  if (HasAt(head, bytes, 0, "conectix") && HasAt(head, bytes, 512, "cxsparse")) return "dynamic VHD";
  return {};
}

std::string VirtualDiskAdvice(const std::string& image, const std::string& format) {
  // The suggested copy keeps the full image name and adds .raw, so its name differs from the
  // source's.
  return image + " is a " + format + " image, not a raw disk image; make a raw copy with: qemu-img convert -O raw " +
         image + " " + image + ".raw";
}

}  // namespace nk::host
