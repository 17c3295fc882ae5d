// SPDX-License-Identifier: GPL-3.0-or-later
// Saved long names that no Windows accepts are dropped before a restore
// writes them, as a damaged group is, with the /v line: more than 20 slots,
// a character Windows refuses, "." and "..", a NUL inside the name.
#include "backup/name_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/restore_run.h"
#include "fat_tools.h"
#include "lfn_reader.h"
#include "run_fixture.h"
#include "support/program_values.h"

namespace nk::test {
namespace {

using kit::FatImage;
using kit::FatParams;

RawEntry Saved(const std::string& shortName) {
  return ShortEntry(shortName, {.attributes = 0x20, .size = 1, .date = kit::kKitDate, .time = kit::kKitTime});
}

// A group of `slots` slots, each with `text`, for `shortEntry`.
Entries SlotsOf(int slots, const std::string& text, const RawEntry& shortEntry) {
  Entries group;
  for (int k = slots; k >= 1; --k)
    group.push_back(Slot(static_cast<uint8_t>(k == slots ? 0x40 | k : k), text, ShortNameChecksum(shortEntry)));
  group.push_back(shortEntry);
  return group;
}

class NameCheckTest : public RunFixture {
 protected:
  TempDir temp_;
};

TEST_F(NameCheckTest, NamesNoWindowsAcceptsAreNotPutBack) {
  FatImage image(FatParams::Floppy1440());
  const std::vector<std::string> files = {"A1.TXT", "A2.TXT", "A3.TXT", "A4.TXT", "A5.TXT", "A6.TXT", "A7.TXT"};
  for (const std::string& f : files) image.AddFile(image.Root(), f, "x");
  Mount(image);
  const Entries groups = Concat({
      Group("Star*name.txt", Saved("A1      TXT")),
      Group(".", Saved("A2      TXT")),
      Group("..", Saved("A3      TXT")),
      SlotsOf(21, "a long name -", Saved("A4      TXT")),             // 273 characters in 21 slots
      SlotsOf(2, std::string("ab\0cd", 5), Saved("A5      TXT")),     // characters after the end mark
      Group(std::string("with\x01" "control"), Saved("A6      TXT")),
      Group("A fine name.txt", Saved("A7      TXT")),
  });
  SetBackupFile(BackupFileWriter().Record("\\", groups).bytes());
  Program().options.verbose = true;
  StartAt("C:\\");
  Program().options.restore = true;
  ASSERT_EQ(RunMode(RunRestore), kReturned);
  int dropped = 0;
  for (const std::string& line : OutLines()) dropped += line.find("Damaged LFN entries for") != std::string::npos;
  EXPECT_EQ(dropped, 6);
  const std::string path = temp_.File("after.img");
  SaveDisk(path);
  const VolumeScan scan = ScanVolume(path);
  ASSERT_TRUE(scan.ok) << scan.problem;
  const FoundDirectory* root = FindScanned(scan, "\\");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->groups.size(), 1u);
  EXPECT_EQ(root->groups[0].shownName, "A fine name.txt");
  EXPECT_TRUE(FsckFat(path).clean());
}

// At most 255 characters in at most 20 slots.
TEST(ValidLongName, TwentySlotsAnd255CharactersAreTheMost) {
  const RawEntry shortEntry = Saved("LONG    TXT");
  std::u16string name;
  Entries full = SlotsOf(20, "a long name -", shortEntry);  // 260 characters
  EXPECT_FALSE(ReadValidLongName(full.front().data(), full.back().data(), name));
  full.front() = Slot(0x40 | 20, "abcd", ShortNameChecksum(shortEntry));  // 251
  EXPECT_TRUE(ReadValidLongName(full.front().data(), full.back().data(), name));
  EXPECT_EQ(name.size(), 251u);
  const Entries many = SlotsOf(21, "a", shortEntry);
  EXPECT_FALSE(ReadValidLongName(many.front().data(), many.back().data(), name));
}

}  // namespace
}  // namespace nk::test
