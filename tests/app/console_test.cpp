// SPDX-License-Identifier: GPL-3.0-or-later
// The two output channels, their run-time faults and the yes/no questions.
#include "support/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/debug_log.h"
#include "fake_dos.h"
#include "support/case_table.h"
#include "support/program_values.h"

namespace nk {
namespace {

using test::FakeDos;
using test::EndCodeOf;
using test::RunEnded;

// What the exit procedure was handed at the end of the run.
struct ExitSeen {
  int calls = 0;
  uint8_t code = 0;
  bool fault = false;
  uint32_t location = 0;
};
// The exit procedure is a plain function without access to the fixture, so it leaves what it was
// given here. The object outlives each test, which is why SetUp and the fault loop reset it.
ExitSeen seen;
void RecordExit(uint8_t code, bool fault, uint32_t location) {
  // Counting the calls lets a test notice an exit procedure that ran twice or not at all.
  ++seen.calls;
  seen.code = code;
  seen.fault = fault;
  seen.location = location;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramValues(&fake);
    InitCaseTable();
    seen = ExitSeen{};
    Program().exitProcedure = RecordExit;
  }
  std::string LogText() {
    auto it = fake.files.find("C:\\RUN.LOG");
    return it == fake.files.end() ? std::string() : std::string(it->second.data.begin(), it->second.data.end());
  }
  FakeDos fake;
};

// Messages go to standard error and reports to standard output, and only the two Line functions
// add CR LF. The fake's console holds both channels in the order written, which the separate
// buffers cannot show.
TEST_F(ConsoleTest, ChannelsWriteToTheirHandlesWithDosLineEnds) {
  MessageText("dots...");
  ReportLine("Saved 3 long filenames");
  MessageLine(" done");
  ReportText("no end");
  EXPECT_EQ(fake.err, "dots... done\r\n");
  EXPECT_EQ(fake.out, "Saved 3 long filenames\r\nno end");
  EXPECT_EQ(fake.console, "dots...Saved 3 long filenames\r\n done\r\nno end");
}

TEST_F(ConsoleTest, EmptyLinesAreJustALineEnd) {
  ReportLine("");
  MessageLine("");
  EXPECT_EQ(fake.out, "\r\n");
  EXPECT_EQ(fake.err, "\r\n");
}

struct FaultCase {
  const char* what;
  bool failStdout;
  std::function<void()> write;
  uint32_t location;
};

TEST_F(ConsoleTest, AFailedWriteIsRunTimeFault101) {
  // In the expected locations the high word tells the channels apart: 2 for the Message functions
  // and 1 for the Report functions. The Text and Line forms of one channel share a location.
  const std::vector<FaultCase> cases = {
      {"MessageLine", false, [] { MessageLine("x"); }, 0x0002'0005},
      {"MessageText", false, [] { MessageText("x"); }, 0x0002'0005},
      {"ReportLine", true, [] { ReportLine("x"); }, 0x0001'0005},
      {"ReportText", true, [] { ReportText("x"); }, 0x0001'0005},
  };
  for (const FaultCase& c : cases) {
    seen = ExitSeen{};
    // The end of the previous row leaves this flag set. It is cleared so that the exit procedure
    // runs again and the count of one call holds for every row.
    Program().exitProcedureDone = false;
    // Exactly one channel fails in each row, so a function writing to the wrong one would not end
    // the run.
    fake.stdoutFails = c.failStdout;
    fake.stderrFails = !c.failStdout;
    EXPECT_EQ(EndCodeOf(c.write), 101) << c.what;
    EXPECT_EQ(seen.calls, 1) << c.what;
    EXPECT_TRUE(seen.fault) << c.what;
    EXPECT_EQ(seen.code, 101) << c.what;
    EXPECT_EQ(seen.location, c.location) << c.what;
  }
}

TEST_F(ConsoleTest, AFailedWriteOnOneChannelLeavesTheOtherAlone) {
  fake.stdoutFails = true;
  MessageLine("still here");
  EXPECT_EQ(fake.err, "still here\r\n");
}

// --- AskYesNo ---------------------------------------------------------------

struct AnswerCase {
  std::string typed;
  char defaultAnswer;
  bool yes;
};

TEST_F(ConsoleTest, OnlyYAndYesInAnyCaseAreYes) {
  // The answer is compared as a whole, without trimming, so " y" and "yes " mean no. The default
  // counts only for an empty answer: a single blank is already an answer and means no even when
  // the default is 'Y'. A default other than 'Y' gives no.
  const std::vector<AnswerCase> cases = {
      {"y", 'N', true},    {"Y", 'N', true},     {"yes", 'N', true},  {"YES", 'N', true},
      {"yEs", 'N', true},  {" y", 'N', false},   {"ye", 'N', false},  {"yes ", 'N', false},
      {"n", 'Y', false},   {"no", 'Y', false},   {"N", 'Y', false},   {"yy", 'N', false},
      {"", 'Y', true},     {"", 'N', false},     {"", 'X', false},    {" ", 'Y', false},
      {"j", 'N', false},   {"y\t", 'N', false},
  };
  for (const AnswerCase& c : cases) {
    fake.inputLines = {c.typed};
    EXPECT_EQ(AskYesNo("Continue?", c.defaultAnswer), c.yes) << "\"" << c.typed << "\" default " << c.defaultAnswer;
  }
}

TEST_F(ConsoleTest, TheQuestionShowsItsDefaultAndWaitsRightAfterIt) {
  // The capital letter in the hint marks the default. A default that is neither 'Y' nor 'N' shows
  // the question without a hint.
  const std::vector<std::pair<char, std::string>> cases = {
      {'N', "Overwrite? (y/N)"},
      {'Y', "Overwrite? (Y/n)"},
      {'?', "Overwrite?"},
  };
  for (const auto& [defaultAnswer, shown] : cases) {
    fake.err.clear();
    fake.console.clear();
    fake.inputLines = {"n"};
    AskYesNo("Overwrite?", defaultAnswer);
    EXPECT_EQ(fake.err, shown);
    EXPECT_EQ(fake.console, shown + "<n>\n");  // the read comes right after the hint
    EXPECT_EQ(fake.out, "");
  }
}

// With no input line left to read, the result is the same as for an empty answer.
TEST_F(ConsoleTest, TheEndOfTheInputTakesTheDefault) {
  fake.inputLines.clear();
  EXPECT_TRUE(AskYesNo("Continue?", 'Y'));
  EXPECT_FALSE(AskYesNo("Continue?", 'N'));
}

// The log gets the question without its "(y/N)" hint and the answer untrimmed: " y" leaves two
// blanks after "Response:". An empty answer is logged as empty, not as the default that it
// selects.
TEST_F(ConsoleTest, QuestionAndAnswerAreLoggedAsTyped) {
  OpenDebugLog("RUN.LOG");
  fake.inputLines = {"", " y", "YES"};
  AskYesNo("Overwrite?", 'N');
  AskYesNo("Continue?", 'N');
  AskYesNo("Restore this one?", 'Y');
  EXPECT_EQ(LogText(),
            "07 Mar 14:05:09 Debugging started\r\n"
            "07 Mar 14:05:09 Query:    Overwrite?\r\n"
            "07 Mar 14:05:09 Response: \r\n"
            "07 Mar 14:05:09 Query:    Continue?\r\n"
            "07 Mar 14:05:09 Response:  y\r\n"
            "07 Mar 14:05:09 Query:    Restore this one?\r\n"
            "07 Mar 14:05:09 Response: YES\r\n");
}

TEST_F(ConsoleTest, AnAnswerKeepsAtMost255Characters) {
  OpenDebugLog("RUN.LOG");
  fake.inputLines = {std::string(300, 'y')};
  EXPECT_FALSE(AskYesNo("Continue?", 'N'));
  // The label before the letters and the line end after them pin the length to exactly 255, since
  // a longer answer would not have CR LF at that place.
  EXPECT_NE(LogText().find("Response: " + std::string(255, 'y') + "\r\n"), std::string::npos);
}

TEST_F(ConsoleTest, AFailedReadOfTheAnswerIsRunTimeFault100) {
  fake.inputFails = true;
  EXPECT_EQ(EndCodeOf([] { AskYesNo("Continue?", 'N'); }), 100);
  EXPECT_TRUE(seen.fault);
  EXPECT_EQ(seen.code, 100);
  // The question is already on the screen when the read fails, and nothing is added after it.
  EXPECT_EQ(fake.err, "Continue? (y/N)");
}

}  // namespace
}  // namespace nk
