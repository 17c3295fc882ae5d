// SPDX-License-Identifier: GPL-3.0-or-later
// The dry run's count of changed directories: the root once, each chain of
// clusters once however many of its sectors changed, found back to its head
// through the FAT, and a walk that ends on a FAT with a cycle in it.
#include "host/image/changed_directories.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <vector>

#include "host/geometry/volume_probe.h"
#include "image_drive_helpers.h"
#include "support/le.h"

namespace nk::test {
namespace {

class ChangedDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.File("floppy.img");
    ASSERT_TRUE(MakeFloppy(image));
    ASSERT_TRUE(Mmd(image, "/A"));
    ASSERT_TRUE(Mmd(image, "/B"));
    // Twenty files make A's chain two clusters long (16 entries a cluster).
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(PutFile(image, dir.path(), "/A/F" + std::to_string(i) + ".TXT", "x"));
    const auto boot = ReadImageBytes(image, 0, 512);
    probe = host::ProbeBootSector(boot.data(), boot.size());
    ASSERT_EQ(probe.kind, host::VolumeKind::Fat12);
  }

  // The first cluster of the root's entry `index`.
  uint32_t FirstClusterOf(int index) {
    const auto entry = ReadImageBytes(image, uint64_t{probe.layout.firstRootSector} * 512 + index * 32, 32);
    return loadLe16(entry.data() + 26);
  }

  // The FAT12 entry of `cluster` in the first FAT copy.
  uint32_t NextOf(uint32_t cluster) {
    const auto fat = ReadImageBytes(image, uint64_t{probe.layout.reservedSectors} * 512, 9 * 512);
    const uint32_t at = cluster * 3 / 2;
    const uint32_t pair = loadLe16(fat.data() + at);
    return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
  }

  void Write(host::Pager& io, uint32_t sector) {
    std::vector<uint8_t> bytes(512, 0x5A);
    uint16_t error = 0;
    ASSERT_TRUE(io.WriteSectors(sector, 1, bytes.data(), error)) << sector;
  }

  TempDir dir;
  std::string image;
  host::VolumeProbe probe;
};

TEST_F(ChangedDirectoriesTest, CountsTheRootAndEachChainOnce) {
  const uint32_t a = FirstClusterOf(0);
  const uint32_t b = FirstClusterOf(1);
  const uint32_t aSecond = NextOf(a);
  ASSERT_GE(aSecond, 2u);
  ASSERT_LT(aSecond, 0xFF8u) << "A must span two clusters";
  host::Pager io(host::RawImage(open(image.c_str(), O_RDONLY), 0, 2880 * 512, 2880 * 512, probe.layout, false, image));
  ASSERT_TRUE(io.BeginExclusive());
  EXPECT_EQ(host::ChangedDirectories(io), 0u);
  Write(io, probe.layout.firstRootSector + 1);
  EXPECT_EQ(host::ChangedDirectories(io), 1u);
  Write(io, probe.layout.firstRootSector);
  Write(io, probe.layout.ClusterSector(aSecond));  // A's second cluster alone: found back to A
  EXPECT_EQ(host::ChangedDirectories(io), 2u);
  Write(io, probe.layout.ClusterSector(a));
  EXPECT_EQ(host::ChangedDirectories(io), 2u);
  Write(io, probe.layout.ClusterSector(b));
  EXPECT_EQ(host::ChangedDirectories(io), 3u);
}

TEST_F(ChangedDirectoriesTest, AFatCycleEndsTheWalk) {
  const uint32_t a = FirstClusterOf(0);
  const uint32_t aSecond = NextOf(a);
  // A's second cluster points back at its first: every cluster of the chain
  // has a predecessor, so only the bound ends the walk.
  const uint64_t fatAt = uint64_t{probe.layout.reservedSectors} * 512;
  auto fat = ReadImageBytes(image, fatAt, 9 * 512);
  const uint32_t at = aSecond * 3 / 2;
  uint16_t pair = loadLe16(fat.data() + at);
  pair = aSecond % 2 == 0 ? static_cast<uint16_t>((pair & 0xF000) | a) : static_cast<uint16_t>((pair & 0x000F) | (a << 4));
  storeLe16(fat.data() + at, pair);
  WriteImageBytes(image, fatAt, fat);
  host::Pager io(host::RawImage(open(image.c_str(), O_RDONLY), 0, 2880 * 512, 2880 * 512, probe.layout, false, image));
  ASSERT_TRUE(io.BeginExclusive());
  Write(io, probe.layout.ClusterSector(a));
  Write(io, probe.layout.ClusterSector(aSecond));
  const uint32_t count = host::ChangedDirectories(io);
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, 2u);
}

}  // namespace
}  // namespace nk::test
