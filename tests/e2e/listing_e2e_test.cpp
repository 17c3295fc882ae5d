// SPDX-License-Identifier: GPL-3.0-or-later
// The listing run of the real binary, in a temporary directory that is the
// current drive: whole standard output, standard error and exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup_file_writer.h"
#include "fat_tools.h"

namespace nk::test {
namespace {

// Each test puts a backup file in its own temporary directory, runs the program there with /l and
// compares the text it prints with rows spelled out in full. The input comes from a builder that
// assembles records of raw directory entries, except in the last test, where the program first
// makes the backup from a floppy image. Shared row constants tie the sample tree to its expected
// listing, so a change to the sample must be made in both places. Report drops the banner's first
// line, so expected texts start from the constant here.
const std::string kBannerRest = " Backs up/restores Win95 long filenames in DOS\n\n";

// The values are picked to show up in the columns: 1234 as the size, 7 March so that month and day
// can't be confused, and 14:05 so that 12-hour and 24-hour clocks differ. The seconds don't appear
// in a listing.
RawEntry Letter() {
  return ShortEntry("LETTER.TXT", {.attributes = 0x20,
                                   .size = 1234,
                                   .date = PackDate(1997, 3, 7),
                                   .time = PackTime(14, 5, 8),
                                   .cluster = 2});
}

// Half past midnight is the 12-hour edge case: under country 1 it must print as 12:30a, not 0:30a.
// No size is set, as the row has <DIR> in that column.
RawEntry Directory(const char* name) {
  return ShortEntry(name, {.attributes = 0x10, .date = PackDate(1996, 12, 24), .time = PackTime(0, 30, 0)});
}

// A backup of a small tree: the root with a file and a directory with long
// names, an empty record, and a subdirectory with one more name.
BackupFileWriter SampleBackup() {
  // The middle record has no entries, yet the listing still gives it a Dir line. Names and paths
  // here must stay in step with kRootLines, kEmptyLines and kSubLines.
  return BackupFileWriter()
      .Record("\\", Concat({Group("My Letter.txt", Letter()), Group("Program Files", Directory("PROGRA~1"))}))
      .Record("\\PROGRA~1\\")
      .Record("\\PROGRA~1\\SUB\\",
              Group("A rather long name for a file.text",
                    ShortEntry("ARATHE~1.TEX", {.attributes = 0x20, .size = 12345,
                                                .date = PackDate(2001, 9, 30),
                                                .time = PackTime(23, 59, 58)})));
}

class ListingE2eTest : public ::testing::Test {
 protected:
  // The string is built from a range, not from a C string, so zero bytes in the entries don't end
  // it early.
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteHostFile(dir_.File(name), std::string(bytes.begin(), bytes.end()));
  }
  // BACKUP.LFN is the name the program opens when no /f is given.
  void Write(const BackupFileWriter& file) { Write("BACKUP.LFN", file.bytes()); }

  CommandResult Run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    return RunNamekeep(args, dir_.path(), "", env);
  }

  // The report after the banner's first line, which must name the program.
  static std::string Report(const CommandResult& run) {
    // A match at position 0 is the only one rfind can find here, so this is a prefix test. On
    // failure the whole output comes back behind "no banner: ", which makes the caller's
    // comparison fail and show what was printed.
    const size_t end = run.out.find('\n');
    if (run.out.rfind("NAMEKEEP 1.5", 0) != 0 || end == std::string::npos)
      return "no banner: " + run.out;
    return run.out.substr(end + 1);
  }

  // The framework builds a new fixture for each test, so no backup file is left over from another
  // one.
  TempDir dir_;
};

// These rows hold only for country 1, which is why the tests that use them pass --country.
const std::string kRootLines =
    "Dir: \\\n"
    "LETTER.TXT            1234  03-07-97  2:05p My Letter.txt\n"
    "PROGRA~1       <DIR>        12-24-96 12:30a Program Files\n";
const std::string kEmptyLines = "Dir: \\PROGRA~1\\\n";
const std::string kSubLines =
    "Dir: \\PROGRA~1\\SUB\\\n"
    "ARATHE~1.TEX         12345  09-30-01 11:59p A rather long name for a file.text\n";

TEST_F(ListingE2eTest, ListsEveryRecordOfTheDefaultFile) {
  Write(SampleBackup());
  const CommandResult run = Run({"--country", "1", "/l"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(Report(run), kBannerRest + "Listing of contents of BACKUP.LFN\n\n" + kRootLines + kEmptyLines +
                             kSubLines + "\n");
  EXPECT_EQ(run.err, "");
}

// The 3 files are the entries with long names, so Program Files counts although it is a directory.
// The 3 directories are the records, the empty one included.
TEST_F(ListingE2eTest, VerboseAddsTheSummary) {
  Write(SampleBackup());
  const CommandResult run = Run({"--country", "1", "/l", "/v"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(Report(run), kBannerRest + "Listing of contents of BACKUP.LFN\n\n" + kRootLines + kEmptyLines +
                             kSubLines + "\nListed 3 files in 3 directories.\n\n");
}

// The title shows the name as typed plus the added extension, other.LFN, while the file on disk is
// OTHER.LFN. The open must therefore succeed whatever the case.
TEST_F(ListingE2eTest, NamedFileGetsTheDefaultExtension) {
  Write("OTHER.LFN", SampleBackup().bytes());
  const CommandResult run = Run({"--country", "1", "/l", "/f", "other"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(Report(run), kBannerRest + "Listing of contents of other.LFN\n\n" + kRootLines + kEmptyLines +
                             kSubLines + "\n");
}

TEST_F(ListingE2eTest, StartingDirectoryNoRecursionAndSkips) {
  Write(SampleBackup());
  // The spelling differs in case from the arguments and from the paths in the backup, so the
  // results don't depend on an exact match.
  std::filesystem::create_directories(dir_.File("Progra~1/sub"));
  struct Case {
    std::vector<std::string> args;
    std::string lines;
  };
  // A starting directory selects its record and those below it, and /nr keeps just the first of
  // these. In contrast, /s drops one record alone: without \PROGRA~1 the listing still has
  // \PROGRA~1\SUB, and without the root it still has both others.
  const Case cases[] = {
      {{"/l", "progra~1"}, kEmptyLines + kSubLines},
      {{"/l", "PROGRA~1\\SUB"}, kSubLines},
      {{"/l", "/nr"}, kRootLines},
      {{"/l", "PROGRA~1", "/nr"}, kEmptyLines},
      {{"/l", "/s", "\\PROGRA~1"}, kRootLines + kSubLines},
      {{"/l", "/s", "\\"}, kEmptyLines + kSubLines},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--country", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult run = Run(args);
    SCOPED_TRACE(Describe(run));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Report(run), kBannerRest + "Listing of contents of BACKUP.LFN\n\n" + c.lines + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ListingE2eTest, CountryFormatsOfDatesAndTimes) {
  Write(BackupFileWriter().Record("\\", Group("My Letter.txt", Letter())));
  struct Case {
    const char* country;
    const char* columns;
  };
  // The same 7 March 1997, 14:05 is used throughout, so only the country changes the row. The
  // 12-hour form is one character wider, which moves the long name by one column.
  const Case cases[] = {
      {"1", "03-07-97  2:05p"},
      {"44", "07/03/97 14:05"},
      {"49", "07.03.97 14:05"},
      {"33", "07/03/97 14:05"},
      {"81", "97-03-07 14:05"},
  };
  for (const Case& c : cases) {
    const CommandResult run = Run({"--country", c.country, "/l"});
    SCOPED_TRACE(Describe(run));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Report(run), kBannerRest + "Listing of contents of BACKUP.LFN\n\nDir: \\\n" +
                               "LETTER.TXT            1234  " + c.columns + " My Letter.txt\n\n");
  }
}

TEST_F(ListingE2eTest, LongNamesAreTheLowBytesInCodePage437) {
  // The slots are built straight from UTF-16 to get a character outside ASCII, and the short entry
  // must follow them.
  Write(BackupFileWriter().Record(
      "\\", Concat({LongNameSlots(std::u16string(u"Caf\u00e9.txt"), Letter()), {Letter()}})));
  const CommandResult raw = Run({"--country", "1", "/l"});
  EXPECT_EQ(raw.exitCode, 0) << Describe(raw);
  EXPECT_NE(raw.out.find("03-07-97  2:05p Caf\xE9.txt\n"), std::string::npos) << raw.out;
  // In a UTF-8 locale the console turns code page 437 into UTF-8: byte E9h
  // is U+0398 there, not the Latin-1 character.
  const CommandResult utf8 = Run({"--country", "1", "/l"}, {"LC_ALL=C.UTF-8"});
  // U+0398 is the two bytes CE 98 in UTF-8. The dot after the escape also ends it, as a dot is no
  // hex digit.
  EXPECT_NE(utf8.out.find("03-07-97  2:05p Caf\xCE\x98.txt\n"), std::string::npos) << utf8.out;
}

TEST_F(ListingE2eTest, AMissingFileIsAnOpenError) {
  // Nothing was written before this run. The open fails before the title is printed, so standard
  // output has the banner alone.
  const CommandResult run = Run({"--country", "1", "/l"});
  EXPECT_EQ(run.exitCode, 83) << Describe(run);
  EXPECT_EQ(Report(run), kBannerRest);
  EXPECT_EQ(run.err, "Error -2 opening BACKUP.LFN\n");
}

TEST_F(ListingE2eTest, AnEmptyFileHasNoMatchingEntries) {
  // A backup without records opens normally: the title appears, the exit code stays 0 and only
  // standard error tells that nothing was listed.
  Write(BackupFileWriter());
  const CommandResult run = Run({"--country", "1", "/l"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(Report(run), kBannerRest + "Listing of contents of BACKUP.LFN\n\n\n");
  EXPECT_EQ(run.err, "No matching entries found.\n");
}

TEST_F(ListingE2eTest, ATruncatedFileListsWhatCanBeRead) {
  const BackupFileWriter file = SampleBackup();
  // An entry takes 32 bytes, so a cut of 40 reaches beyond a whole one. The last record keeps its
  // path and thus its Dir line, but loses its only row, without an error.
  Write("BACKUP.LFN", file.CutTo(file.bytes().size() - 40));  // inside the last record's entries
  const CommandResult run = Run({"--country", "1", "/l"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(Report(run), kBannerRest + "Listing of contents of BACKUP.LFN\n\n" + kRootLines + kEmptyLines +
                             "Dir: \\PROGRA~1\\SUB\\\n\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(ListingE2eTest, ARecordTooLargeForTheMemoryIsSkippedAndTheRunGoesOn) {
  Entries many;
  for (int i = 0; i < 4000; ++i) many.push_back(ShortEntry("PLAIN"));  // 128000 bytes of entries
  // The named entry comes first in the big record, so a partly processed record would show up as a
  // "Hidden name" row. The record after it proves that reading resumes at the right place.
  Write(BackupFileWriter()
            .Record("\\", Group("My Letter.txt", Letter()))
            .Record("\\BIG\\", Concat({Group("Hidden name", Letter()), many}))
            .Record("\\NEXT\\", Group("My Letter.txt", Letter())));
  const CommandResult run = Run({"--country", "1", "--memory", "100", "/l"});
  EXPECT_EQ(run.exitCode, 81) << Describe(run);
  const std::string line = "LETTER.TXT            1234  03-07-97  2:05p My Letter.txt\n";
  EXPECT_EQ(Report(run), kBannerRest + "Listing of contents of BACKUP.LFN\n\nDir: \\\n" + line +
                             "Dir: \\BIG\\\nDir: \\NEXT\\\n" + line + "\n");
  EXPECT_EQ(run.err,
            "Low memory!  Unable to process \\BIG\\\n"
            "Skipped 1 directory because of low memory!\n");
}

TEST_F(ListingE2eTest, ABackupOfARealImageListsTheNamesThatMdirShows) {
  const std::string image = dir_.File("floppy.img");
  ASSERT_TRUE(MakeFloppy(image));
  ASSERT_TRUE(Mmd(image, "/Long Directory"));
  ASSERT_TRUE(Mmd(image, "/Long Directory/Sub Folder"));
  ASSERT_TRUE(PutFile(image, dir_.path(), "/Long Directory/My Letter.txt", "hi\n"));
  ASSERT_TRUE(PutFile(image, dir_.path(), "/readme.txt", "hi\n"));  // fits the case bits: no long name
  ASSERT_TRUE(PutFile(image, dir_.path(), "/A very long file name that needs several slots.text",
                      std::string(5000, 'x')));
  ASSERT_TRUE(PutFile(image, dir_.path(), "/Long Directory/Sub Folder/Deep file.txt", "hi\n"));
  // Taken once the image is filled and before the program touches it, for the comparison at the
  // end.
  const std::string before = ReadHostFile(image);

  // This run leaves the BACKUP.LFN that the next one lists, so a failure here must stop the test.
  const CommandResult backup = Run({"-i", image, "C:"});
  ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
  const CommandResult run = Run({"--country", "1", "/l", "/v"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  // The dates are fixed text, so the files in the image need the same time stamps on every run.
  // readme.txt has no long name and gets no row.
  EXPECT_EQ(Report(run), kBannerRest +
                             "Listing of contents of BACKUP.LFN\n"
                             "\n"
                             "Dir: \\\n"
                             "LONGDI~1       <DIR>        09-09-01  1:46a Long Directory\n"
                             "AVERYL~1.TEX          5000  09-09-01  1:46a "
                             "A very long file name that needs several slots.text\n"
                             "Dir: \\LONGDI~1\\\n"
                             "SUBFOL~1       <DIR>        09-09-01  1:46a Sub Folder\n"
                             "MYLETT~1.TXT             3  09-09-01  1:46a My Letter.txt\n"
                             "Dir: \\LONGDI~1\\SUBFOL~1\\\n"
                             "DEEPFI~1.TXT             3  09-09-01  1:46a Deep file.txt\n"
                             "\n"
                             "Listed 5 files in 3 directories.\n"
                             "\n");
  EXPECT_EQ(run.err, "");

  // Every long name that mdir shows is listed, and nothing else.
  size_t mdirNames = 0;
  for (const MdirDirectory& d : ParseMdir(MdirAll(image))) {
    for (const MdirEntry& e : d.entries) {
      if (e.longName.empty()) continue;
      ++mdirNames;
      // The space before and the line end after the name tie the match to the end of a row.
      EXPECT_NE(run.out.find(" " + e.longName + "\n"), std::string::npos) << e.longName;
    }
  }
  // Without this count the loop would pass even if the parser returned nothing. Five also equals
  // the number in the summary.
  EXPECT_EQ(mdirNames, 5u);
  // A plain comparison inside EXPECT_TRUE keeps a failure from dumping the image's bytes into the
  // log.
  EXPECT_TRUE(ReadHostFile(image) == before) << "the backup and the listing only read the image";
}

}  // namespace
}  // namespace nk::test
