// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs of the namekeep binary on the host platform, against images
// made by mkfs.fat and mtools: what the user sees of the driver, the command
// line, the channels, the debug log and the drive lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fat_tools.h"

namespace nk {
namespace {

using test::CommandResult;
using test::Describe;
using test::RunNamekeep;
using test::TempDir;

// Runs the built program as a child process and checks what it leaves behind: the exit code,
// standard output and standard error compared apart, and the log file read back from the host. The
// fixture makes a floppy image and a working directory for each test, and its Run puts the image
// option in front of the test's own arguments. One test goes through the shell instead, to
// redirect the output, and another holds a lock on the image while the program runs.
const char* const kBanner =
    "NAMEKEEP 1.5 for Linux\n"
    " Backs up/restores Win95 long filenames in DOS\n"
    "\n";

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test comes first because the subtraction would wrap round for a tail longer than s.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A floppy with the directory \DOS, an empty backup file beside it, and the
// working directory of the run.
class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.File("floppy.img");
    ASSERT_TRUE(test::MakeFloppy(image));
    ASSERT_TRUE(test::Mmd(image, "/DOS"));
    test::WriteHostFile(dir.File("BACKUP.LFN"), "");
  }
  CommandResult Run(std::vector<std::string> args, const std::string& input = "") {
    // The image goes in front, so Run({}) still names a disk and lacks only the starting
    // directory.
    args.insert(args.begin(), {"-i", image});
    return RunNamekeep(args, dir.path(), input);
  }
  TempDir dir;
  std::string image;
};

TEST_F(ProgramRunTest, NoDirectoryShowsTheUsageAndEndsWith99) {
  const CommandResult run = Run({});
  EXPECT_EQ(run.exitCode, 99) << Describe(run);
  EXPECT_EQ(run.out, kBanner);
  EXPECT_EQ(run.err, UsageText() + "\n");
}

TEST_F(ProgramRunTest, ASecondDirectoryIsAnUnrecognizedOption) {
  const CommandResult run = Run({"C:\\", "C:\\DOS"});
  EXPECT_EQ(run.exitCode, 99) << Describe(run);
  EXPECT_EQ(run.err, "Unrecognized option \"C:\\DOS\"\n" + UsageText() + "\n");
}

TEST_F(ProgramRunTest, AMissingStartingDirectoryEndsWith99) {
  const CommandResult run = Run({"c:\\nosuch", "/l"});
  EXPECT_EQ(run.exitCode, 99) << Describe(run);
  EXPECT_EQ(run.out, kBanner);
  // The argument was typed as c:\nosuch; the message shows it in capitals and closed with a
  // backslash.
  EXPECT_EQ(run.err, "Starting directory C:\\NOSUCH\\ not found!\n");
}

TEST_F(ProgramRunTest, TheLogRecordsTheRunWithStampsAndDosLineEnds) {
  const CommandResult run = Run({"c:\\dos", "/l", "/d", "run.log"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_TRUE(EndsWith(run.out, "Wrote log to H:\\RUN.LOG.\n")) << run.out;
  const std::string log = test::ReadHostFile(dir.File("run.log"));
  // The message part excludes CR and LF, so a bare line feed anywhere in the log makes the match
  // fail.
  const std::regex line("(\\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d\\d:\\d\\d:\\d\\d [^\r\n]*\r\n)+");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
  std::vector<std::string> messages;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find("\r\n", at);
    // The stamp takes 16 characters: 6 for day and month, a blank, 8 for the time and a blank.
    messages.push_back(log.substr(at + 16, end - at - 16));
    at = end + 2;
  }
  // Four opening messages and the closing one are indexed below, so a shorter log has to stop the
  // test here.
  ASSERT_GE(messages.size(), 5u) << log;
  EXPECT_EQ(messages[0], "Debugging started");
  EXPECT_EQ(messages[1], "NAMEKEEP 1.5");
  EXPECT_EQ(messages[2], "Dos version is 070A");
  EXPECT_EQ(messages[3], "Locking drive C");
  EXPECT_EQ(messages.back(), "Finishing with exit code 0");
}

TEST_F(ProgramRunTest, ALogOnStandardOutputEndsWithWroteLogToAPeriod) {
  const CommandResult run = Run({"/l", "/d"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  // On standard output the log lines end with a plain LF; the leading blank is the one that closes
  // the stamp.
  EXPECT_NE(run.out.find(" Finishing with exit code 0\n"), std::string::npos) << run.out;
  EXPECT_TRUE(EndsWith(run.out, "Wrote log to .\n")) << run.out;
}

TEST_F(ProgramRunTest, ALogThatCannotBeCreatedEndsWith86) {
  const CommandResult run = Run({"/l", "/d", "nosuch\\run.log"});
  EXPECT_EQ(run.exitCode, 86) << Describe(run);
  EXPECT_EQ(run.err, "Error 0003 opening debug file nosuch\\run.log\n");
}

TEST_F(ProgramRunTest, AFullStandardOutputIsRunTimeFault101) {
  // After -c and the script, sh takes the binary as $0 and the image as $1. Writes to /dev/full
  // fail for lack of space, and sh hands on the program's exit code.
  const CommandResult run = test::RunCommand(
      {"sh", "-c", std::string("\"$0\" -i \"$1\" /l >/dev/full"), NAMEKEEP_BINARY, image},
      {.input = "", .workDir = dir.path(), .env = {"LC_ALL=C"}, .unset = {}});
  EXPECT_EQ(run.exitCode, 101) << Describe(run);
}

// Another process holding the image: an exclusive hold refuses every level,
// a shared one refuses only the exclusive level 0, so the run climbs the
// shared ladder instead.
struct HeldCase {
  const char* what;
  int operation;
  bool warned;
};

TEST_F(ProgramRunTest, TheDriveLockGivesWayToAnotherHolderOfTheImage) {
  const std::vector<HeldCase> cases = {
      {"exclusive holder", LOCK_EX, true},
      {"shared holder", LOCK_SH, false},
  };
  for (const HeldCase& c : cases) {
    const int fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to this open of the file, so the program's own open of the image
    // conflicts with it. LOCK_NB makes a refused lock fail the test instead of hanging it.
    ASSERT_EQ(::flock(fd, c.operation | LOCK_NB), 0);
    const CommandResult run = Run({"C:\\", "/l", "/d", "run.log"});
    ::close(fd);
    EXPECT_EQ(run.exitCode, 0) << c.what << "\n" << Describe(run);
    EXPECT_EQ(run.err.find("Warning:  unable to lock drive C:\n") != std::string::npos, c.warned)
        << c.what << "\n" << Describe(run);
    // The second case needs a log begun afresh: the warning from the exclusive case, if still
    // there, would be found again.
    const std::string log = test::ReadHostFile(dir.File("run.log"));
    EXPECT_EQ(log.find("Warning:  unable to lock drive C:\r\n") != std::string::npos, c.warned) << c.what;
  }
}

TEST_F(ProgramRunTest, AFreeImageIsLockedWithoutAWarning) {
  const CommandResult run = Run({"C:\\DOS", "/l"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.err.find("unable to lock"), std::string::npos) << Describe(run);
}

}  // namespace
}  // namespace nk
