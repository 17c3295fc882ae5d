// SPDX-License-Identifier: GPL-3.0-or-later
// The whole-volume check on the fake DOS: deep trees, the naming of the
// first owner of a shared cluster, failed reads, and every amount of memory
// from none to enough.
#include "volume/volume_check.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fat_image.h"
#include "kit_entries.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "volume_fixture.h"

namespace nk::test {
namespace {

using kit::Dir;
using kit::FatImage;
using kit::FatParams;

class VolumeCheckUnitTest : public VolumeTest {
 protected:
  // A tree 200 levels deep of directories named A, each holding a file.
  void MakeDeepTree() {
    Dir dir = image.Root();
    for (int i = 0; i < 200; ++i) {
      image.AddFile(dir, "F.TXT", "x");
      dir = image.AddDirectory(dir, "A");
      ASSERT_NE(dir.cluster, 0xFFFF);
    }
    deepest = dir;
  }
  FatImage image{FatParams::Floppy1440()};
  Dir deepest;
};

TEST_F(VolumeCheckUnitTest, ADeepSoundTreeIsSoundAndTheCheckGivesBackItsMemory) {
  MakeDeepTree();
  Mount(image);
  Open();
  const uint8_t* top = ArenaTop();
  const uint32_t largest = dos.Memory().LargestFree();
  const VolumeCheckResult result = CheckVolume(*volume);
  EXPECT_EQ(result.outcome, VolumeCheckOutcome::Sound) << result.problem;
  EXPECT_EQ(ArenaTop(), top);
  EXPECT_EQ(dos.Memory().LargestFree(), largest);
}

// A file's chain holds the clusters its size needs: a cluster size that
// lies shows there. The problem is named only when the walk finds no other.
TEST_F(VolumeCheckUnitTest, AFileWhoseChainDoesNotFitItsSizeIsDamage) {
  struct SizeCase {
    size_t contentBytes;  // what the chain was made for, 512 bytes a cluster
    uint32_t sizeField;   // what the entry says
    std::string problem;  // empty: sound
  };
  const SizeCase cases[] = {
      {0, 0, ""},
      {1, 1, ""},
      {512, 512, ""},
      {513, 513, ""},
      {1, 0, "the chain of \\F.TXT holds 1 cluster for its 0 bytes"},
      {1024, 512, "the chain of \\F.TXT holds 2 clusters for its 512 bytes"},
      {1024, 1025, "the chain of \\F.TXT holds 2 clusters for its 1025 bytes"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.contentBytes) + " bytes, size " + std::to_string(c.sizeField));
    FatImage sized{FatParams::Floppy1440()};
    sized.AddFile(sized.Root(), "F.TXT", std::string(c.contentBytes, 'f'));
    sized.AddFile(sized.Root(), "G.TXT", "g");
    storeLe32(sized.EntryAt(sized.Root(), 0) + 28, c.sizeField);
    Mount(sized);
    Open();
    const VolumeCheckResult result = CheckVolume(*volume);
    if (c.problem.empty()) {
      EXPECT_EQ(result.outcome, VolumeCheckOutcome::Sound) << result.problem;
    } else {
      EXPECT_EQ(result.outcome, VolumeCheckOutcome::Damaged);
      EXPECT_EQ(result.problem, c.problem);
    }
    CloseVolume(volume);
    volume = nullptr;
  }
}

// The entry that owned a shared cluster first is found again by its walk
// order, however deep it lies.
TEST_F(VolumeCheckUnitTest, TheFirstOwnerOfASharedClusterIsNamedByItsPath) {
  MakeDeepTree();
  const uint16_t deepFile = image.AddFile(deepest, "DEEP.TXT", "deep");
  const uint16_t late = image.AddFile(image.Root(), "LATE.TXT", "late");
  image.SetFat(late, deepFile);
  Mount(image);
  Open();
  const VolumeCheckResult result = CheckVolume(*volume);
  ASSERT_EQ(result.outcome, VolumeCheckOutcome::Damaged);
  // The path of the 200th level does not fit 255 characters: it is shown
  // as far as it goes.
  std::string path = "\\";
  while (path.size() + 2 <= 255) path += "A\\";
  // The walk goes down A before it reaches LATE.TXT after it in the root.
  EXPECT_EQ(result.problem, "clusters of " + path + "DEEP.TXT are also used by \\LATE.TXT");
}

// Each cluster of the tree is read once: coming back from a subdirectory,
// the walk takes up its directory from the image it kept.
TEST_F(VolumeCheckUnitTest, EveryDirectoryClusterIsReadOnce) {
  for (const char* name : {"D1", "D2", "D3"}) {
    const Dir dir = image.AddDirectory(image.Root(), name);
    image.AddFile(dir, "F.TXT", "x");
    for (const char* subName : {"S1", "S2"}) image.AddFile(image.AddDirectory(dir, subName), "F.TXT", "y");
  }
  Mount(image);
  Open();
  const int before = TransfersSoFar();
  const VolumeCheckResult result = CheckVolume(*volume);
  EXPECT_EQ(result.outcome, VolumeCheckOutcome::Sound) << result.problem;
  // The volume's last sector, FAT copy 2, the root's first sector and the
  // nine directories of one cluster each.
  EXPECT_EQ(TransfersSoFar() - before, 3 + 9);
}

TEST_F(VolumeCheckUnitTest, AFailedDirectoryReadNamesTheDirectory) {
  const Dir sub = image.AddDirectory(image.Root(), "SUB");
  image.AddFile(sub, "F.TXT", "x");
  Mount(image);
  Open();
  // The layout's last-sector read, FAT copy 2, the root, then \SUB\'s first
  // cluster for its dot entries.
  FailTransfer(3);
  const VolumeCheckResult result = CheckVolume(*volume);
  EXPECT_EQ(result.outcome, VolumeCheckOutcome::CannotCheck);
  EXPECT_EQ(result.unreadDirectory, "\\SUB\\");
  EXPECT_EQ(DiskError(), 0x4408);
}

// With any amount of memory the check either finishes or says that it could
// not be made for lack of memory, and gives back all it took.
TEST_F(VolumeCheckUnitTest, ShortMemoryEndsTheCheckCleanly) {
  MakeDeepTree();
  Mount(image);
  Open();
  std::vector<std::pair<uint8_t*, int32_t>> held;
  for (int32_t size = 1 << 24; size >= 16; size /= 2)
    while (uint8_t* p = AllocBlock(size)) held.emplace_back(p, size);
  bool sawShort = false, sawSound = false;
  while (!held.empty()) {
    const uint8_t* top = ArenaTop();
    const uint32_t largest = dos.Memory().LargestFree();
    Program().diskError = 0;
    const VolumeCheckResult result = CheckVolume(*volume);
    if (result.outcome == VolumeCheckOutcome::CannotCheck) {
      EXPECT_EQ(DiskError(), 0x8006);
      sawShort = true;
    } else {
      EXPECT_EQ(result.outcome, VolumeCheckOutcome::Sound) << result.problem;
      sawSound = true;
    }
    EXPECT_EQ(ArenaTop(), top);
    EXPECT_EQ(dos.Memory().LargestFree(), largest);
    FreeBlock(held.back().first, held.back().second);
    held.pop_back();
  }
  EXPECT_TRUE(sawShort);
  EXPECT_TRUE(sawSound);
}

}  // namespace
}  // namespace nk::test
