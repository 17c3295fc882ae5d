// SPDX-License-Identifier: GPL-3.0-or-later
// Layouts that only a damaged directory holds, each of which one guard of
// the backup or the restore exists for: without the guard the backup file
// or the rewritten directory would come out wrong.
#include <gtest/gtest.h>

#include <filesystem>

#include "fat_image.h"
#include "fat_tools.h"
#include "kit_entries.h"

namespace nk::test {
namespace {

using kit::Dir;
using kit::Entry;
using kit::FatImage;
using kit::FatParams;

Entry Short(const std::string& name, uint16_t firstCluster = 0, uint32_t size = 0) {
  kit::ShortEntryFields fields;
  fields.firstCluster = firstCluster;
  fields.fileSize = size;
  return kit::MakeShortEntry(kit::MakeShortName(name), fields);
}

class GuardCaseTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(work()); }
  std::string work() const { return dir.File("work"); }
  std::string image() const { return dir.File("damaged.img"); }
  std::string BackupFile() const { return ReadHostFile(work() + "/BACKUP.LFN"); }

  TempDir dir;
};

// A group start of 63 slots followed at once by a slot 1 is a broken group
// that the walk leaves after two entries, while its saved run is 64 entries
// long. Enough of them add up to more entries than the 16-bit count of a
// record can say: the directory cannot be saved whole and is passed over as
// one that cannot be held, so the record's count never disagrees with its
// entries.
TEST_F(GuardCaseTest, ADirectoryWhoseRunsOverflowARecordIsPassedOver) {
  FatImage kitImage(FatParams::Fat16(16384, 4));
  const Dir root = kitImage.Root();
  const Dir big = kitImage.AddDirectory(root, "BIG");
  ASSERT_NE(big.cluster, 0xFFFF);
  std::vector<Entry> pairs;
  for (int i = 0; i < 1100; ++i) {  // 1100 runs of 64 entries: 70,400
    pairs.push_back(kit::MakeSlot(0x7F, u"overlapping", 0x11));
    pairs.push_back(kit::MakeSlot(0x01, u"breaks it", 0x11));
  }
  ASSERT_TRUE(kitImage.AppendEntries(big, pairs));
  ASSERT_GE(kitImage.AddFile(root, "KEPT.TXT", "x", u"A name that is kept"), 2);
  ASSERT_TRUE(kitImage.Save(image()));

  const CommandResult run = RunNamekeep({"-i", image(), "C:"}, work());
  EXPECT_EQ(run.exitCode, 81) << Describe(run);
  EXPECT_NE(run.err.find("Low memory!  Unable to process \\BIG\\"), std::string::npos) << run.err;

  // The file holds the root's record alone, and it reads back whole.
  const std::string file = BackupFile();
  ASSERT_GE(file.size(), 4u);
  EXPECT_EQ(file.substr(0, 2), std::string("\x01\\", 2));
  const size_t count = static_cast<uint8_t>(file[2]) | (static_cast<uint8_t>(file[3]) << 8);
  EXPECT_EQ(file.size(), 4 + count * 32);
  const CommandResult listing = RunNamekeep({"/l"}, work());
  EXPECT_EQ(listing.exitCode, 0) << Describe(listing);
}

// A damaged directory can hold two live entries of one 8.3 name. The saved
// group of that name goes back in front of the first of them only: were it
// put in front of both, the new directory would need more room than was
// counted for it and would lose its last entries.
TEST_F(GuardCaseTest, ASavedGroupGoesBackInFrontOfOneOfTwoEntriesOfItsName) {
  FatImage kitImage(FatParams::Floppy1440());
  const Dir root = kitImage.Root();
  const Entry twin = Short("TWIN.TXT");
  ASSERT_TRUE(kitImage.AppendEntries(root, kit::MakeGroup(u"The twin with a long name", twin)));
  ASSERT_TRUE(kitImage.AppendEntries(root, {twin, Short("LAST1.TXT"), Short("LAST2.TXT")}));
  ASSERT_TRUE(kitImage.Save(image()));
  ASSERT_EQ(RunNamekeep({"-i", image(), "C:"}, work()).exitCode, 0);

  // An 8.3-only program drops the slots: the root holds its four short
  // entries alone, at the start, and nothing after them.
  FatImage stripped(FatParams::Floppy1440());
  ASSERT_TRUE(stripped.AppendEntries(stripped.Root(),
                                     {twin, twin, Short("LAST1.TXT"), Short("LAST2.TXT")}));
  ASSERT_TRUE(stripped.Save(image()));

  const CommandResult run = RunNamekeep({"-i", image(), "C:", "/r"}, work());
  ASSERT_EQ(run.exitCode, 0) << Describe(run);

  const std::string bytes = ReadHostFile(image());
  FatImage after(FatParams::Floppy1440());
  std::copy(bytes.begin(), bytes.end(), after.bytes().begin());
  std::vector<std::string> shorts;
  int slots = 0;
  for (uint32_t i = 0; i < after.Capacity(after.Root()); ++i) {
    const uint8_t* e = after.EntryAt(after.Root(), i);
    if (e[0] == 0) break;
    if (e[11] == 0x0F) {
      ++slots;
      continue;
    }
    shorts.emplace_back(reinterpret_cast<const char*>(e), 11);
  }
  EXPECT_EQ(slots, 2);  // one group of two slots, not two groups
  EXPECT_EQ(shorts, (std::vector<std::string>{"TWIN    TXT", "TWIN    TXT", "LAST1   TXT", "LAST2   TXT"}));
  // The group stands right in front of the first twin.
  const uint8_t* third = after.EntryAt(after.Root(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(third), 11), "TWIN    TXT");
}

}  // namespace
}  // namespace nk::test
