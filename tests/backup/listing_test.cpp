// SPDX-License-Identifier: GPL-3.0-or-later
// The listing of a backup file: the header, the filter by starting
// directory, /nr and /s, the columns of a group's line in the country's date
// and time formats, the summary, damaged and truncated files (which must
// list what can be read and never read outside a buffer), and records whose
// entries cannot be held in memory.
#include "backup/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/dos_reporter.h"
#include "support/debug_log.h"
#include "backup_file_writer.h"
#include "fake_dos.h"
#include "support/le.h"
#include "support/program_values.h"

namespace nk {
namespace {

using namespace nk::test;

const std::string kHeader = "Listing of contents of BACKUP.LFN\r\n\r\n";

// A FakeDos with country 1 (m d y, "-", 12-hour clock) unless a test
// chooses another.
class ListingTest : public ::testing::Test {
 protected:
  explicit ListingTest(size_t arenaBytes = 16u << 20) : dos_(arenaBytes) {}
  void SetUp() override {
    ResetProgramValues(&dos_);
    UseDosTexts();
    Program().currentPath = "C:\\";
    FillFreeMemory();
  }

  // Every image the listing builds comes from the arena. Its free memory is
  // filled with copies of a short entry BEYOND.TXT, so that a walk or a long
  // name reaching past an image's last entry would show in the output.
  void FillFreeMemory() {
    Arena& arena = dos_.Memory();
    const uint32_t bytes = arena.LargestFree() & ~31u;
    uint8_t* free = arena.Allocate(bytes);
    const RawEntry beyond = ShortEntry("BEYOND.TXT", {.attributes = 0x20, .size = 666});
    for (uint32_t at = 0; at < bytes; at += 32) std::copy(beyond.begin(), beyond.end(), free + at);
    arena.Release(free, bytes);
  }

  void Country(uint16_t dateOrder, char dateSeparator, bool twentyFourHour) {
    storeLe16(&dos_.country[0], dateOrder);
    dos_.country[0x0B] = static_cast<uint8_t>(dateSeparator);
    dos_.country[0x11] = twentyFourHour ? 1 : 0;
  }
  void Backup(const BackupFileWriter& file) { dos_.AddFile("BACKUP.LFN", file.bytes()); }
  void Backup(const std::vector<uint8_t>& bytes) { dos_.AddFile("BACKUP.LFN", bytes); }
  // Runs the listing; the exit code when the run ended, else -1.
  int List() {
    try {
      RunListing();
    } catch (const RunEnded& end) {
      return end.code;
    }
    return -1;
  }
  // The report lines between the header and the closing empty line.
  std::string Body() {
    const std::string& out = dos_.out;
    if (out.compare(0, kHeader.size(), kHeader) != 0 || out.size() < kHeader.size() + 2 ||
        out.compare(out.size() - 2, 2, "\r\n") != 0)
      return "unexpected report: " + out;
    return out.substr(kHeader.size(), out.size() - kHeader.size() - 2);
  }

  FakeDos dos_;
};

const RawEntry kLetter = ShortEntry("LETTER.TXT", {.attributes = 0x20,
                                                   .size = 1234,
                                                   .date = PackDate(1997, 3, 7),
                                                   .time = PackTime(14, 5, 8),
                                                   .cluster = 2});

TEST_F(ListingTest, ListsARecordWithItsGroupLine) {
  Backup(BackupFileWriter().Record("\\", Group("My Letter.txt", kLetter)));
  EXPECT_EQ(List(), -1);
  EXPECT_EQ(dos_.out, kHeader +
                          "Dir: \\\r\n"
                          "LETTER.TXT            1234  03-07-97  2:05p My Letter.txt\r\n"
                          "\r\n");
  EXPECT_EQ(dos_.err, "");
  EXPECT_EQ(Program().counters.files, 1);
  EXPECT_EQ(Program().counters.directories, 1);
  EXPECT_EQ(dos_.CallsStartingWith("read ").size(), 0u) << "a listing reads no disk";
}

struct LineCase {
  const char* what;
  Entries entries;
  std::string line;
};

TEST_F(ListingTest, ColumnsOfAGroupLine) {
  auto entry = [](const char* name, ShortEntrySpec spec) { return ShortEntry(name, spec); };
  const uint16_t day = PackDate(1997, 3, 7);
  const LineCase cases[] = {
      {"directory mark and the directory's own date and time",
       Group("Long Directory", entry("LONGDI~1", {.attributes = 0x10, .date = day, .time = PackTime(9, 5, 0)})),
       "LONGDI~1       <DIR>        03-07-97  9:05a Long Directory"},
      {"a date of 0 shows blanks in the digit positions",
       Group("No date", entry("NODATE", {.size = 5})),
       "NODATE                   5    -  -   12:00a No date"},
      {"00:30 on a 12-hour clock",
       Group("Half past midnight", entry("MIDNIGHT", {.date = day, .time = PackTime(0, 30, 0)})),
       "MIDNIGHT                 0  03-07-97 12:30a Half past midnight"},
      {"13:05 on a 12-hour clock",
       Group("After one", entry("AFTERONE", {.date = day, .time = PackTime(13, 5, 0)})),
       "AFTERONE                 0  03-07-97  1:05p After one"},
      {"noon", Group("Noon", entry("NOON", {.date = day, .time = PackTime(12, 0, 0)})),
       "NOON                     0  03-07-97 12:00p Noon"},
      {"five-digit size", Group("Sized", entry("SIZED.DAT", {.size = 12345, .date = day})),
       "SIZED.DAT            12345  03-07-97 12:00a Sized"},
      {"the size is a signed number",
       Group("Huge", entry("HUGE.BIN", {.size = 0xFFFFFFFFu, .date = day})),
       "HUGE.BIN                -1  03-07-97 12:00a Huge"},
      {"two-digit years of 2000 and later",
       Group("Millennium", entry("Y2K", {.date = PackDate(2000, 1, 1)})),
       "Y2K                      0  01-01-00 12:00a Millennium"},
      // The breaking slot 42h stands as the short entry: its own long name
      // fills the first column uncut, and its character bytes read as size
      // (FFFFFFFFh), date (FFFFh, no valid date) and time (FFFFh: 31:63:62,
      // which carries round to 8:04).
      {"a broken group whose short entry is the next group's start",
       Concat({{Slot(0x43, "abc"), Slot(0x02, "def")}, LongNameSlots(std::string("Swallowed name here"), kLetter),
               {kLetter}}),
       "Swallowed name here         -1    -  -    8:04a e here"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetProgramValues(&dos_);
    UseDosTexts();
    Program().currentPath = "C:\\";
    Backup(BackupFileWriter().Record("\\", c.entries));
    List();
    EXPECT_EQ(Body(), "Dir: \\\r\n" + c.line + "\r\n");
    dos_.out.clear();
  }
}

TEST_F(ListingTest, CountryFormats) {
  struct Case {
    uint16_t order;
    char separator;
    bool clock24;
    std::string dateAndTime;
  };
  const Case cases[] = {
      {0, '-', false, "03-07-97  2:05p"},
      {1, '/', true, "07/03/97 14:05"},
      {1, '.', true, "07.03.97 14:05"},
      {2, '-', true, "97-03-07 14:05"},
      {7, '/', true, "03/07/97 14:05"},  // an unknown order counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dateAndTime);
    ResetProgramValues(&dos_);
    UseDosTexts();
    Program().currentPath = "C:\\";
    Country(c.order, c.separator, c.clock24);
    Backup(BackupFileWriter().Record("\\", Group("My Letter.txt", kLetter)));
    List();
    EXPECT_EQ(Body(), "Dir: \\\r\nLETTER.TXT            1234  " + c.dateAndTime + " My Letter.txt\r\n");
    dos_.out.clear();
  }
}

TEST_F(ListingTest, WithoutCountryInformationTheDateAndTimeColumnsAreEmpty) {
  dos_.countryOk = false;
  Backup(BackupFileWriter().Record("\\", Group("My Letter.txt", kLetter)));
  List();
  EXPECT_EQ(Body(), "Dir: \\\r\nLETTER.TXT            1234    My Letter.txt\r\n");
}

struct FilterCase {
  const char* what;
  std::string start;  // CurrentPath as the driver leaves it
  bool recurse;
  std::vector<std::string> skip;
  std::string dirs;  // the Dir lines expected, joined
};

TEST_F(ListingTest, FilterByStartingDirectoryNrAndSkipList) {
  const FilterCase cases[] = {
      {"the root lists every record", "C:\\", true, {}, "\\ \\A\\ \\A\\B\\ \\AB\\ \\B\\"},
      {"a directory and what lies below it", "C:\\A\\", true, {}, "\\A\\ \\A\\B\\"},
      {"/nr: only the starting directory", "C:\\A\\", false, {}, "\\A\\"},
      {"/nr at the root", "C:\\", false, {}, "\\"},
      {"a skipped directory still lets its subdirectories be listed", "C:\\", true, {"\\A\\"},
       "\\ \\A\\B\\ \\AB\\ \\B\\"},
      {"a deeper start", "D:\\A\\B\\", true, {}, "\\A\\B\\"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetProgramValues(&dos_);
    UseDosTexts();
    Program().currentPath = c.start;
    Program().options.recurse = c.recurse;
    for (const auto& s : c.skip) Program().skipList.insert(s);
    Backup(BackupFileWriter()
               .Record("\\")
               .Record("\\A\\", Group("in A", ShortEntry("INA")))
               .Record("\\A\\B\\")
               .Record("\\AB\\", Group("in AB", ShortEntry("INAB")))
               .Record("\\B\\"));
    List();
    std::string dirs;
    size_t at = 0;
    while ((at = dos_.out.find("Dir: ", at)) != std::string::npos) {
      const size_t end = dos_.out.find("\r\n", at);
      dirs += (dirs.empty() ? "" : " ") + dos_.out.substr(at + 5, end - at - 5);
      at = end;
    }
    EXPECT_EQ(dirs, c.dirs);
    EXPECT_EQ(dos_.err, "");
    dos_.out.clear();
  }
}

TEST_F(ListingTest, NoMatchingRecordGoesToTheMessageChannel) {
  Program().currentPath = "C:\\NOWHERE\\";
  Backup(BackupFileWriter().Record("\\").Record("\\A\\"));
  EXPECT_EQ(List(), -1);
  EXPECT_EQ(dos_.out, kHeader + "\r\n");
  EXPECT_EQ(dos_.err, "No matching entries found.\r\n");
}

TEST_F(ListingTest, AnEmptyFileListsNothing) {
  Backup(BackupFileWriter());
  EXPECT_EQ(List(), -1);
  EXPECT_EQ(dos_.out, kHeader + "\r\n");
  EXPECT_EQ(dos_.err, "No matching entries found.\r\n");
}

TEST_F(ListingTest, AMissingFileEndsTheRunWithTheOpenError) {
  EXPECT_EQ(List(), 83);
  EXPECT_EQ(dos_.out, "");
  EXPECT_EQ(dos_.err, "Error -2 opening BACKUP.LFN\r\n");
}

TEST_F(ListingTest, TheNamedBackupFileIsListed) {
  Program().backupFileName = "D:\\KEEP\\OTHER.LFN";
  dos_.AddFile("D:\\KEEP\\OTHER.LFN", BackupFileWriter().Record("\\").bytes());
  EXPECT_EQ(List(), -1);
  EXPECT_EQ(dos_.out, "Listing of contents of D:\\KEEP\\OTHER.LFN\r\n\r\nDir: \\\r\n\r\n");
}

TEST_F(ListingTest, VerboseSummaryKeepsThePluralWords) {
  Program().options.verbose = true;
  Backup(BackupFileWriter().Record("\\", Group("My Letter.txt", kLetter)));
  List();
  EXPECT_EQ(Body(),
            "Dir: \\\r\n"
            "LETTER.TXT            1234  03-07-97  2:05p My Letter.txt\r\n"
            "\r\n"
            "Listed 1 files in 1 directories.\r\n");
}

TEST_F(ListingTest, CountsGroupsAndRecordsOfZeroEntries) {
  Program().options.verbose = true;
  Backup(BackupFileWriter()
             .Record("\\", Concat({Group("First file.txt", ShortEntry("FIRSTF~1.TXT")),
                                   Group("Second file.txt", ShortEntry("SECOND~1.TXT"))}))
             .Record("\\EMPTY\\")
             .Record("\\SUB\\", Group("Third file.txt", ShortEntry("THIRDF~1.TXT"))));
  List();
  const std::string body = Body();
  EXPECT_NE(body.find("Dir: \\EMPTY\\\r\nDir: \\SUB\\\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("\r\nListed 3 files in 3 directories.\r\n"), std::string::npos) << body;
  EXPECT_EQ(Program().currentPath, "\\SUB\\") << "CurrentPath is left at the last record";
}

TEST_F(ListingTest, AZeroPathLengthIsAnEmptyPathThatIsPassedOver) {
  Backup(BackupFileWriter()
             .Record("\\A\\")
             .RawRecord("", 1, {kLetter})
             .Record("\\B\\"));
  EXPECT_EQ(List(), -1);
  EXPECT_EQ(Body(), "Dir: \\A\\\r\nDir: \\B\\\r\n");
}

TEST_F(ListingTest, ADamagedRecordListsOnlyWhatLiesInsideIt) {
  // A group start claiming more slots than the record holds is passed
  // over; a broken group is listed with the entry that broke it, and its
  // long name is read from the N entries from its start, the short entry
  // among them: its bytes at the character offsets give "ETR X", then 00h.
  Backup(BackupFileWriter()
             .Record("\\CUT\\", {ShortEntry("A"), Slot(0x44, "never shown")})
             .Record("\\BROKEN\\", {Slot(0x43, "tail"), Slot(0x02, "middle part.."), kLetter}));
  List();
  EXPECT_EQ(Body(),
            "Dir: \\CUT\\\r\n"
            "Dir: \\BROKEN\\\r\n"
            "LETTER.TXT            1234  03-07-97  2:05p ETR X\r\n");
}

TEST_F(ListingTest, NothingPastARecordsEntriesIsRead) {
  // Group starts that claim more slots than follow them in the record: one
  // whose short entry would lie past the end (passed over) and one broken
  // inside the record whose long name would take two entries more.
  Backup(BackupFileWriter()
             .Record("\\ONE\\", {Slot(0x42, "cut off"), Slot(0x01, "here")})
             .Record("\\TWO\\", {Slot(0x45, "tail"), Slot(0x04, "x"), kLetter}));
  List();
  EXPECT_EQ(Body(),
            "Dir: \\ONE\\\r\n"
            "Dir: \\TWO\\\r\n"
            "LETTER.TXT            1234  03-07-97  2:05p ETR X\r\n");
  EXPECT_EQ(dos_.out.find("BEYOND"), std::string::npos);
  EXPECT_EQ(dos_.out.find("EOD X"), std::string::npos);
}

TEST_F(ListingTest, TheDebugLogShowsTheOpeningTheRootAndSkippedDirectories) {
  OpenDebugLog("");  // to standard output, between the report lines
  Program().skipList.insert("\\A\\");
  Backup(BackupFileWriter().Record("\\A\\"));
  List();
  EXPECT_NE(dos_.out.find("07 Mar 14:05:09 Opening BACKUP.LFN\r\n"), std::string::npos) << dos_.out;
  EXPECT_NE(dos_.out.find("07 Mar 14:05:09 Listing directories below \\\r\n"), std::string::npos);
  EXPECT_NE(dos_.out.find("07 Mar 14:05:09 Skipping directory\r\n"), std::string::npos);
}

// --- truncated and garbage files -----------------------------------------

TEST_F(ListingTest, AFileCutAnywhereListsTheRecordsBeforeTheCut) {
  struct Rec {
    std::string path;
    Entries entries;
    std::string lines;
  };
  const std::vector<Rec> records = {
      {"\\", Group("My Letter.txt", kLetter),
       "LETTER.TXT            1234  03-07-97  2:05p My Letter.txt\r\n"},
      {"\\DIR\\", {}, ""},
      {"\\DIR\\SUB\\", Group("A rather long name for a file.text", kLetter),
       "LETTER.TXT            1234  03-07-97  2:05p A rather long name for a file.text\r\n"},
  };
  BackupFileWriter file;
  for (const Rec& r : records) file.Record(r.path, r.entries);
  const size_t full = file.bytes().size();
  for (size_t cut = 0; cut <= full; ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ResetProgramValues(&dos_);
    UseDosTexts();
    Program().currentPath = "C:\\";
    Backup(file.CutTo(cut));
    ASSERT_EQ(List(), -1);
    // What the listing can see: a record whose path is whole shows its Dir
    // line; its groups only when its entries are whole too.
    std::string expected;
    size_t start = 0;
    for (const Rec& r : records) {
      if (start >= cut || start + 1 + r.path.size() > cut) break;
      expected += "Dir: " + r.path + "\r\n";
      const size_t end = start + 1 + r.path.size() + 2 + 32 * r.entries.size();
      if (end > cut) break;
      expected += r.lines;
      start = end;
    }
    EXPECT_EQ(Body(), expected);
    EXPECT_EQ(dos_.err, expected.empty() ? "No matching entries found.\r\n" : "");
    dos_.out.clear();
    dos_.err.clear();
  }
}

TEST_F(ListingTest, GarbageListsWhatItCanAndEnds) {
  std::mt19937 random(1996);
  for (size_t size : {1u, 2u, 3u, 4u, 31u, 300u, 2047u, 2048u, 2049u, 9000u, 70000u}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("size " + std::to_string(size) + " round " + std::to_string(round));
      std::vector<uint8_t> bytes(size);
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
      const bool rootRecord = (round == 1 || round == 2) && size >= 4;
      if (rootRecord) {  // a root record of random count, or of the largest count
        bytes[0] = 1;
        bytes[1] = '\\';
      }
      if (rootRecord && round == 2) bytes[2] = bytes[3] = 0xFF;
      ResetProgramValues(&dos_);
      UseDosTexts();
      Program().currentPath = "C:\\";
      Backup(bytes);
      EXPECT_EQ(List(), -1);
      if (rootRecord) {
        EXPECT_EQ(dos_.out.compare(kHeader.size(), 8, "Dir: \\\r\n"), 0) << dos_.out;
      }
      dos_.out.clear();
      dos_.err.clear();
    }
  }
}

// --- memory -----------------------------------------------------------------

class LowMemoryListingTest : public ListingTest {
 protected:
  // The program image, the stream's buffer, and 1 KB.
  LowMemoryListingTest() : ListingTest(4096 + 2048 + 1024) {}
};

TEST_F(LowMemoryListingTest, ARecordTooLargeToHoldIsReportedAndTheRunGoesOn) {
  Entries many;
  for (int i = 0; i < 50; ++i) many.push_back(ShortEntry("PLAIN"));
  Backup(BackupFileWriter()
             .Record("\\BIG\\", Concat({Group("My Letter.txt", kLetter), many}))
             .Record("\\SMALL\\", Group("My Letter.txt", kLetter)));
  EXPECT_EQ(List(), -1);
  EXPECT_EQ(Body(),
            "Dir: \\BIG\\\r\n"
            "Dir: \\SMALL\\\r\n"
            "LETTER.TXT            1234  03-07-97  2:05p My Letter.txt\r\n");
  EXPECT_EQ(dos_.err, "Low memory!  Unable to process \\BIG\\\r\n");
  EXPECT_EQ(Program().counters.skipped, 1);
  EXPECT_EQ(Program().counters.directories, 2);
  EXPECT_EQ(Program().counters.files, 1);
}

class NoMemoryListingTest : public ListingTest {
 protected:
  // Room for the stream's buffer and hardly anything else.
  NoMemoryListingTest() : ListingTest(4096 + 2048 + 16) {}
};

TEST_F(NoMemoryListingTest, NoRoomEvenForTheImageRecord) {
  Backup(BackupFileWriter().Record("\\").Record("\\A\\", Group("My Letter.txt", kLetter)));
  EXPECT_EQ(List(), -1);
  EXPECT_EQ(Body(), "Dir: \\\r\nDir: \\A\\\r\n");
  EXPECT_EQ(dos_.err, "Low memory!  Unable to process \\\r\nLow memory!  Unable to process \\A\\\r\n");
  EXPECT_EQ(Program().counters.skipped, 2);
}

}  // namespace
}  // namespace nk
