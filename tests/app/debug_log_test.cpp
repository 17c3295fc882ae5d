// SPDX-License-Identifier: GPL-3.0-or-later
// The debug log: its time-stamped CR LF lines, the helpers that log, warn and
// end the run, and the close and reopen around a directory rewrite.
#include "support/debug_log.h"
#include "support/fatal_exit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/driver.h"
#include "fake_dos.h"
#include "support/case_table.h"
#include "support/program_values.h"

namespace nk {
namespace {

using test::FakeDos;
using test::EndCodeOf;
using test::RunEnded;

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramValues(&fake);
    InitCaseTable();
  }
  std::string FileText(const std::string& name) {
    auto it = fake.files.find(name);
    return it == fake.files.end() ? std::string() : std::string(it->second.data.begin(), it->second.data.end());
  }
  std::string LogText() { return FileText("C:\\RUN.LOG"); }
  FakeDos fake;
};

TEST_F(DebugLogTest, LinesCarryADateAndTimeStampAndEndWithCrLf) {
  OpenDebugLog("RUN.LOG");
  // The clock moves after the log is open, so the first line keeps the old stamp and the second
  // gets the new one. Day, hour, minute and second are padded to two digits; the year and the last
  // field of each value do not appear in the stamp.
  fake.today = DosDate{1998, 12, 31, 4};
  fake.now = DosTime{9, 7, 3, 99};
  LogLine("Locking drive C");
  EXPECT_EQ(LogText(),
            "07 Mar 14:05:09 Debugging started\r\n"
            "31 Dec 09:07:03 Locking drive C\r\n");
}

TEST_F(DebugLogTest, StampsFollowTheTimeSeparatorInForce) {
  OpenDebugLog("RUN.LOG");
  // The separator changes while the log is open and the very next line uses it, so it is looked up
  // for each line and not fixed at opening.
  Program().timeSeparator = '.';
  LogLine("after a listing");
  EXPECT_NE(LogText().find("07 Mar 14.05.09 after a listing\r\n"), std::string::npos);
}

TEST_F(DebugLogTest, OpeningTruncatesAnOldLogAndKeepsTheFullName) {
  fake.currentDirs['C'] = "WORK";
  // The old content must be gone after the opening, not followed by the new line. The name is
  // typed in lower case and without a directory, so the check of the stored name covers both the
  // current directory and the upper-casing.
  fake.AddFile("C:\\WORK\\RUN.LOG", {'o', 'l', 'd'});
  OpenDebugLog("run.log");
  EXPECT_TRUE(Program().debugLog.on);
  EXPECT_EQ(Program().debugLog.name, "C:\\WORK\\RUN.LOG");
  EXPECT_EQ(FileText("C:\\WORK\\RUN.LOG"), "07 Mar 14:05:09 Debugging started\r\n");
}

TEST_F(DebugLogTest, ALogThatCannotBeCreatedEndsTheRunWith86) {
  fake.uncreatableFiles.insert("C:\\LOGS\\RUN.LOG");
  EXPECT_EQ(EndCodeOf([] { OpenDebugLog("c:\\logs\\run.log"); }), 86);
  EXPECT_EQ(fake.err, "Error 0005 opening debug file c:\\logs\\run.log\r\n");
  // A failed opening leaves the log off, so later calls of LogLine do nothing instead of writing
  // to a file that was never created.
  EXPECT_FALSE(Program().debugLog.on);
  LogLine("nothing");
  EXPECT_TRUE(fake.files.empty());
}

TEST_F(DebugLogTest, NothingIsLoggedBeforeTheLogIsOpen) {
  LogLine("early");
  EXPECT_TRUE(fake.files.empty());
  EXPECT_EQ(fake.out + fake.err, "");
}

TEST_F(DebugLogTest, AnEmptyNameLogsToStandardOutput) {
  OpenDebugLog("");
  // This text is put between two log lines to show that log and report share one stream in the
  // order of writing.
  fake.out += "report line\r\n";
  LogLine("next");
  EXPECT_EQ(fake.out,
            "07 Mar 14:05:09 Debugging started\r\n"
            "report line\r\n"
            "07 Mar 14:05:09 next\r\n");
  EXPECT_EQ(Program().debugLog.name, "");
  EXPECT_TRUE(fake.CallsStartingWith("create").empty());
  EXPECT_TRUE(CloseDebugLog());
  EXPECT_TRUE(fake.CallsStartingWith("close").empty());  // standard output stays open
}

TEST_F(DebugLogTest, ASecondLogReplacesTheFirst) {
  OpenDebugLog("FIRST.LOG");
  // Opening a second log closes the first one, whose content stays as it was; only the new name is
  // kept.
  OpenDebugLog("SECOND.LOG");
  LogLine("goes to the second");
  EXPECT_EQ(FileText("C:\\FIRST.LOG"), "07 Mar 14:05:09 Debugging started\r\n");
  EXPECT_EQ(FileText("C:\\SECOND.LOG"),
            "07 Mar 14:05:09 Debugging started\r\n"
            "07 Mar 14:05:09 goes to the second\r\n");
  EXPECT_EQ(fake.CallsStartingWith("close"), std::vector<std::string>{"close C:\\FIRST.LOG"});
  EXPECT_EQ(Program().debugLog.name, "C:\\SECOND.LOG");
}

struct WriteFailureCase {
  const char* what;
  std::function<void(FakeDos&)> arrange;
  std::string message;
};

// A write cut short by a full disk is reported as error 101, while a refused write shows the error
// of the service itself, here 5. Both end the run with 86.
TEST_F(DebugLogTest, ALineThatCannotBeWrittenEndsTheRunWith86) {
  const std::vector<WriteFailureCase> cases = {
      {"disk full", [](FakeDos& f) { f.diskFullAfter = 50; OpenDebugLog("RUN.LOG"); },
       "Error 101 writing message to debug file!\r\n"},
      {"refused write", [](FakeDos& f) { OpenDebugLog(""); f.stdoutFails = true; },
       "Error 5 writing message to debug file!\r\n"},
  };
  for (const WriteFailureCase& c : cases) {
    // Everything the previous row changed is undone before the next arrangement, which opens a log
    // of its own: a leftover failing output or disk limit would end the run too early or with the
    // other message.
    ResetProgramValues(&fake);
    fake.files.clear();
    fake.err.clear();
    fake.stdoutFails = false;
    fake.diskFullAfter.reset();
    c.arrange(fake);
    EXPECT_EQ(EndCodeOf([] { LogLine("a line that does not fit on the disk"); }), 86) << c.what;
    EXPECT_EQ(fake.err, c.message) << c.what;
  }
}

// The same text goes to both places, but only the copy in the log has a time stamp.
TEST_F(DebugLogTest, AnnounceLogsFirstThenShowsTheMessage) {
  OpenDebugLog("RUN.LOG");
  Announce("Warning:  unable to lock drive C:");
  EXPECT_NE(LogText().find("14:05:09 Warning:  unable to lock drive C:\r\n"), std::string::npos);
  EXPECT_EQ(fake.err, "Warning:  unable to lock drive C:\r\n");
  EXPECT_EQ(fake.out, "");
}

TEST_F(DebugLogTest, FatalExitAnnouncesAndEndsWithTheCode) {
  OpenDebugLog("RUN.LOG");
  EXPECT_EQ(EndCodeOf([] { FatalExit(95, "Error 8003 finding directory \\X\\"); }), 95);
  EXPECT_EQ(fake.err, "Error 8003 finding directory \\X\\\r\n");
  EXPECT_NE(LogText().find("Error 8003 finding directory \\X\\\r\n"), std::string::npos);
}

// The screen and the log get different wordings. Each call adds one to the skipped count, even for
// the same directory; the driver turns a count above zero into exit code 81.
TEST_F(DebugLogTest, NoteLowMemoryReportsLogsAndCounts) {
  OpenDebugLog("RUN.LOG");
  Program().currentPath = "\\BIG\\";
  NoteLowMemory();
  NoteLowMemory();
  EXPECT_EQ(fake.err, "Low memory!  Unable to process \\BIG\\\r\nLow memory!  Unable to process \\BIG\\\r\n");
  EXPECT_NE(LogText().find("14:05:09 Low memory in \\BIG\\\r\n"), std::string::npos);
  EXPECT_EQ(Program().counters.skipped, 2);
  EXPECT_EQ(fake.out, "");
}

// --- the log and the directories a restore rewrites -------------------------

struct UnderCase {
  std::string logName;
  char startDrive;
  std::string currentPath;
  bool under;
};

TEST_F(DebugLogTest, LogUnderCurrentPathHoldsForTheLogsDirectoryAndItsAncestors) {
  const std::vector<UnderCase> cases = {
      {"C:\\TEMP\\RUN.LOG", 'C', "\\", true},
      {"C:\\TEMP\\RUN.LOG", 'C', "\\TEMP\\", true},
      {"C:\\TEMP\\RUN.LOG", 'C', "\\TEMP\\SUB\\", false},
      {"C:\\TEMP\\RUN.LOG", 'C', "\\WINDOWS\\", false},
      {"C:\\TEMP\\RUN.LOG", 'C', "\\TE\\", false},
      {"C:\\TEMP\\RUN.LOG", 'C', "\\temp\\", false},  // exact comparison
      {"C:\\TEMP\\RUN.LOG", 'D', "\\", false},        // a log on another drive
      {"C:\\TEMP\\RUN.LOG", 'C', "\\TEMP\\RUN.LOG\\DEEPER\\", false},
      {"", 'C', "\\", false},  // a log on standard output
  };
  for (const UnderCase& c : cases) {
    // Only the name is set and no log is opened, so the answer cannot depend on the log being on.
    Program().debugLog.name = c.logName;
    Program().startDrive = c.startDrive;
    Program().currentPath = c.currentPath;
    EXPECT_EQ(LogUnderCurrentPath(), c.under) << c.logName << " " << c.startDrive << " " << c.currentPath;
  }
}

TEST_F(DebugLogTest, SuspendClosesTheLogAndResumeAppendsToIt) {
  OpenDebugLog("RUN.LOG");
  LogLine("before");
  SuspendLog();
  EXPECT_TRUE(Program().debugLog.suspended);
  // A line logged during the suspension is dropped, not kept for later, so it is missing from the
  // expected text below.
  LogLine("while the directory is rewritten");
  EXPECT_EQ(fake.CallsStartingWith("close"), std::vector<std::string>{"close C:\\RUN.LOG"});
  ResumeLog();
  LogLine("after");
  EXPECT_FALSE(Program().debugLog.suspended);
  EXPECT_EQ(LogText(),
            "07 Mar 14:05:09 Debugging started\r\n"
            "07 Mar 14:05:09 before\r\n"
            "07 Mar 14:05:09 Temp close of debug file...\r\n"
            "07 Mar 14:05:09 ...debug file reopened.\r\n"
            "07 Mar 14:05:09 after\r\n");
  // The log is opened again and not created, which would empty it; this keeps the lines written
  // before the suspension.
  EXPECT_EQ(fake.CallsStartingWith("open"), std::vector<std::string>{"open C:\\RUN.LOG"});
}

// The "Temp close" line is written before the close is tried, so it is in the log although the
// close fails. The error of the close, 6, becomes the exit code.
TEST_F(DebugLogTest, AFailedTempCloseIsARunTimeFault) {
  OpenDebugLog("RUN.LOG");
  // With the driver's exit procedure in place, the end of the run tries to close the log once
  // more, and that attempt prints the message expected below.
  Program().exitProcedure = FinishRun;
  fake.failingCloses.insert("C:\\RUN.LOG");
  EXPECT_EQ(EndCodeOf([] { SuspendLog(); }), 6);  // invalid handle
  // The end of the run writes nothing more to the log and finds it closed.
  EXPECT_EQ(fake.err, "Error closing debug file\r\n");
  EXPECT_EQ(LogText(),
            "07 Mar 14:05:09 Debugging started\r\n"
            "07 Mar 14:05:09 Temp close of debug file...\r\n");
}

TEST_F(DebugLogTest, AFailedReopenIsARunTimeFault) {
  OpenDebugLog("RUN.LOG");
  SuspendLog();
  // Removing the file while it is closed makes the reopening fail with error 2. The log then still
  // counts as suspended, the state in which lines are dropped.
  fake.files.erase("C:\\RUN.LOG");
  EXPECT_EQ(EndCodeOf([] { ResumeLog(); }), 2);  // file not found
  EXPECT_TRUE(Program().debugLog.suspended);
}

// A suspended log has no open file, so closing it answers false and does not pass as a success.
TEST_F(DebugLogTest, CloseReportsALogThatIsAlreadyClosed) {
  OpenDebugLog("RUN.LOG");
  SuspendLog();
  EXPECT_FALSE(CloseDebugLog());
}

TEST_F(DebugLogTest, CloseReportsAFailingClose) {
  OpenDebugLog("RUN.LOG");
  fake.failingCloses.insert("C:\\RUN.LOG");
  EXPECT_FALSE(CloseDebugLog());
}

}  // namespace
}  // namespace nk
