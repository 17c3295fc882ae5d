// SPDX-License-Identifier: GPL-3.0-or-later
// The order of a whole run as the driver keeps it: banner, log lines, the
// starting directory check, the multitasking warning, the drive lock, the
// exit codes, and FinishRun at every end.
//
// The runs here use a listing of an empty backup file: it needs no volume,
// and whatever the listing prints, it ends normally.
#include "app/driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/debug_log.h"
#include "support/fatal_exit.h"
#include "fake_dos.h"
#include "support/program_values.h"
#include "support/run_end.h"

namespace nk {
namespace {

using test::FakeDos;
using test::EndCodeOf;
using test::RunEnded;

// The banner goes to standard output, so tests that expect an exact text on standard error need
// not allow for it.
const char* const kBanner =
    "NAMEKEEP 1.5 for Linux\r\n"
    " Backs up/restores Win95 long filenames in DOS\r\n"
    "\r\n";

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length is checked first because the unsigned subtraction would wrap around for a text
  // shorter than the tail, and compare would then throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The log's lines without their time stamps.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    // A last piece without CR LF runs to the end of the text. Moving on by two afterwards passes
    // the size, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // A stamp such as "07 Mar 14:05:09 " has 16 characters: 6 for the date, 8 for the time and 2
    // blanks. A shorter line cannot hold one and is kept whole.
    lines.push_back(line.size() >= 16 ? line.substr(16) : line);
    at = end + 2;
  }
  return lines;
}

// The empty backup file in the root serves the listings, and C:\DOS is a starting directory that
// exists. Run sends a command line through the entire program and returns its exit code, so the
// tests judge a run by the fake's channels, files and recorded calls.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramValues(&fake);
    fake.AddFile("C:\\BACKUP.LFN");
    fake.directories.insert("C:\\DOS");
  }
  int Run(const std::string& tail) {
    fake.commandTail = tail;
    return EndCodeOf([] { RunProgram(); });
  }
  std::vector<std::string> LogLines() {
    auto it = fake.files.find("C:\\RUN.LOG");
    if (it == fake.files.end()) return {};
    return Lines(std::string(it->second.data.begin(), it->second.data.end()));
  }
  std::vector<std::string> LockCalls() const {
    std::vector<std::string> calls;
    // Both searches accept a match only at position 0, so they test for a prefix. An "unlock" call
    // does not begin with "lock" and needs its own test.
    for (const std::string& c : fake.calls)
      if (c.rfind("lock ", 0) == 0 || c.rfind("unlock ", 0) == 0) calls.push_back(c);
    return calls;
  }
  FakeDos fake;
};

TEST_F(DriverTest, ANormalRunPrintsTheBannerFirstAndEndsWithZero) {
  EXPECT_EQ(Run("/l"), 0);
  EXPECT_EQ(fake.out.rfind(kBanner, 0), 0u) << fake.out;
  EXPECT_EQ(fake.calls.back(), "terminate 0");
}

TEST_F(DriverTest, TheLogRecordsTheRunFromItsStartToItsEnd) {
  // The log is opened while the command line is parsed, so its opening line comes before the
  // program's name and the DOS version. The note on standard output about where the log was
  // written is not in the log, whose last line is the exit code.
  EXPECT_EQ(Run("C:\\DOS /l /d RUN.LOG"), 0);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Debugging started");
  EXPECT_EQ(lines[1], "NAMEKEEP 1.5");
  EXPECT_EQ(lines[2], "Dos version is 070A");
  EXPECT_EQ(lines[3], "Locking drive C");
  EXPECT_EQ(lines.back(), "Finishing with exit code 0");
  EXPECT_TRUE(EndsWith(fake.out, "Wrote log to C:\\RUN.LOG.\r\n")) << fake.out;
}

TEST_F(DriverTest, TheDosVersionIsLoggedAsOneHexWord) {
  // The major number fills the high byte and the minor number the low byte: 6 is 06h and 22 is
  // 16h, which gives 0616. In the same way the 070A of the test above is version 7.10.
  fake.version = DosVersion{6, 22};
  Run("/l /d RUN.LOG");
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Dos version is 0616");
}

TEST_F(DriverTest, ALogOnStandardOutputEndsWithWroteLogToAPeriod) {
  EXPECT_EQ(Run("/l /d"), 0);
  EXPECT_NE(fake.out.find("Debugging started\r\n"), std::string::npos);
  EXPECT_NE(fake.out.find("Finishing with exit code 0\r\n"), std::string::npos);
  // The name of a log on standard output is empty, so nothing stands between "to" and the period.
  EXPECT_TRUE(EndsWith(fake.out, "Wrote log to .\r\n")) << fake.out;
}

TEST_F(DriverTest, AFailingCloseOfTheLogIsReportedAndKeepsTheExitCode) {
  // The exit line is written before the close is tried, so it is in the log although the close
  // fails. The failure replaces the "Wrote log to" note but does not change the exit code.
  fake.failingCloses.insert("C:\\RUN.LOG");
  EXPECT_EQ(Run("/l /d RUN.LOG"), 0);
  EXPECT_TRUE(EndsWith(fake.err, "Error closing debug file\r\n")) << fake.err;
  EXPECT_EQ(fake.out.find("Wrote log to"), std::string::npos);
  EXPECT_EQ(LogLines().back(), "Finishing with exit code 0");
}

TEST_F(DriverTest, AMissingStartingDirectoryIsNamedAsExpandedAndEndsWith99) {
  EXPECT_EQ(Run("C:\\NOSUCH /d RUN.LOG"), 99);
  EXPECT_EQ(fake.err, "Starting directory C:\\NOSUCH\\ not found!\r\n");
  // The directory is checked before the lock is taken, so a refused start makes no lock call at
  // all.
  EXPECT_TRUE(LockCalls().empty());
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Starting directory C:\\NOSUCH\\ not found!");
  EXPECT_EQ(lines.back(), "Finishing with exit code 99");
}

TEST_F(DriverTest, AStartingDirectoryThatIsAFileIsRefused) {
  // The path exists, but as a file, and that is not enough. The message shows the name upper-cased
  // and with the closing backslash that every starting directory gets.
  fake.AddFile("C:\\AUTOEXEC.BAT");
  EXPECT_EQ(Run("c:\\autoexec.bat"), 99);
  EXPECT_EQ(fake.err, "Starting directory C:\\AUTOEXEC.BAT\\ not found!\r\n");
}

// DOS may canonicalize a directory into a network name.
class NetworkFake : public FakeDos {
 public:
  // Whatever path is asked for, the answer is a share name without a drive letter, and the call
  // itself succeeds. The refusal must therefore come from the form of the result.
  bool CanonicalPath(const std::string&, std::string& result, uint16_t&) override {
    result = "\\\\SERVER\\SHARE\\";
    return true;
  }
};

// This is a plain TEST because the fixture has an ordinary FakeDos as its member, while here the
// program values must point to the derived one.
TEST(DriverNetworkTest, ANetworkNameIsRefusedAsAStartingDirectory) {
  NetworkFake fake;
  ResetProgramValues(&fake);
  fake.commandTail = "N:\\";
  EXPECT_EQ(EndCodeOf([] { RunProgram(); }), 99);
  EXPECT_EQ(fake.err, "Starting directory \\\\SERVER\\SHARE\\ not found!\r\n");
}

TEST_F(DriverTest, ACommandLineErrorEndsWith99AfterTheBanner) {
  EXPECT_EQ(Run(""), 99);
  // The banner is printed before the command line is parsed, so it appears even when the parse is
  // refused.
  EXPECT_EQ(fake.out, kBanner);
  EXPECT_EQ(fake.err.rfind("Syntax:  \r\n", 0), 0u);
}

// --- the multitasking warning ----------------------------------------------

struct WarningCase {
  uint16_t dos7Answer;
  uint16_t windowsAnswer;  // AL the major version, AH the minor
  bool warned;
};

TEST_F(DriverTest, TheWarningNeedsWindowsWithoutTheDos7Kernel) {
  // The major version is in the low byte and the minor in the high byte: 0x0A03 is major 3 and
  // minor 10, thus 3.10. A low byte of 00h or 80h means that no Windows is running. A dos7Answer
  // of 0 stands for the DOS 7 kernel being there, 1 for its absence.
  const std::vector<WarningCase> cases = {
      {1, 0x0004, true},   // Windows 4.00, no DOS 7 kernel
      {1, 0x0A03, true},   // Windows 3.10 counts as well
      {1, 0x0000, false},  // no Windows
      {1, 0x0080, false},  // no Windows
      {0, 0x0004, false},  // the DOS 7 kernel locks the drive
  };
  for (const WarningCase& c : cases) {
    ResetProgramValues(&fake);
    fake.err.clear();
    fake.dos7Answer = c.dos7Answer;
    fake.windowsAnswer = c.windowsAnswer;
    // Rows that warn also ask whether to continue, and this answer lets them go on. In the other
    // rows it is not needed.
    fake.inputLines = {"y"};
    Run("/l");
    EXPECT_EQ(fake.err.find("Warning:  Running in a multitasking environment") != std::string::npos, c.warned)
        << std::hex << c.dos7Answer << " " << c.windowsAnswer;
  }
}

TEST_F(DriverTest, DecliningToContinueEndsWith88WithoutAMessage) {
  fake.dos7Answer = 1;
  fake.inputLines = {""};  // the default: no
  EXPECT_EQ(Run("/l /d RUN.LOG"), 88);
  // The text ends right after the hint, without a line end, because a declined question ends the
  // run at once. Only "Continue?" is logged as the query, since the warning before it is not part
  // of the question.
  EXPECT_EQ(fake.err,
            "Warning:  Running in a multitasking environment may give unreliable\r\n"
            "results. Continue? (y/N)");
  EXPECT_TRUE(LockCalls().empty());
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Query:    Continue?");
  EXPECT_EQ(lines[lines.size() - 2], "Response: ");
  EXPECT_EQ(lines.back(), "Finishing with exit code 88");
}

TEST_F(DriverTest, ContinuingEndsTheQuestionsLineAndWarnsThatNoLockIsHeld) {
  fake.dos7Answer = 1;
  fake.inputLines = {"yes"};
  EXPECT_EQ(Run("/l"), 0);
  // The line end after the hint belongs to the path that continues; without it the lock warning
  // would stand on the question's line. That warning follows because no lock can be taken without
  // the DOS 7 kernel.
  EXPECT_EQ(fake.err.rfind(
                "Warning:  Running in a multitasking environment may give unreliable\r\n"
                "results. Continue? (y/N)\r\n"
                "Warning:  unable to lock drive C:\r\n",
                0),
            0u)
      << fake.err;
  EXPECT_TRUE(LockCalls().empty());  // no lock service without the DOS 7 kernel
}

// --- the drive lock ---------------------------------------------------------

struct LockRunCase {
  const char* what;
  // One answer is used up per lock call, and calls beyond the end of the list are granted, so an
  // empty list grants everything.
  std::vector<bool> answers;
  std::vector<std::string> calls;
  bool warned;
};

TEST_F(DriverTest, EveryRunLocksTheStartDriveAndReleasesItAtTheEnd) {
  // The calls read drive, level, permissions, with drive 3 for C. Level 0 is tried first with
  // permissions 0. If it is refused, the run climbs through levels 1 and 2 with permissions 1.
  // After a full climb two unlock calls are needed, one for each level, while level 0 takes a
  // single one.
  const std::vector<LockRunCase> cases = {
      {"level 0 granted", {}, {"lock 3 0 0", "unlock 3"}, false},
      {"level 0 refused", {false}, {"lock 3 0 0", "lock 3 1 1", "lock 3 2 1", "unlock 3", "unlock 3"}, false},
      {"level 0 and level 1 refused", {false, false}, {"lock 3 0 0", "lock 3 1 1"}, true},
      {"level 0 and level 2 refused", {false, true, false}, {"lock 3 0 0", "lock 3 1 1", "lock 3 2 1"}, true},
  };
  for (const LockRunCase& c : cases) {
    ResetProgramValues(&fake);
    // The recorded calls are compared as a complete list, so those of the previous row must go.
    fake.calls.clear();
    fake.err.clear();
    fake.lockAnswers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(Run("/l"), 0) << c.what;
    EXPECT_EQ(LockCalls(), c.calls) << c.what;
    EXPECT_EQ(fake.err.find("Warning:  unable to lock drive C:\r\n") != std::string::npos, c.warned) << c.what;
    EXPECT_EQ(Program().lockLevel, -1) << c.what;
  }
}

TEST_F(DriverTest, TheLockIsTakenOnTheDriveOfTheStartingDirectory) {
  // The drive number counts from A as 1, so E is 5. The letter was typed in lower case but is
  // stored in upper case.
  fake.directories.insert("E:\\DATA");
  EXPECT_EQ(Run("e:\\data /l"), 0);
  EXPECT_EQ(LockCalls(), (std::vector<std::string>{"lock 5 0 0", "unlock 5"}));
  EXPECT_EQ(Program().startDrive, 'E');
}

TEST_F(DriverTest, AFatalEndReleasesTheLockBeforeTheLastLogLine) {
  OpenDebugLog("RUN.LOG");
  Program().exitProcedure = FinishRun;
  // The state of a run that holds level 2 is set up by hand. The kernel flag matters: without it
  // SetLockLevel makes no call, and the two unlock calls expected below would not happen.
  Program().dos7Kernel = true;
  Program().startDrive = 'C';
  Program().lockLevel = 2;
  EXPECT_EQ(EndCodeOf([] { FatalExit(96, "Write error 0300 on \\DOS\\"); }), 96);
  EXPECT_EQ(LockCalls(), (std::vector<std::string>{"unlock 3", "unlock 3"}));
  EXPECT_EQ(Program().lockLevel, -1);
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(lines[lines.size() - 2], "Write error 0300 on \\DOS\\");
  EXPECT_EQ(lines.back(), "Finishing with exit code 96");
}

// --- skipped directories ----------------------------------------------------

TEST_F(DriverTest, DirectoriesSkippedForLowMemoryEndWith81) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {1, "Skipped 1 directory because of low memory!\r\n"},
      {3, "Skipped 3 directories because of low memory!\r\n"},
  };
  for (const auto& [skipped, line] : cases) {
    ResetProgramValues(&fake);
    fake.err.clear();
    // The count is set before the run starts, and the listing neither resets nor raises it. It
    // therefore reaches the end of the run, where it selects the singular or plural wording and
    // turns exit code 0 into 81.
    Program().counters.skipped = skipped;  // as the mode run leaves it
    EXPECT_EQ(Run("/l"), 81);
    EXPECT_TRUE(EndsWith(fake.err, line)) << fake.err;
  }
}

// --- FinishRun --------------------------------------------------------------

TEST_F(DriverTest, ARunTimeFaultIsTheLogsLastLine) {
  // After a run-time fault the "Runtime error" line takes the place of the usual "Finishing with
  // exit code" line. The location is split into two hex words, so 0x0002'0005 is shown as
  // 0002:0005.
  OpenDebugLog("RUN.LOG");
  Program().exitProcedure = FinishRun;
  EXPECT_EQ(EndCodeOf([] { RunTimeFault(101, 0x0002'0005); }), 101);
  EXPECT_EQ(LogLines().back(), "Runtime error 101 at 0002:0005");
  EXPECT_EQ(fake.out, "Wrote log to C:\\RUN.LOG.\r\n");
}

TEST_F(DriverTest, AFailedWriteToStandardErrorEndsTheRunAsAFault) {
  fake.dos7Answer = 1;  // the warning goes to standard error
  // No answer is supplied because the run already ends at the warning, before the question is
  // asked. Standard output still works, so the note about the log appears there.
  fake.stderrFails = true;
  EXPECT_EQ(Run("/l /d RUN.LOG"), 101);
  EXPECT_EQ(LogLines().back(), "Runtime error 101 at 0002:0005");
  EXPECT_TRUE(EndsWith(fake.out, "Wrote log to C:\\RUN.LOG.\r\n"));
}

TEST_F(DriverTest, AFailedBannerEndsTheRunAtOnce) {
  fake.stdoutFails = true;
  EXPECT_EQ(Run("/l /d RUN.LOG"), 101);
  // The banner is written before the command line is read, so the log named there has not been
  // created when the write fails.
  EXPECT_EQ(fake.files.count("C:\\RUN.LOG"), 0u);
  EXPECT_EQ(fake.err, "");
}

// The first failure ends the run with 86, which starts FinishRun. Its own log line fails the same
// way and prints the message again. This second failure does not start FinishRun anew, so there
// are two messages and one terminate call.
TEST_F(DriverTest, AFailedLogLineInFinishRunIsReportedTwiceAndEndsWith86) {
  OpenDebugLog("");
  Program().exitProcedure = FinishRun;
  fake.stdoutFails = true;
  EXPECT_EQ(EndCodeOf([] { LogLine("lost"); }), 86);
  EXPECT_EQ(fake.err,
            "Error 5 writing message to debug file!\r\n"
            "Error 5 writing message to debug file!\r\n");
  EXPECT_EQ(fake.CallsStartingWith("terminate"), std::vector<std::string>{"terminate 86"});
}

TEST_F(DriverTest, AnEndWhileTheLogIsSuspendedCannotCloseIt) {
  OpenDebugLog("RUN.LOG");
  Program().exitProcedure = FinishRun;
  // FinishRun meets a log that is on but has no open file. Its exit line is dropped like any line
  // during a suspension, and the close fails and is reported, yet the exit code stays 97.
  SuspendLog();
  EXPECT_EQ(EndCodeOf([] { EndRun(97); }), 97);
  EXPECT_EQ(fake.err, "Error closing debug file\r\n");
  EXPECT_EQ(LogLines().back(), "Temp close of debug file...");
}

// With neither a log nor a lock there is nothing to finish, but the exit procedure still counts as
// done afterwards.
TEST_F(DriverTest, WithoutALogFinishRunPrintsNothing) {
  Program().exitProcedure = FinishRun;
  EXPECT_EQ(EndCodeOf([] { EndRun(87); }), 87);
  EXPECT_EQ(fake.out + fake.err, "");
  EXPECT_TRUE(Program().exitProcedureDone);
}

}  // namespace
}  // namespace nk
