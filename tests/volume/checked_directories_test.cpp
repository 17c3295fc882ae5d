// SPDX-License-Identifier: GPL-3.0-or-later
// The directories that the whole-volume check keeps for the restore: the
// restore's read of each gives what a read of the disk gives, in the same
// steps of memory, without a transfer; and a directory the program wrote,
// or any directory while no lock keeps other writers off, is read from the
// disk again.
#include "volume/checked_directories.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fat_image.h"
#include "volume/dir_image.h"
#include "volume/dir_read.h"
#include "volume/dir_write.h"
#include "volume/volume_check.h"
#include "volume_fixture.h"

namespace nk::test {
namespace {

using kit::Dir;
using kit::FatImage;
using kit::FatParams;

// The bytes and the count of a trimmed image, and the arena's top after it.
struct ReadResult {
  std::vector<uint8_t> bytes;
  uint32_t count = 0;
  const uint8_t* top = nullptr;
};

class CheckedDirectoriesTest : public VolumeTest {
 protected:
  // Root, D1 (a file and two subfolders), D2 (more entries than one
  // cluster holds), D3 (empty but for its dot entries).
  void MakeTree(FatImage& image) {
    const Dir d1 = image.AddDirectory(image.Root(), "D1");
    image.AddFile(d1, "F.TXT", "x");
    image.AddFile(image.AddDirectory(d1, "S1"), "G.TXT", "y");
    image.AddDirectory(d1, "S2");
    const Dir d2 = image.AddDirectory(image.Root(), "D2");
    for (int i = 0; i < 40; ++i) image.AddFile(d2, "F" + std::to_string(i) + ".TXT", "");
    image.AddDirectory(image.Root(), "D3");
    image.AddFile(image.Root(), "ROOT.TXT", "r");
  }

  // Every directory's first cluster, in the check's order (depth first).
  std::vector<uint32_t> Directories() const {
    std::vector<uint32_t> firsts;
    Walk(0, firsts);
    return firsts;
  }
  void Walk(uint32_t first, std::vector<uint32_t>& firsts) const {
    firsts.push_back(first);
    DirImage* d = ReadDirectory(*volume, first);
    if (d == nullptr) return;
    TrimImage(*d);
    std::vector<uint32_t> below;
    for (uint32_t i = 0; i < d->count; ++i) {
      const uint8_t* e = EntryAt(*d, i);
      if (e[0] != 0xE5 && e[0] != '.' && (e[11] & 0x10) != 0 && (e[11] & 0x08) == 0)
        below.push_back(EntryFirstCluster(*volume, e));
    }
    ReleaseImage(d);
    for (const uint32_t b : below) Walk(b, firsts);
  }

  ReadResult ReadTrimmed(uint32_t first, bool kept) {
    DirImage* d = nullptr;
    if (kept) {
      d = ReadDirectoryEntries(*volume, first);
    } else {
      d = ReadDirectory(*volume, first);
      if (d != nullptr) TrimImage(*d);
    }
    ReadResult r;
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return r;
    r.count = d->count;
    if (d->buffer != nullptr) r.bytes.assign(d->buffer, d->buffer + d->count * kEntryBytes);
    r.top = ArenaTop();
    ReleaseImage(d);
    return r;
  }
};

TEST_F(CheckedDirectoriesTest, TheRestoreTakesWhatTheCheckReadWithoutATransfer) {
  for (const bool fat16 : {false, true}) {
    SCOPED_TRACE(fat16 ? "FAT16, clusters of 4 sectors" : "floppy");
    FatImage image{fat16 ? FatParams::Fat16(16384, 4) : FatParams::Floppy1440()};
    MakeTree(image);
    Program().lockLevel = 0;

    // What the disk gives, read as the restore read before.
    Mount(image);
    Open();
    const std::vector<uint32_t> firsts = Directories();
    ASSERT_EQ(firsts.size(), 6u);
    std::vector<ReadResult> fromDisk;
    for (const uint32_t first : firsts) fromDisk.push_back(ReadTrimmed(first, false));
    CloseVolume(volume);
    volume = nullptr;

    Mount(image);
    Open();
    KeepCheckedDirectories(*volume);
    const VolumeCheckResult result = CheckVolume(*volume);
    ASSERT_EQ(result.outcome, VolumeCheckOutcome::Sound) << result.problem;
    const int before = TransfersSoFar();
    for (size_t i = 0; i < firsts.size(); ++i) {
      SCOPED_TRACE("directory at cluster " + std::to_string(firsts[i]));
      const ReadResult kept = ReadTrimmed(firsts[i], true);
      EXPECT_EQ(kept.count, fromDisk[i].count);
      EXPECT_EQ(kept.bytes, fromDisk[i].bytes);
      EXPECT_EQ(kept.top, fromDisk[i].top) << "the same steps of memory";
    }
    EXPECT_EQ(TransfersSoFar(), before) << "no directory read again";
    // Taken once: a second read goes to the disk.
    const ReadResult again = ReadTrimmed(firsts[1], true);
    EXPECT_EQ(again.bytes, fromDisk[1].bytes);
    EXPECT_GT(TransfersSoFar(), before);
    CloseVolume(volume);
    volume = nullptr;
  }
}

TEST_F(CheckedDirectoriesTest, WithoutTheAskOrTheLockEveryDirectoryIsReadFromTheDisk) {
  FatImage image{FatParams::Floppy1440()};
  MakeTree(image);
  struct Case {
    const char* label;
    bool asked;
    int16_t lockLevel;
  };
  for (const Case& c : {Case{"not asked", false, 0}, Case{"no lock", true, -1}}) {
    SCOPED_TRACE(c.label);
    Program().lockLevel = c.lockLevel;
    Mount(image);
    Open();
    if (c.asked) KeepCheckedDirectories(*volume);
    ASSERT_EQ(CheckVolume(*volume).outcome, VolumeCheckOutcome::Sound);
    const int before = TransfersSoFar();
    const ReadResult root = ReadTrimmed(0, true);
    EXPECT_GT(TransfersSoFar(), before);
    EXPECT_GE(root.count, 4u);
    CloseVolume(volume);
    volume = nullptr;
  }
}

// A directory the program writes after the check is read from the disk
// again, with what was written. A restore writes a directory after taking
// it, and the others stay kept; a write of a directory not taken (which a
// sound volume never sees) drops them all.
TEST_F(CheckedDirectoriesTest, AWrittenDirectoryIsReadAgain) {
  FatImage image{FatParams::Floppy1440()};
  MakeTree(image);
  Program().lockLevel = 0;
  Mount(image);
  Open();
  const int32_t d1 = FindDirectory("\\D1\\", *volume);
  const int32_t d3 = FindDirectory("\\D3\\", *volume);
  ASSERT_GT(d1, 0);
  ASSERT_GT(d3, 0);
  KeepCheckedDirectories(*volume);
  ASSERT_EQ(CheckVolume(*volume).outcome, VolumeCheckOutcome::Sound);

  // D2 taken and written back as it was, as a restore writes: D3 stays.
  const int32_t d2 = FindDirectory("\\D2\\", *volume);
  ASSERT_GT(d2, 0);
  DirImage* taken = ReadDirectoryEntries(*volume, static_cast<uint32_t>(d2));
  ASSERT_NE(taken, nullptr);
  ASSERT_TRUE(WriteDirectory("\\D2\\", static_cast<uint32_t>(d2), *taken, *volume));
  ReleaseImage(taken);
  int before = TransfersSoFar();
  EXPECT_EQ(ReadTrimmed(static_cast<uint32_t>(d3), true).count, 2u);
  EXPECT_EQ(TransfersSoFar(), before);

  // D1 rewritten with its file deleted, without taking it first.
  DirImage* live = ReadDirectory(*volume, static_cast<uint32_t>(d1));
  ASSERT_NE(live, nullptr);
  TrimImage(*live);
  uint32_t file = live->count;
  for (uint32_t i = 0; i < live->count; ++i)
    if (std::memcmp(EntryAt(*live, i), "F       TXT", 11) == 0) file = i;
  ASSERT_LT(file, live->count);
  EntryAt(*live, file)[0] = 0xE5;
  ASSERT_TRUE(WriteDirectory("\\D1\\", static_cast<uint32_t>(d1), *live, *volume));
  ReleaseImage(live);

  before = TransfersSoFar();
  const ReadResult written = ReadTrimmed(static_cast<uint32_t>(d1), true);
  EXPECT_GT(TransfersSoFar(), before);
  ASSERT_GT(written.bytes.size(), file * kEntryBytes);
  EXPECT_EQ(written.bytes[file * kEntryBytes], 0xE5);

  // Everything kept was dropped.
  EXPECT_EQ(volume->keptDirectories, nullptr);
}

// What is kept is bounded: the directories met first, up to the bound;
// those after are read from the disk, with the same results.
TEST_F(CheckedDirectoriesTest, OnlyTheDirectoriesMetFirstAreKeptUpToTheBound) {
  // Directories of 2,000 entries each (64,000 bytes): the bound holds some
  // of them and not all.
  FatImage image{FatParams::Fat16(131072, 64, 512)};
  const uint32_t directories = static_cast<uint32_t>(kMostKeptBytes / 64000) + 8;
  for (uint32_t d = 0; d < directories; ++d) {
    const Dir dir = image.AddDirectory(image.Root(), "D" + std::to_string(d));
    ASSERT_NE(dir.cluster, 0xFFFF);
    for (int i = 0; i < 1998; ++i) image.AddFile(dir, "F" + std::to_string(i), "");
  }
  Program().lockLevel = 0;
  Mount(image);
  Open();
  KeepCheckedDirectories(*volume);
  ASSERT_EQ(CheckVolume(*volume).outcome, VolumeCheckOutcome::Sound);
  uint32_t taken = 0;
  bool readSince = false;
  for (uint32_t d = 0; d < directories; ++d) {
    const int32_t first = FindDirectory("\\D" + std::to_string(d) + "\\", *volume);
    ASSERT_GT(first, 0);
    const int before = TransfersSoFar();
    const ReadResult r = ReadTrimmed(static_cast<uint32_t>(first), true);
    EXPECT_EQ(r.count, 2000u);
    const bool read = TransfersSoFar() > before;
    if (!read) {
      EXPECT_FALSE(readSince) << "directory " << d << " kept after one that was not";
      ++taken;
    }
    readSince = readSince || read;
  }
  EXPECT_GT(taken, 0u);
  EXPECT_LE(taken * 64000, kMostKeptBytes);
  EXPECT_LT(taken, directories);
}

}  // namespace
}  // namespace nk::test
