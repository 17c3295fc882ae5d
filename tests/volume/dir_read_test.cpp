// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a directory whole into an image, searching a directory on disk, and
// finding a directory's first cluster by its path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_dos.h"
#include "fat_image.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/dir_image.h"
#include "volume/dir_read.h"
#include "volume/fat_table.h"
#include "volume/volume.h"
#include "volume_fixture.h"

namespace nk::test {
namespace {

using Calls = std::vector<std::string>;

kit::Entry FileEntry(const std::string& name) { return kit::MakeShortEntry(kit::MakeShortName(name)); }

// Tests that look up paths call SetUpFloppy first. It records the first clusters the image builder
// chose, so that expected results are compared with real numbers rather than fixed ones. The other
// tests build an image of their own and leave these fields at 0.
class DirReadTest : public VolumeTest {
 protected:
  // A floppy with \GAMES\SAVES, \LONGFILE.TEX, README.TXT and a file in GAMES.
  void SetUpFloppy() {
    kit::FatImage image(kit::FatParams::Floppy1440());
    const kit::Dir games = image.AddDirectory(image.Root(), "GAMES");
    saves = image.AddDirectory(games, "SAVES").cluster;
    image.AddFile(games, "DOOM.EXE", "x");
    image.AddDirectory(image.Root(), "LONGFILE.TEX");
    // The file has content so that it owns a cluster; the path search is later expected to give
    // that cluster for this name.
    readme = image.AddFile(image.Root(), "README.TXT", "hello");
    gamesCluster = games.cluster;
    Mount(image);
    Open();
  }
  uint16_t gamesCluster = 0;
  uint16_t saves = 0;
  uint16_t readme = 0;
};

TEST_F(DirReadTest, TheRootIsReadInOneRunOfItsWholeArea) {
  SetUpFloppy();
  DirImage* image = ReadDirectory(*volume, 0);
  ASSERT_NE(image, nullptr);
  // The list must match exactly, so one transfer covers the whole root: 224 entries of 32 bytes
  // are 7168 bytes, which is 14 sectors from sector 19.
  EXPECT_EQ(dos.calls, (Calls{"read C 19 14 classic"}));
  EXPECT_EQ(image->count, 224);
  EXPECT_EQ(image->dirCluster, 0);
  EXPECT_EQ(image->volume, volume);
  EXPECT_EQ(0, std::memcmp(image->buffer, Disk().data() + 19 * 512, 224 * 32));
  // Until it is trimmed, the count is the capacity of the area, used or not. Trimming cuts it at
  // the end marker, here from 224 to the three entries made in the root.
  TrimImage(*image);
  EXPECT_EQ(image->count, 3);
  EXPECT_EQ(ShortNameAt(EntryAt(*image, 2)), "README  TXT");
  ReleaseImage(image);
}

TEST_F(DirReadTest, ASubdirectoryIsReadOneClusterATimeAlongItsChain) {
  kit::FatImage image(kit::FatParams::Fat16(16384, 4));  // clusters of 2048 bytes
  const kit::Dir dir = image.AddDirectory(image.Root(), "BIG");
  // With "." and ".." this makes 72 entries. A cluster of 2048 bytes holds 64, so the last 8 go to
  // a second cluster.
  for (int i = 0; i < 70; ++i) image.AppendEntry(dir, FileEntry("F" + std::to_string(i) + ".DAT"));
  const std::vector<uint16_t> chain = image.Chain(dir.cluster);
  ASSERT_EQ(chain.size(), 2u);
  Mount(image);
  Open();
  DirImage* read = ReadDirectory(*volume, dir.cluster);
  ASSERT_NE(read, nullptr);
  // Two clusters of 64 entries each: the untrimmed count takes in the unused rest of the second
  // one.
  EXPECT_EQ(read->count, 128);
  EXPECT_EQ(read->dirCluster, dir.cluster);
  EXPECT_EQ(dos.calls, (Calls{"read C " + std::to_string(ClusterToSector(*volume, chain[0])) + " 4 classic",
                              "read C " + std::to_string(ClusterToSector(*volume, chain[1])) + " 4 classic"}));
  TrimImage(*read);
  EXPECT_EQ(read->count, 72);  // ".", ".." and 70 files before the end marker
  EXPECT_EQ(ShortNameAt(EntryAt(*read, 71)), "F69     DAT");
  ReleaseImage(read);
}

TEST_F(DirReadTest, AFullDirectoryKeepsItsCountWhenTrimmed) {
  kit::FatImage image(kit::FatParams::Floppy1440());
  const kit::Dir dir = image.AddDirectory(image.Root(), "FULL");
  // The two dot entries and 14 files fill the 16 places of a 512-byte cluster, which leaves no
  // room for an end marker. Trimming has to stop at the count instead of looking for a marker past
  // the buffer.
  for (int i = 0; i < 14; ++i) image.AppendEntry(dir, FileEntry("F" + std::to_string(i)));
  ASSERT_EQ(image.Chain(dir.cluster).size(), 1u);
  Mount(image);
  Open();
  DirImage* read = ReadDirectory(*volume, dir.cluster);
  ASSERT_NE(read, nullptr);
  TrimImage(*read);
  EXPECT_EQ(read->count, 16);
  ReleaseImage(read);
}

TEST_F(DirReadTest, AFailedReadLeavesNothingAllocated) {
  kit::FatImage image(kit::FatParams::Fat16(16384, 1));
  const kit::Dir dir = image.AddDirectory(image.Root(), "SUB");
  for (int i = 0; i < 40; ++i) image.AppendEntry(dir, FileEntry("F" + std::to_string(i)));
  Mount(image);
  Open();
  const uint8_t* before = ArenaTop();
  // Transfers are counted from 0, starting at this call. The 42 entries take three clusters of 16,
  // so two reads succeed before the failure, and both the record and the partly filled buffer must
  // be given back. The error 0802h is reported as 4802h, with 4000h added.
  FailTransfer(2, 0x0802);  // the third of its three clusters
  EXPECT_EQ(ReadDirectory(*volume, dir.cluster), nullptr);
  EXPECT_EQ(DiskError(), 0x4802);
  EXPECT_EQ(ArenaTop(), before);

  FailTransfer(0, 0x0408);
  EXPECT_EQ(ReadDirectory(*volume, 0), nullptr);
  EXPECT_EQ(DiskError(), 0x4408);
  EXPECT_EQ(ArenaTop(), before);
}

TEST_F(DirReadTest, ADirectoryThatCannotBeHeldGives8006) {
  SetUpFloppy();
  const uint8_t* before = ArenaTop();
  // Room for the image record, not for 224 entries.
  const int32_t blocker = static_cast<int32_t>(dos.Memory().LargestFree() - 256);
  // This leaves 256 bytes of the largest free piece, while the root's entries need 7168. The block
  // must be given back with the same size before the arena's top is compared.
  uint8_t* block = AllocBlock(blocker);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ReadDirectory(*volume, 0), nullptr);
  EXPECT_EQ(DiskError(), 0x8006);
  // Memory for the entries is obtained before the first transfer, so this failure costs no disk
  // access.
  EXPECT_TRUE(dos.calls.empty());
  FreeBlock(block, blocker);
  EXPECT_EQ(ArenaTop(), before);

  // A root of no entries has nothing to hold either.
  storeLe16(&volume->bootRecord[boot::kRootEntries], 0);
  // Cleared so that the 8006h below must come from this call and not from the one before.
  Program().diskError = 0;
  EXPECT_EQ(ReadDirectory(*volume, 0), nullptr);
  EXPECT_EQ(DiskError(), 0x8006);
}

TEST_F(DirReadTest, NoMemoryForTheImageRecordLeavesDiskErrorAsItWas) {
  SetUpFloppy();
  // A value no call here sets, to show that a null image can come back without any new disk error.
  // A caller cannot rely on the disk error alone to notice this failure.
  Program().diskError = 0x1234;
  const int32_t blocker = static_cast<int32_t>(dos.Memory().LargestFree());
  uint8_t* block = AllocBlock(blocker);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ReadDirectory(*volume, 0), nullptr);
  EXPECT_EQ(DiskError(), 0x1234);
  FreeBlock(block, blocker);
}

TEST_F(DirReadTest, FindDirectoryFollowsThePathComponentByComponent) {
  SetUpFloppy();
  // A result of 0 is the root and -1 means not found. "\GAMES\.." gives 0 because the parent of
  // GAMES is the root.
  const std::pair<std::string, int32_t> cases[] = {
      {"\\GAMES\\", gamesCluster},
      {"\\GAMES", gamesCluster},
      {"\\games\\", gamesCluster},
      {"\\GAMES\\SAVES\\", saves},
      {"\\GAMES\\..", 0},
      {"\\GAMES\\SAVES\\..\\", gamesCluster},
      {"\\GAMES\\.\\SAVES\\", saves},
      // Cut to the 8.3 form: LONGFILE with extension TEX.
      {"\\LONGFILENAME.TEXT\\", FindDirectory("\\LONGFILE.TEX\\", *volume)},
      // The match is by name alone: a file's chain is followed too.
      {"\\README.TXT", readme},
      {"\\MISSING\\", -1},
      {"\\GAMES\\MISSING\\", -1},
      {"\\GAMES.X\\", -1},
      // No component at all: the root.
      {"\\\\", 0},
  };
  // The expected value of case 7 comes from FindDirectory itself. Without this check, the long and
  // the cut name could both fail with -1 and still agree.
  EXPECT_GT(cases[7].second, 0);
  for (const auto& [path, cluster] : cases) {
    SCOPED_TRACE(path);
    // Set anew for each path: a name that is not found must leave the disk error alone, which sets
    // it apart from a failed read, where -1 comes with an error.
    Program().diskError = 0x0777;
    EXPECT_EQ(FindDirectory(path, *volume), cluster);
    EXPECT_EQ(DiskError(), 0x0777);
  }
}

TEST_F(DirReadTest, TheRootPathIsFoundWithoutReading) {
  SetUpFloppy();
  EXPECT_EQ(FindDirectory("\\", *volume), 0);
  EXPECT_TRUE(dos.calls.empty());
}

TEST_F(DirReadTest, FindDirectoryReadsOnlyTheClustersItSearches) {
  SetUpFloppy();
  EXPECT_EQ(FindDirectory("\\GAMES\\SAVES\\", *volume), saves);
  // GAMES is the first entry of the root, so one sector of the root is enough, and SAVES is found
  // in the only cluster of GAMES. The cluster of SAVES itself is not read.
  EXPECT_EQ(dos.calls,
            (Calls{"read C 19 1 classic",
                   "read C " + std::to_string(ClusterToSector(*volume, gamesCluster)) + " 1 classic"}));
}

TEST_F(DirReadTest, AFailedSearchReadGivesMinusOneAndTheReadError) {
  SetUpFloppy();
  // Transfer 0 reads the root; transfer 1, the cluster of GAMES, fails.
  FailTransfer(1, 0x0802);
  EXPECT_EQ(FindDirectory("\\GAMES\\SAVES\\", *volume), -1);
  EXPECT_EQ(DiskError(), 0x4802);
  // After the failure the buffer no longer claims to hold any sector, not even the root sector
  // read before.
  EXPECT_EQ(volume->bufferSector, -1);
}

TEST_F(DirReadTest, TheRootSearchStopsAtTheRootsLastEntry) {
  // A root of 48 entries (3 sectors) searched in groups of 2 sectors: the
  // second group reaches into cluster 2, which holds an entry of its own.
  kit::FatParams params;
  params.fatBits = 12;
  params.sectorsPerCluster = 2;
  params.rootEntries = 48;
  params.totalSectors = 720;
  params.media = 0xFD;
  kit::FatImage image(params);
  // All 48 places are filled, so no end marker can stop the search; only the root's entry count
  // can.
  for (int i = 0; i < 48; ++i) image.PutEntry(image.Root(), i, FileEntry("R" + std::to_string(i)));
  const uint16_t data = image.AllocateChain(1);
  ASSERT_EQ(data, 2);
  const kit::Entry ghost = FileEntry("GHOST");
  // These bytes directly follow entry 47 in the second group read. A search that ran on would meet
  // them as index 48 and return them as a match.
  std::copy(ghost.begin(), ghost.end(), image.bytes().begin() + static_cast<std::ptrdiff_t>(image.ClusterOffset(2)));
  Mount(image);
  Open();
  std::vector<uint32_t> seen;
  const uint8_t* found = SearchDirectory(*volume, 0, [&](const uint8_t* e, uint16_t cluster, uint32_t index) {
    EXPECT_EQ(cluster, 0);
    seen.push_back(index);
    return ShortNameAt(e) == "GHOST      ";
  });
  EXPECT_EQ(found, nullptr);
  ASSERT_EQ(seen.size(), 48u);
  EXPECT_EQ(seen.back(), 47u);
  const uint32_t root = RootSector(*volume);
  // The second read is not cut to the root's one remaining sector; it takes cluster 2's first
  // sector too.
  EXPECT_EQ(dos.calls, (Calls{"read C " + std::to_string(root) + " 2 classic",
                              "read C " + std::to_string(root + 2) + " 2 classic"}));

  const uint8_t* last = SearchDirectory(
      *volume, 0, [](const uint8_t* e, uint16_t, uint32_t) { return ShortNameAt(e) == "R47        "; });
  ASSERT_NE(last, nullptr);
  // The result points into the volume's cluster buffer, so it holds only until that buffer is
  // filled again. Each group has 32 entries, so entry 47 is number 47 - 32 = 15 of the second.
  EXPECT_EQ(last, volume->clusterBuffer + 15 * 32);
}

TEST_F(DirReadTest, ASubdirectorySearchNumbersEntriesAcrossItsClusters) {
  kit::FatImage image(kit::FatParams::Floppy1440());
  const kit::Dir dir = image.AddDirectory(image.Root(), "SUB");
  for (int i = 0; i < 20; ++i) image.AppendEntry(dir, FileEntry("F" + std::to_string(i)));
  const std::vector<uint16_t> chain = image.Chain(dir.cluster);
  ASSERT_EQ(chain.size(), 2u);
  Mount(image);
  Open();
  std::vector<std::pair<uint16_t, uint32_t>> seen;
  const uint8_t* found = SearchDirectory(*volume, dir.cluster, [&](const uint8_t*, uint16_t c, uint32_t i) {
    seen.emplace_back(c, i);
    return false;
  });
  EXPECT_EQ(found, nullptr);
  ASSERT_EQ(seen.size(), 22u);  // the end marker in the second cluster stops it
  // The index runs on across clusters while the cluster argument changes: with 16 entries to a
  // cluster, index 15 is the last of the first and 16 opens the second.
  EXPECT_EQ(seen[15], std::make_pair(chain[0], 15u));
  EXPECT_EQ(seen[16], std::make_pair(chain[1], 16u));
  EXPECT_EQ(volume->bufferCluster, chain[1]);
}

}  // namespace
}  // namespace nk::test
