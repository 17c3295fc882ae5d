// SPDX-License-Identifier: GPL-3.0-or-later
// The backup run of the real binary as a user at a Linux terminal meets it,
// on a floppy made by mkfs.fat and filled by mtools: every line on its own
// channel and in its order, the debug log, the question about an existing
// backup file, the ends of the run with their exit codes, and long names
// whose bytes would be control sequences of the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "backup_file_writer.h"
#include "fat_tools.h"

namespace nk::test {
namespace {

const std::string kBannerRest = " Backs up/restores Win95 long filenames in DOS\n\n";

// Messages of a log file without their time stamps ("07 Mar 14:05:09 ").
// A line whose stamp has not that form is kept whole, so that it shows.
std::vector<std::string> LogMessages(const std::string& log) {
  static const std::regex stamp("^[0-9]{2} [A-Z][a-z]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  std::vector<std::string> messages;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    messages.push_back(std::regex_search(line, stamp) ? line.substr(16) : "no stamp: " + line);
    at = end + 2;
  }
  return messages;
}

// The floppy of a small Windows 95 tree:
//   \                MYDOCU~1 "My Documents", DOS, README.TXT
//   \MYDOCU~1\       LETTER~1 "Letters 1996", LETTER~1.DOC "Letter to Anna.doc"
//   \MYDOCU~1\LETTER~1\, \DOS\   nothing
class ConformanceBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.File("win95.img");
    ASSERT_TRUE(MakeFloppy(image));
    ASSERT_TRUE(Mmd(image, "/My Documents"));
    ASSERT_TRUE(Mmd(image, "/My Documents/Letters 1996"));
    ASSERT_TRUE(Mmd(image, "/DOS"));
    ASSERT_TRUE(PutFile(image, dir.path(), "/My Documents/Letter to Anna.doc", "Dear Anna"));
    ASSERT_TRUE(PutFile(image, dir.path(), "/README.TXT", "plain"));
    work = dir.File("work");
    std::filesystem::create_directories(work);
  }

  CommandResult Run(const std::vector<std::string>& dosArgs, const std::string& input = "") {
    std::vector<std::string> args = {"-i", image};
    args.insert(args.end(), dosArgs.begin(), dosArgs.end());
    return RunNamekeep(args, work, input);
  }

  // Standard output after the banner's first line, which must name the
  // program.
  static std::string Report(const CommandResult& run) {
    const size_t end = run.out.find('\n');
    if (run.out.rfind("NAMEKEEP 1.5", 0) != 0 || end == std::string::npos) return "no banner: " + run.out;
    return run.out.substr(end + 1);
  }

  std::string Backup() const { return ReadHostFile(work + "/BACKUP.LFN"); }

  TempDir dir;
  std::string image;
  std::string work;
};

TEST_F(ConformanceBackupTest, VerboseBackupShowsEveryLineOnItsChannelAndLogsEveryStep) {
  const CommandResult run = Run({"C:", "/v", "/d", "RUN.LOG"});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.err, "") << "no dots with /v, no messages";

  static const std::regex used("\nUsed ([0-9]+)K; restore will require about ([0-9]+)K in DOS session\\.\n");
  std::smatch numbers;
  const std::string report = Report(run);
  ASSERT_TRUE(std::regex_search(report, numbers, used)) << report;
  EXPECT_LE(std::stoi(numbers[1]), std::stoi(numbers[2]));
  EXPECT_EQ(report, kBannerRest +
                        "Dir:  C:\\\n"
                        "  MYDOCU~1     My Documents\n"
                        "Dir:  C:\\MYDOCU~1\\\n"
                        "  LETTER~1     Letters 1996\n"
                        "  LETTER~1 DOC Letter to Anna.doc\n"
                        "Dir:  C:\\MYDOCU~1\\LETTER~1\\\n"
                        "Dir:  C:\\DOS\\\n"
                        "\n"
                        "Used " + numbers[1].str() + "K; restore will require about " + numbers[2].str() +
                        "K in DOS session.\n"
                        "\n"
                        "Saved 3 long filename records from 4 directories to BACKUP.LFN.\n"
                        "Wrote log to H:\\RUN.LOG.\n");

  std::vector<std::string> log = LogMessages(ReadHostFile(work + "/RUN.LOG"));
  // The first clusters depend on where mtools put the directories.
  static const std::regex cluster(" from cluster [0-9]+$");
  for (std::string& line : log) line = std::regex_replace(line, cluster, " from cluster N");
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Debugging started",
                     "NAMEKEEP 1.5",
                     "Dos version is 070A",
                     "Locking drive C",
                     "Opening BACKUP.LFN",
                     "Initializing drive C:",
                     "Finding first directory",
                     "Backing up \\ from cluster N",
                     "Saving 2 directory entries from 1 files",
                     "Saving My Documents",
                     "Doing subdirectories...",
                     "Backing up \\MYDOCU~1\\ from cluster N",
                     "Saving 5 directory entries from 2 files",
                     "Saving Letters 1996",
                     "Saving Letter to Anna.doc",
                     "Doing subdirectories...",
                     "Backing up \\MYDOCU~1\\LETTER~1\\ from cluster N",
                     "Saving 0 directory entries from 0 files",
                     "Doing subdirectories...",
                     "...done subdirectories",
                     "...done subdirectories",
                     "Backing up \\DOS\\ from cluster N",
                     "Saving 0 directory entries from 0 files",
                     "Doing subdirectories...",
                     "...done subdirectories",
                     "...done subdirectories",
                     "Finishing with exit code 0",
                 }));
}

TEST_F(ConformanceBackupTest, AnExistingBackupFileIsOverwrittenOnlyWhenTheUserSaysSo) {
  struct Case {
    const char* label;
    std::vector<std::string> extra;
    std::string input;
    int exitCode;
    std::string err;
  };
  const std::string exists = "Backup file BACKUP.LFN already exists. ";
  const Case cases[] = {
      {"no", {}, "n\n", 87, exists + "Overwrite? (y/N)"},
      {"end of input", {}, "", 87, exists + "Overwrite? (y/N)"},
      {"blank before yes", {}, " y\n", 87, exists + "Overwrite? (y/N)"},
      {"yes", {}, "YES\n", 0, exists + "Overwrite? (y/N)\n"},
      {"forced", {"/force"}, "", 0, exists + "Will overwrite it (/force).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteHostFile(work + "/BACKUP.LFN", "old backup");
    std::vector<std::string> args = {"C:"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CommandResult run = Run(args, c.input);
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
    EXPECT_EQ(run.err, c.err);
    if (c.exitCode == 87) {
      EXPECT_EQ(Backup(), "old backup");
      EXPECT_EQ(Report(run), kBannerRest) << "no summary after a declined question";
    } else {
      EXPECT_NE(Backup(), "old backup");
      EXPECT_EQ(Report(run), kBannerRest + "\nSaved 3 long filename records from 4 directories to BACKUP.LFN.\n");
    }
  }
}

TEST_F(ConformanceBackupTest, EveryEndOfARefusedBackupHasItsMessageAndExitCode) {
  // A copy of the floppy cut inside the data area: the root and the FAT are
  // whole, the clusters of the directories are gone.
  const std::string cut = dir.File("cut.img");
  WriteHostFile(cut, ReadHostFile(image).substr(0, 33 * 512));
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {"a directory that cannot be read", {"-i", cut, "C:"}, 97, "Error 4408 reading directory \\MYDOCU~1\\\n"},
      {"a drive that is no FAT drive", {"H:"}, 98, "Error 8002 initializing drive H:\n"},
      {"a backup file that cannot be created",
       {"-i", image, "C:", "/f", "NOSUCH\\B"},
       83,
       "Unable to open NOSUCH\\B.LFN for backup\n"},
      {"a log that cannot be created",
       {"-i", image, "C:", "/d", "NOSUCH\\RUN.LOG"},
       86,
       "Error 0003 opening debug file NOSUCH\\RUN.LOG\n"},
      {"a starting directory that does not exist",
       {"-i", image, "C:\\NOSUCH"},
       99,
       "Starting directory C:\\NOSUCH\\ not found!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(work + "/BACKUP.LFN");
    const CommandResult run = RunNamekeep(c.args, work);
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Report(run), kBannerRest) << "no summary after a fatal end";
  }
}

// A long name is text from a disk or a backup file that may come from
// anywhere: under a UTF-8 locale an escape byte in it shows as the arrow a
// DOS screen shows, and never reaches the terminal as a control sequence.
TEST_F(ConformanceBackupTest, AnEscapeByteInALongNameReachesNoTerminal) {
  const RawEntry file = ShortEntry("EVIL.TXT", {.size = 1, .date = PackDate(1997, 3, 7)});
  WriteHostFile(work + "/BACKUP.LFN",
                BackupFileWriter().Record("\\", Group("Evil\x1B]2;owned\x07.txt", file)).AsString());
  const CommandResult run = RunNamekeep({"--country", "44", "/l"}, work, "", {"LC_ALL=C.UTF-8"});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.out.find('\x1B'), std::string::npos) << run.out;
  const std::string line = "EVIL.TXT" + std::string(17, ' ') + "1  07/03/97  0:00 Evil←]2;owned\a.txt\n";
  EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
}

}  // namespace
}  // namespace nk::test
