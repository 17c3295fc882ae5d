// SPDX-License-Identifier: GPL-3.0-or-later
// Round trips on volumes made by mkfs.fat and mtools: back up, let the long
// names go as an 8.3-only program leaves them (three ways), restore, and
// check the result with fsck.fat, mdir and an independent reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/restore_run.h"
#include "fat_tools.h"
#include "lfn_reader.h"
#include "lfn_stripper.h"
#include "run_fixture.h"
#include "support/program_values.h"

namespace nk::test {
namespace {

// Each test builds a volume with host tools, backs it up through the program, strips the long
// names from a copy and restores that copy. MakeVolume must run first, as it sets image_; BackUp
// then fills backup_, which Restore hands to the program. The parameter picks how the names are
// lost, so every test runs once per strip mode.
class RoundTripTest : public RunFixture, public ::testing::WithParamInterface<StripMode> {
 protected:
  // A FAT16 volume of 512-byte clusters, so that the slots of a directory
  // need more clusters than its short entries alone.
  void MakeVolume() {
    image_ = temp_.File("volume.img");
    ASSERT_TRUE(MakeFat16(image_, 8 * 1024, 1));
    ASSERT_TRUE(Mmd(image_, "/Program Files"));
    ASSERT_TRUE(Mmd(image_, "/Program Files/Accessories"));
    ASSERT_TRUE(Mmd(image_, "/My Documents"));
    ASSERT_TRUE(PutFile(image_, temp_.path(), "/Read Me First.txt", "hello"));
    ASSERT_TRUE(PutFile(image_, temp_.path(), "/AUTOEXEC.BAT", "@echo off"));
    ASSERT_TRUE(PutFile(image_, temp_.path(), "/Program Files/Accessories/Wordpad document.doc", "doc"));
    // Each of these names has 31 or 32 characters, so it takes three slots of 13 plus a short
    // entry. With the dot entries and the file below, the directory holds 2 + 20 * 4 + 3 = 85
    // entries, six clusters of 16; its 23 short entries alone fit in two.
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(PutFile(image_, temp_.path(),
                          "/My Documents/Letter number " + std::to_string(i) + " to the bank.txt",
                          std::string(static_cast<size_t>(i), 'x')));
    // The two escaped bytes are one UTF-8 character outside ASCII, so the name comparison also
    // covers a character that needs conversion.
    ASSERT_TRUE(PutFile(image_, temp_.path(), "/My Documents/Caf\xc3\xa9 au lait.txt", "2"));
  }

  // The backup through the program, the volume as the program sees it.
  void BackUp() {
    MountFile(image_);
    StartAt("C:\\");
    ASSERT_EQ(RunMode(RunBackup), kReturned) << dos().err;
    backup_ = BackupBytes();
  }

  void Restore(const std::string& strippedImage) {
    UseArena(16u << 20);
    MountFile(strippedImage);
    SetBackupFile(backup_);
    StartAt("C:\\");
    Program().options.restore = true;
    ASSERT_EQ(RunMode(RunRestore), kReturned) << dos().err;
    // The result replaces the image it started from, so the host tools, and a second Restore on
    // the same path, see what this run wrote.
    SaveDisk(strippedImage);
  }

  TempDir temp_;
  std::string image_;
  std::vector<uint8_t> backup_;
};

TEST_P(RoundTripTest, EveryLongNameComesBackAndTheVolumeStaysSound) {
  MakeVolume();
  const std::string before = MdirWithoutFreeSpace(MdirAll(image_));
  const VolumeScan original = ScanVolume(image_);
  ASSERT_TRUE(original.ok) << original.problem;
  BackUp();

  const std::string stripped = temp_.File("stripped.img");
  // Only the copy is stripped and restored; image_ stays as the backup saw it.
  WriteHostFile(stripped, ReadHostFile(image_));
  const StripResult strip = StripLongNames(stripped, GetParam());
  ASSERT_TRUE(strip.ok) << strip.problem;
  // Without this check and the next, a strip that removed nothing would let the comparisons after
  // the restore pass trivially.
  ASSERT_GT(strip.slotsRemoved, 0u);
  ASSERT_NE(MdirWithoutFreeSpace(MdirAll(stripped)), before);

  Restore(stripped);

  const FsckReport fsck = FsckFat(stripped);
  EXPECT_TRUE(fsck.clean()) << Describe(fsck.run);
  EXPECT_FALSE(fsck.orphans());
  EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(stripped)), before);
  const VolumeScan after = ScanVolume(stripped);
  ASSERT_TRUE(after.ok) << after.problem;
  // Equal counts here, and of groups below, keep the indexing into the original scan in range.
  ASSERT_EQ(after.directories.size(), original.directories.size());
  size_t groups = 0;
  for (size_t i = 0; i < after.directories.size(); ++i) {
    const FoundDirectory& was = original.directories[i];
    const FoundDirectory& now = after.directories[i];
    ASSERT_EQ(now.path, was.path);
    ASSERT_EQ(now.groups.size(), was.groups.size()) << now.path;
    for (size_t g = 0; g < now.groups.size(); ++g) {
      EXPECT_EQ(now.groups[g].longNameUtf8, was.groups[g].longNameUtf8) << now.path;
      EXPECT_TRUE(now.groups[g].checksumOk) << now.path << " " << now.groups[g].longNameUtf8;
      EXPECT_TRUE(now.groups[g].intact);
    }
    groups += now.groups.size();
  }
  EXPECT_EQ(OutLines().back(), "Renamed " + std::to_string(groups) + " files from 4 directories overall.");
  EXPECT_TRUE(FatCopiesEqual(stripped));
}

TEST_P(RoundTripTest, ASecondRestoreChangesNothing) {
  MakeVolume();
  BackUp();
  const std::string stripped = temp_.File("stripped.img");
  WriteHostFile(stripped, ReadHostFile(image_));
  ASSERT_TRUE(StripLongNames(stripped, GetParam()).ok);
  Restore(stripped);
  const std::string once = ReadHostFile(stripped);
  Restore(stripped);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both whole images.
  EXPECT_TRUE(ReadHostFile(stripped) == once) << "every live name equals its saved one";
  EXPECT_EQ(OutLines(), (std::vector<std::string>{"", "Renamed 0 files from 4 directories overall."}));
}

INSTANTIATE_TEST_SUITE_P(StripModes, RoundTripTest,
                         ::testing::Values(StripMode::Compact, StripMode::MarkDeleted,
                                           StripMode::CompactAndShorten),
                         [](const auto& info) {
                           // gtest needs a distinct name for each parameter, so a new mode needs
                           // its own case: falling through to the final return would repeat
                           // CompactAndShorten.
                           switch (info.param) {
                             case StripMode::Compact:
                               return std::string("Compact");
                             case StripMode::MarkDeleted:
                               return std::string("MarkDeleted");
                             case StripMode::CompactAndShorten:
                               break;
                           }
                           return std::string("CompactAndShorten");
                         });

}  // namespace
}  // namespace nk::test
