// SPDX-License-Identifier: GPL-3.0-or-later
// The free count of a FAT12 or FAT16 copy, counted straight from its bytes,
// against a count of the entries decoded one by one: on FATs filled with
// free and used entries at random, on volumes with an even and an odd number
// of clusters, and on the bytes past the highest cluster, which never count.
#include "host/image/image_fat.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <random>
#include <string>
#include <vector>

#include "host/geometry/volume_probe.h"
#include "image_drive_helpers.h"
#include "support/le.h"

namespace nk::test {
namespace {

struct FatCase {
  const char* name;
  int fatBits;
  uint32_t kilobytes;
  int sectorsPerCluster;
};

// The entry of `cluster`, decoded from the copy's bytes on its own.
uint32_t DecodedEntry(const std::vector<uint8_t>& fat, int fatBits, uint32_t cluster) {
  if (fatBits == 16) return loadLe16(fat.data() + cluster * 2);
  const uint32_t pair = loadLe16(fat.data() + cluster * 3 / 2);
  return cluster % 2 == 0 ? pair & 0x0FFF : pair >> 4;
}

TEST(ImageFatFreeCount, AgreesWithTheEntriesOneByOne) {
  const FatCase cases[] = {
      {"FAT12 floppy", 12, 1440, 1},       {"FAT12 of 720 KB", 12, 720, 2},
      {"FAT12 of 1000 KB", 12, 1000, 1},   {"FAT12 of 999 KB", 12, 999, 1},
      {"FAT16 of 16 MB", 16, 16384, 4},    {"FAT16 of 5 MB", 16, 5003, 1},
  };
  std::mt19937 rng(21);
  for (const FatCase& c : cases) {
    TempDir dir;
    const std::string image = dir.File("volume.img");
    MakeZeroFile(image, uint64_t{c.kilobytes} * 2);
    FormatAt(image, 0, c.fatBits, c.kilobytes, c.sectorsPerCluster);
    const auto boot = ReadImageBytes(image, 0, 512);
    const host::VolumeProbe probe = host::ProbeBootSector(boot.data(), boot.size());
    ASSERT_EQ(probe.layout.fat12, c.fatBits == 12) << c.name;
    const host::FatLayout& layout = probe.layout;
    const uint64_t fatAt = uint64_t{layout.reservedSectors} * 512;
    const size_t fatBytes = size_t{layout.sectorsPerFat} * 512;
    // Three fillings: all free (as mkfs.fat leaves it), half free, nearly all
    // used; each with random bytes after the highest cluster's entry.
    for (int freeInEight : {8, 4, 1}) {
      std::vector<uint8_t> fat = ReadImageBytes(image, fatAt, fatBytes);
      ASSERT_EQ(fat.size(), fatBytes) << c.name;
      const size_t firstUnused = c.fatBits == 16 ? (size_t{layout.HighestCluster()} + 1) * 2
                                                 : (size_t{layout.HighestCluster()} + 1) * 3 / 2 + 1;
      for (size_t i = firstUnused; i < fat.size(); ++i) fat[i] = static_cast<uint8_t>(rng());
      for (uint32_t cluster = 2; cluster <= layout.HighestCluster(); ++cluster) {
        const uint32_t value = static_cast<int>(rng() % 8) < freeInEight ? 0 : 1 + rng() % 0xFFE;
        if (c.fatBits == 16) {
          storeLe16(fat.data() + cluster * 2, static_cast<uint16_t>(value));
        } else {
          uint8_t* at = fat.data() + cluster * 3 / 2;
          const uint16_t pair = loadLe16(at);
          storeLe16(at, cluster % 2 == 0 ? static_cast<uint16_t>((pair & 0xF000) | value)
                                         : static_cast<uint16_t>((pair & 0x000F) | value << 4));
        }
      }
      WriteImageBytes(image, fatAt, fat);
      uint32_t expected = 0;
      for (uint32_t cluster = 2; cluster <= layout.HighestCluster(); ++cluster)
        expected += DecodedEntry(fat, c.fatBits, cluster) == 0 ? 1 : 0;

      const uint64_t bytes = uint64_t{c.kilobytes} * 1024;
      host::Pager io(host::RawImage(open(image.c_str(), O_RDONLY), 0, bytes, bytes, layout, false, image));
      const host::ImageFat table(io);
      ASSERT_TRUE(table.complete()) << c.name;
      uint32_t byEntry = 0;
      for (uint32_t cluster = 2; cluster <= layout.HighestCluster(); ++cluster)
        byEntry += table.Entry(cluster) == 0 ? 1 : 0;
      EXPECT_EQ(byEntry, expected) << c.name << ", " << freeInEight << " in 8 free";
      EXPECT_EQ(table.FreeCount(), expected) << c.name << ", " << freeInEight << " in 8 free";
      EXPECT_EQ(host::FreeClustersToAnswer(io), expected) << c.name << ", " << freeInEight << " in 8 free";
      if (freeInEight == 8) {
        EXPECT_EQ(expected, layout.clusterCount) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace nk::test
