// SPDX-License-Identifier: GPL-3.0-or-later
// Backups of real volumes made by mkfs.fat and filled by mtools: the backup
// file must hold, byte for byte, the long-name groups that the independent
// reader finds on the image, and the listing of that file must show every
// long name that mdir shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "fat_tools.h"
#include "lfn_reader.h"
#include "sample_image.h"
#include "support/le.h"

namespace nk::test {
namespace {

// Runs namekeep on temporary images and checks its files and output against expectations computed
// from ScanVolume's result. The fixture builds, fills and scans a volume before the program runs;
// Namekeep then puts the mount arguments in front of the DOS ones and works in a directory of its
// own, where Backup reads the result. ExpectedBackup and ExpectedRecord give the bytes to compare,
// ExpectedListing the text. A listing needs an earlier backup in the same directory, since that
// file is what it shows.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

size_t GroupCount(const VolumeScan& scan, const std::string& startPath = "\\") {
  size_t n = 0;
  for (const auto& d : scan.directories) {
    if (d.path.compare(0, startPath.size(), startPath) == 0) n += d.groups.size();
  }
  return n;
}

// Keeps the last two digits of a value that must not be negative: 7 gives "07" and 124 gives "24".
std::string TwoDigits(int v) { return std::string(1, char('0' + v / 10 % 10)) + char('0' + v % 10); }

// The short entry's name as the listing shows it: the name bytes up to the
// first blank, a dot and the extension up to its first blank unless it is
// all blanks.
std::string ShownShortName(const std::string& eleven) {
  std::string name = eleven.substr(0, 8);
  name = name.substr(0, name.find(' '));
  if (eleven.substr(8, 3) != "   ") {
    name += "." + eleven.substr(8, 3);
    // The name part has no blank left, so the first one found is in the extension: "README.C  "
    // becomes "README.C".
    name = name.substr(0, name.find(' '));
  }
  return name;
}

// One group's line of a listing in country 1 (m-d-y with "-", 12-hour
// clock with a/p), as the listing's own column rules make it.
std::string ListingLine(const FoundGroup& g) {
  // The short entry is the last 32 bytes of the group, after the long-name slots. The offsets used
  // below are those of a FAT directory entry: 11 attributes, 22 time, 24 date, 28 size.
  const auto* e = reinterpret_cast<const uint8_t*>(g.raw.data()) + g.raw.size() - 32;
  std::string line = ShownShortName(g.shortName);
  // A short name has at most 12 characters with its dot, so padding to 15 leaves at least three
  // blanks before the next column.
  if (line.size() < 15) line.resize(15, ' ');
  if ((e[11] & 0x10) != 0) {
    line += "<DIR>        ";
  } else {
    // The size is shown as a signed number, so 0xFFFFFFFF appears as -1. Eleven places hold the
    // longest value, -2147483648, and with the two blanks the column is as wide as the <DIR> text.
    std::string size = std::to_string(static_cast<int32_t>(loadLe32(e + 28)));
    line += std::string(size.size() < 11 ? 11 - size.size() : 0, ' ') + size + "  ";
  }
  // The date packs the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980 above
  // them: 0x5821 is day 1, month 1, year 44, shown as 01-01-24.
  const uint16_t date = loadLe16(e + 24), time = loadLe16(e + 22);
  line += TwoDigits((date >> 5) & 15) + "-" + TwoDigits(date & 31) + "-" +
          TwoDigits((1980 + (date >> 9)) % 100);
  const int hours = time >> 11, minutes = (time >> 5) & 63;
  // Hours 0 and 12 both show as 12, so 0:05 becomes 12:05a and 13:05 becomes 1:05p, with a blank
  // in place of the missing digit.
  const int shown = hours % 12 == 0 ? 12 : hours % 12;
  line += " " + (shown < 10 ? " " + std::to_string(shown) : std::to_string(shown)) + ":" +
          TwoDigits(minutes) + (hours < 12 ? "a" : "p");
  return line + " " + g.shownName;
}

std::string ExpectedListing(const VolumeScan& scan, const std::string& file = "BACKUP.LFN") {
  std::string text = "Listing of contents of " + file + "\n\n";
  for (const auto& d : scan.directories) {
    text += "Dir: " + d.path + "\n";
    for (const auto& g : d.groups) text += ListingLine(g) + "\n";
  }
  // The text ends with an empty line; the summary test inserts its line just before this last
  // character.
  return text + "\n";
}

// The listing's lines from its heading on (the banner belongs to the run).
std::string FromHeading(const std::string& out) {
  const size_t at = out.find("Listing of contents of ");
  // Without a heading the whole output is returned, so a failed comparison shows what the program
  // really printed.
  return at == std::string::npos ? out : out.substr(at);
}

class RealVolumeBackupTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeRealVolume(GetParam(), dir.path(), volume));
    ASSERT_TRUE(PopulateTree(volume.mtools, dir.path()));
    // The scan must follow the filling of the volume, or the expectations would lack the files
    // just added. A failed assertion in SetUp keeps the test body from running.
    scan = ScanVolume(volume.file, volume.offset);
    ASSERT_TRUE(scan.ok) << scan.problem;
    work = dir.File("work");
    std::filesystem::create_directories(work);
  }

  CommandResult Namekeep(const std::vector<std::string>& dosArgs, const std::string& input = "") {
    return RunNamekeep(With(volume.mount, dosArgs), work, input);
  }
  std::string Backup() const { return ReadHostFile(work + "/BACKUP.LFN"); }

  TempDir dir;
  RealVolume volume;
  VolumeScan scan;
  std::string work;
};

TEST_P(RealVolumeBackupTest, BackupHoldsExactlyTheGroupsOnTheImage) {
  const std::string before = ReadHostFile(volume.file);
  const CommandResult run = Namekeep({"C:"});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(CompareBackups(ExpectedBackup(scan), Backup()), "");
  const std::string summary = "Saved " + std::to_string(GroupCount(scan)) +
                              " long filename records from " +
                              std::to_string(scan.directories.size()) +
                              " directories to BACKUP.LFN.\n";
  EXPECT_NE(run.out.find(summary), std::string::npos) << run.out;
  EXPECT_TRUE(ReadHostFile(volume.file) == before) << "a backup changed the image";
  // The tree really holds what the tests need.
  EXPECT_GE(GroupCount(scan), 80u);
  EXPECT_GE(scan.directories.size(), 9u);
}

TEST_P(RealVolumeBackupTest, ListingShowsEveryLongNameMdirShows) {
  ASSERT_EQ(Namekeep({"C:"}).exitCode, 0);
  // No drive is mounted here: the listing has to come from BACKUP.LFN in the working directory
  // alone.
  const CommandResult list = RunNamekeep({"/l"}, work);
  ASSERT_EQ(list.exitCode, 0) << Describe(list);
  EXPECT_EQ(FromHeading(list.out), ExpectedListing(scan));

  // Split the listing into its directories and check mdir's names in each.
  std::map<std::string, std::string> sections;
  std::string current;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 tests only whether the line starts with the heading.
    // Lines before the first heading, such as the banner, are dropped because no directory is
    // current yet.
    if (line.rfind("Dir: ", 0) == 0) {
      current = line.substr(5);
    } else if (!current.empty()) {
      sections[current] += line + "\n";
    }
  }
  size_t checked = 0;
  for (const auto& d : ParseMdir(MdirAll(volume.mtools))) {
    const std::string path = BackupPathOf(scan, d.path);
    ASSERT_FALSE(path.empty()) << d.path;
    for (const auto& e : d.entries) {
      if (e.longName.empty()) continue;
      // The blank in front and the line end behind tie the match to the end of a line: "a.txt" is
      // not found in a line ending in "data.txt".
      std::string line(1, ' ');
      line.append(LowBytesOfUtf8(e.longName)).push_back('\n');
      EXPECT_NE(sections[path].find(line), std::string::npos) << e.longName << " in " << d.path;
      ++checked;
    }
  }
  // Equal counts show that the reader and mdir agree on the number of long names, and that the
  // loop did not pass by checking nothing.
  EXPECT_EQ(checked, GroupCount(scan));
}

INSTANTIATE_TEST_SUITE_P(Volumes, RealVolumeBackupTest, ::testing::ValuesIn(RealVolumeKinds()),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so fat16-2k becomes fat16_2k.
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// The whole disk's volume is found by its partition table, by the partition's
// number, and by its offset alike.
TEST(PartitionedDiskTest, EveryWayOfNamingThePartitionGivesTheSameBackup) {
  TempDir dir;
  RealVolume volume;
  ASSERT_TRUE(MakeRealVolume("partitioned", dir.path(), volume));
  ASSERT_TRUE(PopulateTree(volume.mtools, dir.path(), 10));
  // One scan at the known offset serves as the reference for all four drive forms. The read-only
  // form must succeed too, since a backup writes to the host directory and not to the image.
  const std::string expected = ExpectedBackup(ScanVolume(volume.file, volume.offset));
  for (const std::string& drive :
       {"C=" + volume.file, "C=" + volume.file + ",partition=1",
        "C=" + volume.file + ",offset=" + std::to_string(volume.offset),
        "C=" + volume.file + ",ro"}) {
    SCOPED_TRACE(drive);
    // Each pass writes the same BACKUP.LFN, which already exists from the second pass on.
    const CommandResult run = RunNamekeep({"--drive", drive, "C:", "/force"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(CompareBackups(expected, ReadHostFile(dir.File("BACKUP.LFN"))), "");
  }
}

// The sample image of the demo: its backup holds every group the reader
// finds, and its listing shows them.
TEST(SampleImageTest, BackupAndListingOfTheDemoImage) {
  TempDir dir;
  const std::string image = dir.File("sample.img");
  ASSERT_TRUE(kit::MakeSampleImage().Save(image));
  const VolumeScan scan = ScanVolume(image);
  ASSERT_TRUE(scan.ok);
  // The image is given with -i and no drive letter, and is then addressed as C:.
  const CommandResult run = RunNamekeep({"-i", image, "C:"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(CompareBackups(ExpectedBackup(scan), ReadHostFile(dir.File("BACKUP.LFN"))), "");
  const CommandResult list = RunNamekeep({"/l"}, dir.path());
  ASSERT_EQ(list.exitCode, 0) << Describe(list);
  EXPECT_EQ(FromHeading(list.out), ExpectedListing(scan));
}

// A parameterized suite runs every test for each of its values. A class of its own lets these
// tests run on one volume kind while reusing the fixture.
class PartOfTreeTest : public RealVolumeBackupTest {};

TEST_P(PartOfTreeTest, StartingDirectoryNamedByItsShortOrItsLongName) {
  const std::string docs = BackupPathOf(scan, "/My Documents");
  // The spellings below contain this short name literally, so a different alias has to stop the
  // test here.
  ASSERT_EQ(docs, "\\MYDOCU~1\\");
  for (const std::string start : {"C:\\MYDOCU~1", "C:\\My Documents", "c:\\mydocu~1\\"}) {
    SCOPED_TRACE(start);
    const CommandResult run = Namekeep({start, "/force"});
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(CompareBackups(ExpectedBackup(scan, docs), Backup()), "");
  }
}

TEST_P(PartOfTreeTest, NoRecursionSavesTheStartingDirectoryAlone) {
  const CommandResult run = Namekeep({"C:\\MYDOCU~1", "/nr"});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  // The expected bytes are the record of one directory, so a group saved from any subdirectory
  // makes the comparison fail.
  EXPECT_EQ(CompareBackups(ExpectedRecord(*FindScanned(scan, "\\MYDOCU~1\\")), Backup()), "");
}

TEST_P(PartOfTreeTest, SkippedDirectoryLeavesOutItsWholeSubtree) {
  const std::string letters = BackupPathOf(scan, "/My Documents/Letters 1996");
  ASSERT_FALSE(letters.empty());
  // The argument goes without the closing backslash, but the filter below keeps it, so that the
  // prefix covers the directory and everything under it and no sibling with a longer name.
  const CommandResult run = Namekeep({"C:", "/s", "C:" + letters.substr(0, letters.size() - 1)});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  std::string expected;
  size_t directories = 0;
  for (const auto& d : scan.directories) {
    if (d.path.compare(0, letters.size(), letters) == 0) continue;
    expected += ExpectedRecord(d);
    ++directories;
  }
  EXPECT_EQ(CompareBackups(expected, Backup()), "");
  EXPECT_NE(run.out.find("from " + std::to_string(directories) + " directories"), std::string::npos)
      << run.out;
}

TEST_P(PartOfTreeTest, ListingOfASubtreeAndWithSummary) {
  ASSERT_EQ(Namekeep({"C:"}).exitCode, 0);
  const std::string docs = BackupPathOf(scan, "/My Documents");
  const CommandResult list = Namekeep({"/l", "C:" + docs, "/v"});
  ASSERT_EQ(list.exitCode, 0) << Describe(list);
  // The copy keeps the scan's other fields and gets back only the directories under the starting
  // path, in scan order.
  VolumeScan part = scan;
  part.directories.clear();
  size_t groups = 0;
  for (const auto& d : scan.directories) {
    if (d.path.compare(0, docs.size(), docs) != 0) continue;
    part.directories.push_back(d);
    groups += d.groups.size();
  }
  const std::string summary = "\nListed " + std::to_string(groups) + " files in " +
                              std::to_string(part.directories.size()) + " directories.\n";
  std::string expected = ExpectedListing(part);
  // The insertion goes before the final line end: the last group's line, an empty line, the
  // summary, then the closing empty line.
  expected.insert(expected.size() - 1, summary);
  EXPECT_EQ(FromHeading(list.out), expected);
}

INSTANTIATE_TEST_SUITE_P(Volumes, PartOfTreeTest, ::testing::Values("fat16-2k"),
                         [](const auto&) { return std::string("fat16_2k"); });

}  // namespace
}  // namespace nk::test
