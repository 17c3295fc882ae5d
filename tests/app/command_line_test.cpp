// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: the tokenizer, the options and their values, the skip
// list, the starting directory, the usage text and its errors.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backup/skip_test.h"
#include "fake_dos.h"
#include "support/case_table.h"
#include "support/program_values.h"

namespace nk {
namespace {

using test::FakeDos;
using test::EndCodeOf;
using test::RunEnded;

// The whole text is compared byte for byte, so a changed blank or line end fails several tests. It
// is the CR LF form that reaches standard error; the test of UsageText derives the line feed form
// from this same constant.
const char* const kUsage =
    "Syntax:  \r\n"
    "NAMEkeep directory [options]\r\n"
    " will back up all the long filename records in the\r\n"
    " named directory and subdirectories of it to a file called BACKUP.LFN\r\n"
    " in the current directory.\r\n"
    "Options:\r\n"
    " /f filename  Back up to this file instead\r\n"
    " /force  Go ahead with unsafe request with no questions\r\n"
    " /l      List contents of backup file\r\n"
    " /nr     No recursive:  don't back up subdirectories\r\n"
    " /nt     Don't restore times from LFN backup\r\n"
    " /p      Prompt for each file before restoring the LFN\r\n"
    " /r      Restore from existing backup\r\n"
    " /s directory  Skip directory\r\n"
    " /v      Give running status report\r\n"
    " /d filename  Write debug information to file\r\n";

// Every test starts from reset program values that are bound to its own FakeDos. The code under
// test takes its input from that fake and leaves its results in Program(), so nothing may carry
// over from one test to the next.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramValues(&fake);
    InitCaseTable();
  }
  // Tokens are numbered from 1, and the count is asked first because an empty string from GetToken
  // can be a real token as well as a missing one.
  std::vector<std::string> Tokens(const std::string& tail) {
    fake.commandTail = tail;
    std::vector<std::string> tokens;
    const int count = CountTokens();
    for (int n = 1; n <= count; ++n) tokens.push_back(GetToken(n));
    return tokens;
  }
  // A missing log reads as an empty string, so a search in it finds nothing instead of failing on
  // an absent file.
  std::string LogText() {
    auto it = fake.files.find("C:\\RUN.LOG");
    return it == fake.files.end() ? std::string() : std::string(it->second.data.begin(), it->second.data.end());
  }
  FakeDos fake;
};

// --- tokenizer --------------------------------------------------------------

struct TokenCase {
  std::string tail;
  std::vector<std::string> tokens;
};

TEST_F(CommandLineTest, TokenizerSplitsTheTailByItsOwnRules) {
  // Outside quotes a slash starts a new token even without a blank before it: "/r/v" gives "/r"
  // and "/v", and "//" gives two tokens of one slash each. Inside quotes neither blanks nor
  // slashes split, and the quotes themselves are dropped.
  const std::vector<TokenCase> cases = {
      {"", {}},
      {"   \t ", {}},
      {"C:\\ /r/v", {"C:\\", "/r", "/v"}},
      {"/d/v", {"/d", "/v"}},
      {"abc/def", {"abc", "/def"}},
      {"//", {"/", "/"}},
      {"  a\tb  ", {"a", "b"}},
      {"\"C:\\Program Files\" /v", {"C:\\Program Files", "/v"}},
      {"\"a/b c\"", {"a/b c"}},                    // a quoted token keeps blanks and slashes
      {"\"\" x", {"", "x"}},                       // an empty quoted token still counts
      {"\"abc\"def", {"abc", "def"}},              // a closing quote ends the token
      {"a\"b c\"d", {"a", "b c", "d"}},            // an opening quote ends the token too
      {"/s\"x y\"", {"/s", "x y"}},
      {"\"runs to the end", {"runs to the end"}},  // no closing quote
      {"\"", {""}},
      {"/f\"", {"/f", ""}},
  };
  for (const TokenCase& c : cases) EXPECT_EQ(Tokens(c.tail), c.tokens) << "tail: " << c.tail;
}

// The numbers just below and just above the valid range 1 to 2 are tried. Both give an empty
// string rather than an error.
TEST_F(CommandLineTest, GetTokenOutsideTheTokensIsEmpty) {
  fake.commandTail = "one two";
  EXPECT_EQ(CountTokens(), 2);
  EXPECT_EQ(GetToken(0), "");
  EXPECT_EQ(GetToken(2), "two");
  EXPECT_EQ(GetToken(3), "");
}

TEST_F(CommandLineTest, TokenizerSeesNoMoreThanTheTailThatDosKeeps) {
  // The tail has 129 characters: 127 letters, a blank and "b". With only the first 127 kept, the
  // blank and the second token are gone and one token of full length is left.
  EXPECT_EQ(Tokens(std::string(127, 'a') + " b"), std::vector<std::string>{std::string(127, 'a')});
}

// --- accepted command lines ------------------------------------------------

struct ParseCase {
  std::string tail;
  std::string currentPath;
  std::string flags;  // letters of the options set: n(oTimes) f(orce) l(ist) p(rompt) N(o recurse) r(estore) v(erbose)
  // A row that leaves this out expects the default name to survive the parse; an explicit empty
  // string expects the name to be emptied.
  std::string backupFileName = "BACKUP.LFN";
  std::set<std::string> skipList = {};
};

// The letters come out in this fixed order, whatever the order on the command line, so the
// expected strings must follow it: "/force /nr /nt /p" becomes "nfpN". Recursion is on by default,
// which is why its letter marks the option being off.
std::string FlagsOf(const Options& o) {
  std::string s;
  if (o.noTimes) s += 'n';
  if (o.force) s += 'f';
  if (o.list) s += 'l';
  if (o.prompt) s += 'p';
  if (!o.recurse) s += 'N';
  if (o.restore) s += 'r';
  if (o.verbose) s += 'v';
  return s;
}

TEST_F(CommandLineTest, AcceptedCommandLinesSetTheRunsValues) {
  // Options are matched in any case, while the directory is upper-cased and gets a closing
  // backslash. The /f name keeps its case and gets ".LFN" only if its last part has no extension:
  // the dot in "C:\A.B\NAME" belongs to a directory and does not count.
  const std::vector<ParseCase> cases = {
      {"C:\\ /r/v", "C:\\", "rv"},
      {"C:\\ /R/V", "C:\\", "rv"},
      {"\"C:\\Program Files\" /v", "C:\\PROGRAM FILES\\", "v"},
      {"/x", "/X\\", ""},  // the only token that is no option word is the directory
      {"/l", "\\", "l"},   // a listing without a directory: the root
      {"/L /V", "\\", "lv"},
      {"C:", "C:\\", ""},  // the root of C, not the current directory of C
      {"sub", "SUB\\", ""},
      {"c:\\windows\\", "C:\\WINDOWS\\", ""},
      {"C:\\ /force /nr /nt /p", "C:\\", "nfpN"},
      {"/Force C:\\ /NR", "C:\\", "fN"},
      {"C:\\ /f MYBACK", "C:\\", "", "MYBACK.LFN"},
      {"C:\\ /f MY.BAK", "C:\\", "", "MY.BAK"},
      {"C:\\ /f C:\\A.B\\NAME", "C:\\", "", "C:\\A.B\\NAME.LFN"},
      {"C:\\ /f myback", "C:\\", "", "myback.LFN"},  // the name as typed
      {"C:\\ /f", "C:\\", "", ""},                    // nothing after /f: an empty name
      {"C:\\ /f a /f b", "C:\\", "", "b.LFN"},       // the later /f wins
      {"/f /v C:\\", "C:\\", "", "/v.LFN"},           // a value is the next token, whatever it is
      {"C:\\ /s windows", "C:\\", "", "BACKUP.LFN", {"\\WINDOWS\\"}},
      {"C:\\ /s D:\\TEMP", "C:\\", "", "BACKUP.LFN", {"\\TEMP\\"}},
      {"C:\\ /s ..\\X", "C:\\", "", "BACKUP.LFN", {"\\..\\X\\"}},
      {"C:\\ /s", "C:\\", "", "BACKUP.LFN", {"\\"}},  // the current directory: the root
      {"C:\\ /s \\dos\\", "C:\\", "", "BACKUP.LFN", {"\\DOS\\"}},
      {"C:\\ /s a /s b /s A", "C:\\", "", "BACKUP.LFN", {"\\A\\", "\\B\\"}},
  };
  for (const ParseCase& c : cases) {
    // Options, backup name and skip list live in the program values, so without this reset a row
    // would inherit the switches of the row before it.
    ResetProgramValues(&fake);
    fake.commandTail = c.tail;
    // EndCodeOf gives -1 when the call returned without ending the run. The assertion stops the
    // test here, since the values checked below mean nothing after a refused command line.
    ASSERT_EQ(EndCodeOf([] { ParseCommandLine(); }), -1) << c.tail << "\n" << fake.err;
    EXPECT_EQ(Program().currentPath, c.currentPath) << c.tail;
    EXPECT_EQ(FlagsOf(Program().options), c.flags) << c.tail;
    EXPECT_EQ(Program().backupFileName, c.backupFileName) << c.tail;
    EXPECT_EQ(Program().skipList, c.skipList) << c.tail;
    EXPECT_EQ(fake.err, "") << c.tail;
  }
}

// Each entry is qualified first, then loses its drive and is upper-cased between backslashes. With
// C at WORK, "sub" becomes \WORK\SUB\; with D at DATA, "d:rel" becomes \DATA\REL\. The last /s has
// no value and so stands for the current directory, \WORK\.
TEST_F(CommandLineTest, SkipEntriesAreRelativeToTheCurrentDirectoryOfTheirDrive) {
  fake.currentDirs['C'] = "WORK";
  fake.currentDirs['D'] = "DATA";
  fake.commandTail = "C:\\ /s sub /s \\abs /s d:rel /s D: /s";
  ParseCommandLine();
  EXPECT_EQ(Program().skipList,
            (std::set<std::string>{"\\WORK\\SUB\\", "\\ABS\\", "\\DATA\\REL\\", "\\DATA\\", "\\WORK\\"}));
}

// --- refused command lines --------------------------------------------------

struct RefusedCase {
  std::string tail;
  std::string message;  // what comes before the usage text
};

TEST_F(CommandLineTest, RefusedCommandLinesShowTheUsageAndEndWith99) {
  // The same "/x" that is taken as the directory when it stands alone is refused once a directory
  // has been given. A missing directory shows the usage with no message of its own; only /l can do
  // without one.
  const std::vector<RefusedCase> cases = {
      {"", ""},
      {"/v /r", ""},  // no directory for a restore
      {"/f NAME", ""},
      {"C:\\ /x", "Unrecognized option \"/x\"\r\n"},
      {"C:\\ d:\\other", "Unrecognized option \"d:\\other\"\r\n"},  // shown as typed
      {"C:\\ /forcex", "Unrecognized option \"/forcex\"\r\n"},
      {"/l /r", "Can only use one of /L and /R.\r\n"},
      {"C:\\ /r /l", "Can only use one of /L and /R.\r\n"},
  };
  for (const RefusedCase& c : cases) {
    ResetProgramValues(&fake);
    // The text is compared in full below, so the usage printed for the previous row has to be
    // removed first.
    fake.err.clear();
    fake.out.clear();
    fake.commandTail = c.tail;
    EXPECT_EQ(EndCodeOf([] { ParseCommandLine(); }), 99) << c.tail;
    EXPECT_EQ(fake.err, c.message + kUsage) << c.tail;
    EXPECT_EQ(fake.out, "") << c.tail;
  }
}

TEST_F(CommandLineTest, ShowUsagePrintsTheUsageTextOnStandardError) {
  EXPECT_EQ(EndCodeOf([] { ShowUsage(); }), 99);
  EXPECT_EQ(fake.err, kUsage);
  EXPECT_EQ(fake.out, "");
}

TEST_F(CommandLineTest, UsageTextIsTheUsageLinesJoinedByLineFeeds) {
  std::string expected = kUsage;
  // Each search resumes at the line feed just put in, which cannot start another CR LF pair, so
  // the loop moves forward until no pair is left.
  for (size_t at = expected.find("\r\n"); at != std::string::npos; at = expected.find("\r\n", at))
    expected.replace(at, 2, "\n");
  // Joined lines have no separator after the last one, so the final line feed goes.
  expected.pop_back();
  EXPECT_EQ(UsageText(), expected);
}

// --- the debug log switch ---------------------------------------------------

TEST_F(CommandLineTest, DebugSwitchOpensTheLogWithTheNameAsTyped) {
  fake.commandTail = "C:\\ /d run.log";
  ParseCommandLine();
  EXPECT_TRUE(Program().debugLog.on);
  // The stored name is the qualified, upper-cased one, although "run.log" was typed.
  EXPECT_EQ(Program().debugLog.name, "C:\\RUN.LOG");
  EXPECT_NE(LogText().find("Debugging started\r\n"), std::string::npos);
}

TEST_F(CommandLineTest, DebugSwitchTakesTheNextTokenWhateverItIs) {
  // The "/v" is used up as the log's name, so verbose stays off and the file created is C:\/V.
  // Parsing goes on with the token after it, which is still accepted as the directory.
  fake.commandTail = "/d /v C:\\";
  ParseCommandLine();
  EXPECT_FALSE(Program().options.verbose);
  EXPECT_EQ(fake.CallsStartingWith("create"), std::vector<std::string>{"create C:\\/V"});
  EXPECT_EQ(Program().currentPath, "C:\\");
}

TEST_F(CommandLineTest, DebugSwitchAsTheLastTokenLogsToStandardOutput) {
  // With no token left the log name is empty, which selects standard output: no file is created
  // and the stored name stays empty.
  fake.commandTail = "C:\\ /d";
  ParseCommandLine();
  EXPECT_TRUE(Program().debugLog.on);
  EXPECT_EQ(Program().debugLog.name, "");
  EXPECT_NE(fake.out.find("Debugging started\r\n"), std::string::npos);
  EXPECT_TRUE(fake.CallsStartingWith("create").empty());
}

TEST_F(CommandLineTest, OnlySkipSwitchesAfterTheDebugSwitchAreLogged) {
  // Tokens are handled from left to right and the log opens only when /d is reached. The first /s
  // comes too early to be logged, yet both directories end up in the skip list.
  fake.commandTail = "C:\\ /s first /d RUN.LOG /s second";
  ParseCommandLine();
  const std::string log = LogText();
  EXPECT_EQ(log.find("Will skip directory \\FIRST\\"), std::string::npos);
  EXPECT_NE(log.find("Will skip directory \\SECOND\\\r\n"), std::string::npos);
  EXPECT_EQ(Program().skipList.size(), 2u);
}

TEST_F(CommandLineTest, DebugLogThatCannotBeCreatedEndsTheParseWith86) {
  fake.uncreatableFiles.insert("C:\\NO.LOG");
  // The two options after the log name would be refused with 99 and the usage text. Code 86 and
  // the single message show that the parse stops at the log that failed to open. The message has
  // the name as typed, not the qualified one.
  fake.commandTail = "C:\\ /d no.log /x /y";
  EXPECT_EQ(EndCodeOf([] { ParseCommandLine(); }), 86);
  EXPECT_EQ(fake.err, "Error 0005 opening debug file no.log\r\n");
}

// --- QualifyPath ------------------------------------------------------------

struct QualifyCase {
  std::string path;
  std::string result;
};

TEST_F(CommandLineTest, QualifyPathPutsTheCurrentDriveAndDirectoryInFront) {
  fake.currentDirs['C'] = "WORK";
  fake.currentDirs['D'] = "DATA\\SUB";
  // E has no entry in currentDirs and so stands at its root. In the last row only the first 100 of
  // the 120 characters after "D:" are kept.
  const std::vector<QualifyCase> cases = {
      {"C:\\X", "C:\\X"},
      {"E:\\", "E:\\"},
      {"D:", "D:\\DATA\\SUB\\"},
      {"D:REL", "D:\\DATA\\SUB\\REL"},
      {"d:rel", "D:\\DATA\\SUB\\rel"},  // only the drive letter is upper-cased
      {"E:REL", "E:\\REL"},             // E: stands at its root
      {"1:X", "C:\\WORK\\X"},           // no drive letter: the current drive
      {"\\ABS", "C:\\ABS"},
      {"REL", "C:\\WORK\\REL"},
      {"..\\X", "C:\\WORK\\..\\X"},  // nothing is resolved
      {"", "C:\\WORK\\"},
      {"D:" + std::string(120, 'x'), "D:\\DATA\\SUB\\" + std::string(100, 'x')},
  };
  for (const QualifyCase& c : cases) EXPECT_EQ(QualifyPath(c.path), c.result) << c.path;
}

// No current directory is set here, so each drive is at its root and the backslash after the drive
// must also serve as the one before the name.
TEST_F(CommandLineTest, QualifyPathAtTheRootDoublesNoBackslash) {
  EXPECT_EQ(QualifyPath("REL"), "C:\\REL");
  EXPECT_EQ(QualifyPath(""), "C:\\");
  EXPECT_EQ(QualifyPath("E:X"), "E:\\X");
}

// Uncut, the result would be 318 characters: 3 for "C:\", 64 for the directory, 1 backslash and
// 250 for the name. The 100-character cut seen with "D:" above does not apply to a name without a
// drive, or the result would be only 168 long.
TEST_F(CommandLineTest, QualifyPathCutsItsResultAt255Characters) {
  fake.currentDirs['C'] = std::string(64, 'W');
  EXPECT_EQ(QualifyPath(std::string(250, 'x')).size(), 255u);
}

// --- IsSkipped --------------------------------------------------------------

TEST_F(CommandLineTest, IsSkippedMatchesCurrentPathExactlyAndLogsIt) {
  // The log switch stands first so that the log is open for whatever follows.
  fake.commandTail = "C:\\ /d RUN.LOG /s windows";
  ParseCommandLine();
  // Only the full directory with its case and both backslashes matches. A subdirectory of a
  // skipped directory does not match by itself.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\\WINDOWS\\", true},
      {"\\windows\\", false},
      {"\\WINDOWS\\SYSTEM\\", false},
      {"\\WINDOWS", false},
      {"\\", false},
  };
  for (const auto& [path, skipped] : cases) {
    Program().currentPath = path;
    // Qualified: inside a test, IsSkipped alone names the test framework's own.
    EXPECT_EQ(nk::IsSkipped(), skipped) << path;
  }
  const std::string log = LogText();
  size_t lines = 0;
  for (size_t at = log.find("Skipping directory\r\n"); at != std::string::npos;
       at = log.find("Skipping directory\r\n", at + 1))
    ++lines;
  // One of the five paths is in the skip list, so one line proves both that a match is logged and
  // that a miss is not.
  EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace nk
