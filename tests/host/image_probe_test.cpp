// SPDX-License-Identifier: GPL-3.0-or-later
// What a boot sector holds, from parameter blocks written by hand at the
// boundaries of the FAT kinds and from volumes that mkfs.fat makes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "image_drive_helpers.h"
#include "host/geometry/volume_probe.h"
#include "support/le.h"

namespace nk::test {
namespace {

using host::ProbeBootSector;
using host::VolumeKind;

// Lays out boot sectors in memory and checks the kind, the wording and the derived layout that
// ProbeBootSector reports for them. The fields of a Bpb, which default to a 1440 KiB floppy, are
// written by BootSector to their little-endian places, and a test may then patch single bytes to
// damage the result. Tests fill a Bpb by position, so the order of its fields must not change.
// Sectors written by mkfs.fat check the probe against a second source.
struct Bpb {
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 1;
  uint16_t reserved = 1;
  uint8_t fats = 2;
  uint16_t rootEntries = 224;
  uint32_t total = 2880;
  uint8_t media = 0xF0;
  uint16_t sectorsPerFat = 9;
};

// Apart from the jump, the name and the signature, bytes that Bpb does not cover stay zero. A test
// that needs another field, such as the 32-bit FAT size at 36, stores it afterwards.
std::array<uint8_t, 512> BootSector(const Bpb& b) {
  std::array<uint8_t, 512> s{};
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  std::memcpy(s.data() + 3, "MSWIN4.1", 8);
  storeLe16(s.data() + 11, b.bytesPerSector);
  s[13] = b.sectorsPerCluster;
  storeLe16(s.data() + 14, b.reserved);
  s[16] = b.fats;
  storeLe16(s.data() + 17, b.rootEntries);
  // The field at 19 has 16 bits. A larger total, such as 545 + 65524 = 66069, goes to the 32-bit
  // field at 32 and leaves the short one zero, which is how FAT says that the long one counts.
  if (b.total <= 0xFFFF) {
    storeLe16(s.data() + 19, static_cast<uint16_t>(b.total));
  } else {
    storeLe32(s.data() + 32, b.total);
  }
  s[21] = b.media;
  storeLe16(s.data() + 22, b.sectorsPerFat);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

TEST(ImageProbe, FloppyLayoutIsDerivedOnce) {
  const auto s = BootSector(Bpb{});
  const auto probe = ProbeBootSector(s.data(), s.size());
  ASSERT_EQ(probe.kind, VolumeKind::Fat12);
  EXPECT_EQ(probe.found, "a FAT12 volume");
  // One reserved sector and two FATs of 9 put the root at 19; 224 entries of 32 bytes take 14
  // sectors, so data starts at 33. That leaves 2880 - 33 = 2847 clusters of one sector, numbered
  // from 2 to 2848.
  EXPECT_EQ(probe.layout.firstRootSector, 19u);
  EXPECT_EQ(probe.layout.rootSectors, 14u);
  EXPECT_EQ(probe.layout.firstDataSector, 33u);
  EXPECT_EQ(probe.layout.clusterCount, 2847u);
  EXPECT_EQ(probe.layout.HighestCluster(), 2848u);
  EXPECT_EQ(probe.layout.ClusterSector(2), 33u);
  EXPECT_EQ(probe.layout.ClusterSector(3), 34u);
}

// The cluster count alone decides the kind: fewer than 4085 clusters is
// FAT12, fewer than 65525 FAT16.
TEST(ImageProbe, ClusterCountDecidesTheKind) {
  struct Case {
    const char* name;
    Bpb bpb;
    VolumeKind kind;
    uint32_t clusters;
  };
  // 1 reserved + 2 FATs of 12 + 14 root sectors: data from sector 39.
  Bpb small{512, 1, 1, 2, 224, 39 + 4084, 0xF8, 12};
  Bpb justFat16 = small;
  justFat16.total = 39 + 4085;
  // 1 reserved + 2 FATs of 256 + 32 root sectors: data from sector 545.
  Bpb large{512, 1, 1, 2, 512, 545 + 65524, 0xF8, 256};
  Bpb tooLarge = large;
  // The 16-bit FAT size is still 256 here, so the FAT32 answer cannot come from a zero in that
  // field.
  tooLarge.total = 545 + 65525;
  // Sectors that do not fill a last cluster are not counted.
  Bpb partial{512, 4, 4, 2, 512, 116 + 4 * 9971 + 3, 0xF8, 40};
  // In the partial row data starts at 4 + 2 * 40 + 32 = 116, and the 39887 sectors after it make
  // 9971 clusters of four with three left over.
  const Case cases[] = {
      {"4084 clusters", small, VolumeKind::Fat12, 4084},
      {"4085 clusters", justFat16, VolumeKind::Fat16, 4085},
      {"65524 clusters", large, VolumeKind::Fat16, 65524},
      {"65525 clusters", tooLarge, VolumeKind::Fat32, 0},
      {"partial last cluster", partial, VolumeKind::Fat16, 9971},
  };
  for (const Case& c : cases) {
    const auto s = BootSector(c.bpb);
    const auto probe = ProbeBootSector(s.data(), s.size());
    EXPECT_EQ(probe.kind, c.kind) << c.name;
    // The 0 in the 65525 row only fills the column; it is not an expected count.
    if (host::IsMountable(c.kind)) {
      EXPECT_EQ(probe.layout.clusterCount, c.clusters) << c.name;
    }
  }
}

TEST(ImageProbe, OtherVolumesAndDamagedSectorsAreNamed) {
  struct Case {
    const char* name;
    std::array<uint8_t, 512> sector;
    VolumeKind kind;
    const char* found;
  };
  // With no root entries and a FAT size of 1000 stored at 36, data starts at 32 + 2 * 1000 = 2032.
  // The remaining 997968 sectors make 124746 clusters of eight, well above the FAT16 limit.
  auto fat32 = BootSector(Bpb{512, 8, 32, 2, 0, 1000000, 0xF8, 0});
  storeLe32(fat32.data() + 36, 1000);
  // Apart from the name this is the valid floppy sector, so the probe has to heed the name before
  // it trusts the FAT fields. The NTFS sector works the same way.
  auto exfat = BootSector(Bpb{});
  std::memcpy(exfat.data() + 3, "EXFAT   ", 8);
  auto ntfs = BootSector(Bpb{});
  std::memcpy(ntfs.data() + 3, "NTFS    ", 8);
  auto noJump = BootSector(Bpb{});
  noJump[0] = 0;
  auto badSectorSize = BootSector(Bpb{});
  storeLe16(badSectorSize.data() + 11, 500);
  auto noFat = BootSector(Bpb{});
  storeLe16(noFat.data() + 22, 0);
  // The total of 33 equals the first data sector, 1 + 2 * 9 + 14, so not one sector is left for
  // clusters.
  auto noData = BootSector(Bpb{512, 1, 1, 2, 224, 33, 0xF0, 9});
  const std::array<uint8_t, 512> zero{};
  // "no boot sector" is for a sector without the 55 AA signature; "no FAT boot sector" is for one
  // that has it but fails a later check.
  const Case cases[] = {
      {"FAT32", fat32, VolumeKind::Fat32, "a FAT32 volume"},
      {"exFAT", exfat, VolumeKind::ExFat, "an exFAT volume"},
      {"NTFS", ntfs, VolumeKind::Ntfs, "an NTFS volume"},
      {"zeros", zero, VolumeKind::None, "no boot sector"},
      {"no jump", noJump, VolumeKind::None, "no FAT boot sector"},
      {"sector size", badSectorSize, VolumeKind::None, "no FAT boot sector"},
      {"no FAT", noFat, VolumeKind::None, "a FAT boot sector without a FAT"},
      {"no data area", noData, VolumeKind::None,
       "a FAT boot sector whose layout leaves no data area"},
  };
  for (const Case& c : cases) {
    const auto probe = ProbeBootSector(c.sector.data(), c.sector.size());
    EXPECT_EQ(probe.kind, c.kind) << c.name;
    EXPECT_EQ(probe.found, c.found) << c.name;
  }
  const auto floppy = BootSector(Bpb{});
  // The sector is a valid floppy, so the length of 100 alone must make the probe refuse it; the
  // signature at 510 lies outside that length.
  EXPECT_EQ(ProbeBootSector(floppy.data(), 100).kind, VolumeKind::None);
}

// Volumes as mkfs.fat writes them.
TEST(ImageProbe, VolumesOfMkfsFat) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    VolumeKind kind;
  };
  // mkfs.fat takes the size in KiB. 32800 KiB are 65600 sectors, too many for the 16-bit total, so
  // that row also covers the 32-bit field. IMG is replaced below by a fresh path for each row.
  const Case cases[] = {
      {{"-C", "-F", "12", "IMG", "1440"}, VolumeKind::Fat12},
      {{"-C", "-F", "12", "IMG", "360"}, VolumeKind::Fat12},
      {{"-C", "-F", "16", "-s", "1", "IMG", "8192"}, VolumeKind::Fat16},
      {{"-C", "-F", "16", "-s", "4", "IMG", "32800"}, VolumeKind::Fat16},
      {{"-C", "-F", "32", "IMG", "40000"}, VolumeKind::Fat32},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string image = dir.File("v" + std::to_string(n++) + ".img");
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "IMG") a = image;
    }
    const CommandResult run = MkfsFat(args);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const auto sector = ReadImageBytes(image, 0, 512);
    EXPECT_EQ(ProbeBootSector(sector.data(), sector.size()).kind, c.kind) << image;
  }
}

}  // namespace
}  // namespace nk::test
