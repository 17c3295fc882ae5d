// SPDX-License-Identifier: GPL-3.0-or-later
// Long names beyond ASCII compared without regard to case by Unicode's
// rules in a run that starts in the C locale: the rules are taken up when
// the first such name comes, not at the start of every run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup_file_writer.h"
#include "fat_tools.h"

namespace nk::test {
namespace {

TEST(UnicodeNames, TwoNamesThatDifferOnlyInTheCaseOfALetterBeyondAsciiAreOne) {
  TempDir temp;
  const std::string image = temp.File("img");
  ASSERT_TRUE(MakeFloppy(image));
  for (const std::string name : {"FILE1.TXT", "FILE2.TXT", "FILE3.TXT"})
    ASSERT_TRUE(PutFile(image, temp.path(), "/" + name, "x"));
  const auto group = [](const std::u16string& longName, const std::string& shortName) {
    const RawEntry entry = ShortEntry(shortName, {.attributes = 0x20, .size = 1});
    Entries out = LongNameSlots(longName, entry);
    out.push_back(entry);
    return out;
  };
  const std::vector<uint8_t> bytes =
      BackupFileWriter()
          .Record("\\", Concat({group(u"\u00E4rger \u03B1.txt", "FILE1   TXT"),   // ärger α.txt
                                group(u"\u00C4RGER \u0391.TXT", "FILE2   TXT"),   // ÄRGER Α.TXT
                                group(u"\u00C4rger \u03B2.txt", "FILE3   TXT")}))  // Ärger β.txt
          .bytes();
  WriteHostFile(temp.File("names.lfn"), std::string(bytes.begin(), bytes.end()));
  const CommandResult run =
      RunNamekeep({"restore", image, "-f", temp.File("names.lfn"), "-y"}, temp.path(), "", {"LC_ALL=C"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_NE(run.out.find("FILE2.TXT: another entry of its folder has the long name"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("FILE3.TXT: another entry"), std::string::npos) << run.out;
  const std::vector<MdirDirectory> dirs = ParseMdir(MdirAll(image));
  ASSERT_FALSE(dirs.empty());
  size_t longNames = 0;
  for (const MdirEntry& e : dirs.front().entries) longNames += e.longName.empty() ? 0 : 1;
  EXPECT_EQ(longNames, 2u);
  EXPECT_TRUE(FsckFat(image).clean());
}

}  // namespace
}  // namespace nk::test
