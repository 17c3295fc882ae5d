// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/paths_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_dos.h"
#include "support/program_values.h"

namespace nk {
namespace {

// Runs the path functions against a fake DOS whose drives, directories, files and answers are
// plain members a test can change. The fake also logs the calls it gets, so tests can check what
// DOS was asked as well as what came back.
class PathsEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramValues(&dos);
    // Drives count from 0 for A:, so 2 is C: and 3 is D:. The current directories are kept without
    // drive or leading backslash; a drive with no entry, such as E:, is at its root.
    dos.currentDrive = 2;  // C:
    dos.currentDirs['C'] = "WORK";
    dos.currentDirs['D'] = "DATA\\OLD";
    dos.directories = {"C:\\WORK", "C:\\DOS", "C:\\DOS\\SUB", "D:\\DATA", "D:\\DATA\\OLD"};
    dos.AddFile("C:\\AUTOEXEC.BAT");
  }
  test::FakeDos dos;
};

// --- environment ------------------------------------------------------------

TEST_F(PathsEnvTest, Dos7KernelAnswersWithAxZero) {
  // Only an AX of exactly 0 counts as the DOS 7 kernel. An untouched AX and a small non-zero value
  // are both refused.
  dos.dos7Answer = 0;
  EXPECT_TRUE(CheckDos7Kernel());
  dos.dos7Answer = 0x4A33;  // nobody answered
  EXPECT_FALSE(CheckDos7Kernel());
  dos.dos7Answer = 0x0001;
  EXPECT_FALSE(CheckDos7Kernel());
}

TEST_F(PathsEnvTest, WindowsVersionWordAndTheEnhancedFourFlag) {
  struct Case {
    uint16_t ax;  // AL low byte, AH high byte
    uint16_t version;
    bool enhanced4;
  };
  // The version word is AX with its bytes swapped: 0x0A04 has 04 in AL and 0A in AH and gives
  // 0x040A. An AL of 00h or 80h means no enhanced Windows and gives 0. The flag holds from 0x0400
  // up, compared unsigned, so 0xFF00 passes and 0x030A does not.
  const std::vector<Case> cases = {
      {0x0004, 0x0400, true},   // Windows 4.00
      {0x0A04, 0x040A, true},   // Windows 4.10
      {0x0A03, 0x030A, false},  // Windows 3.10
      {0x0000, 0x0000, false},  // none
      {0x0080, 0x0000, false},  // none
      {0x5F80, 0x0000, false},  // AL 80h: none, whatever AH holds
      {0x0001, 0x0100, false},  // Windows/386 2.x
      {0x00FF, 0xFF00, true},   // Windows/386 2.x: high byte FFh counts as 4.00 or later
  };
  for (const Case& c : cases) {
    dos.windowsAnswer = c.ax;
    EXPECT_EQ(WindowsEnhancedVersion(), c.version) << std::hex << c.ax;
    // Clears the flag left by the case before, so the value checked below comes from this call of
    // DetectEnvironment.
    ResetProgramValues(&dos);
    DetectEnvironment();
    EXPECT_EQ(Program().enhancedWindows4, c.enhanced4) << std::hex << c.ax;
  }
}

// The fake's default answers stand for DOS 7 with Windows 4. The second call, after the answers
// change, shows that detection also clears flags that were set before.
TEST_F(PathsEnvTest, DetectEnvironmentSetsBothFlags) {
  EXPECT_FALSE(Program().dos7Kernel);
  EXPECT_FALSE(Program().enhancedWindows4);
  DetectEnvironment();
  EXPECT_TRUE(Program().dos7Kernel);
  EXPECT_TRUE(Program().enhancedWindows4);
  dos.dos7Answer = 0x4A33;
  dos.windowsAnswer = 0x0A03;
  DetectEnvironment();
  EXPECT_FALSE(Program().dos7Kernel);
  EXPECT_FALSE(Program().enhancedWindows4);
}

// --- short and canonical paths ----------------------------------------------

TEST_F(PathsEnvTest, ShortPathNameSetsTheDosErrorWord) {
  dos.shortPaths["C:\\Program Files\\Long Name.txt"] = "C:\\PROGRA~1\\LONGNA~1.TXT";
  // A value the call has to overwrite; starting from 0 would not show that success clears the
  // error word.
  Program().lastDosError = 0x1234;
  std::string shortPath;
  EXPECT_TRUE(ShortPathName("C:\\Program Files\\Long Name.txt", shortPath));
  EXPECT_EQ(shortPath, "C:\\PROGRA~1\\LONGNA~1.TXT");
  EXPECT_EQ(Program().lastDosError, 0);

  // On failure the output string must keep its old contents, and the word takes the DOS error,
  // here 3, path not found.
  shortPath = "untouched";
  EXPECT_FALSE(ShortPathName("C:\\Missing", shortPath));
  EXPECT_EQ(shortPath, "untouched");
  EXPECT_EQ(Program().lastDosError, 3);
}

// The name has 303 characters, 3 for "C:\" and 300 letters. The result of the call is ignored;
// what counts is the logged request, which holds the first 255.
TEST_F(PathsEnvTest, NamesLongerThan255AreCutBeforeDosSeesThem) {
  const std::string name = "C:\\" + std::string(300, 'A');
  std::string shortPath;
  ShortPathName(name, shortPath);
  ASSERT_EQ(dos.CallsStartingWith("shortpath ").size(), 1u);
  EXPECT_EQ(dos.CallsStartingWith("shortpath ")[0], "shortpath " + name.substr(0, 255));
}

TEST_F(PathsEnvTest, CanonicalPathFallsBackToItsArgument) {
  // Set beforehand so that the 0 checked below must have been written by the successful call. The
  // failing call at the end leaves 15, the DOS error for an invalid drive.
  Program().lastDosError = 7;
  EXPECT_EQ(CanonicalPath("c:\\dos\\..\\work\\"), "C:\\WORK\\");
  EXPECT_EQ(Program().lastDosError, 0);
  EXPECT_EQ(CanonicalPath("sub"), "C:\\WORK\\SUB");
  // A drive DOS does not know: the path comes back as it was.
  EXPECT_EQ(CanonicalPath("1:\\x"), "1:\\x");
  EXPECT_EQ(Program().lastDosError, 15);
}

// --- ExpandPath ---------------------------------------------------------------

TEST_F(PathsEnvTest, UnderEnhancedWindowsTheShortPathIsTheExpansion) {
  // Set directly, without detection, to choose the branch of ExpandPath that relies on DOS for the
  // short path.
  Program().enhancedWindows4 = true;
  dos.shortPaths["C:\\Program Files"] = "C:\\PROGRA~1";
  dos.shortPaths["d:x"] = "D:\\DATA\\OLD\\X";
  EXPECT_EQ(ExpandPath("C:\\Program Files"), "C:\\PROGRA~1");
  EXPECT_EQ(ExpandPath("d:x"), "D:\\DATA\\OLD\\X");
  // When the service fails the name comes back neither expanded nor
  // upper-cased.
  EXPECT_EQ(ExpandPath("sub\\..\\x"), "sub\\..\\x");
  // FullDirectoryPath builds on ExpandPath, so after a failure it still adds the backslash, but to
  // the name as typed.
  EXPECT_EQ(FullDirectoryPath("sub\\..\\x"), "sub\\..\\x\\");
}

TEST_F(PathsEnvTest, StandardExpansion) {
  struct Case {
    std::string name;
    std::string expanded;
  };
  // Examples from C:\WORK: "..\..\..\x" reaches the root with the first "..", stays there for the
  // other two and gives C:\X. A trailing backslash is kept, as in "sub\", but a final "." leaves
  // none, except at the root. A name of three dots is an ordinary name.
  const std::vector<Case> cases = {
      {"C:\\Program Files", "C:\\PROGRAM FILES"},
      {"sub\\..\\x", "C:\\WORK\\X"},
      {"sub", "C:\\WORK\\SUB"},
      {"sub\\", "C:\\WORK\\SUB\\"},
      {"", "C:\\WORK"},
      {".", "C:\\WORK"},
      {"..", "C:\\"},
      {"..\\..\\..\\x", "C:\\X"},
      {"\\temp", "C:\\TEMP"},
      {"\\", "C:\\"},
      {"D:", "D:\\DATA\\OLD"},       // the current directory, not at the root: no backslash
      {"E:", "E:\\"},                // the current directory is the root
      {"d:x", "D:\\DATA\\OLD\\X"},
      {"d:..\\new", "D:\\DATA\\NEW"},
      {"C:\\A\\.\\B\\", "C:\\A\\B\\"},
      {"C:\\A\\.", "C:\\A"},
      {"C:\\..", "C:\\"},
      {"C:\\WORK\\..\\", "C:\\"},
      {"C:\\A\\B\\..\\..\\..\\C", "C:\\C"},
      {"c:\\caf\x82\\x", "C:\\CAF\x82\\X"},  // only a to z are upper-cased here
      {"C:\\.hidden\\...\\", "C:\\.HIDDEN\\...\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandPath(c.name), c.expanded) << c.name;
  // With enhancedWindows4 false the expansion is done without ever asking DOS for a short path.
  EXPECT_TRUE(dos.CallsStartingWith("shortpath").empty());
}

// The root's own backslash must not be doubled when a name is joined to it: "dos" gives C:\DOS.
// Changing the current drive then moves names without a drive letter to D:'s directory.
TEST_F(PathsEnvTest, StandardExpansionAtTheRootOfTheCurrentDrive) {
  dos.currentDirs['C'] = "";
  EXPECT_EQ(ExpandPath("dos"), "C:\\DOS");
  EXPECT_EQ(ExpandPath(""), "C:\\");
  EXPECT_EQ(ExpandPath("C:"), "C:\\");
  dos.currentDrive = 3;  // D:
  EXPECT_EQ(ExpandPath("x"), "D:\\DATA\\OLD\\X");
}

TEST_F(PathsEnvTest, ExpansionIsCutTo255Characters) {
  const std::string name = "C:\\" + std::string(300, 'a');
  // Of the 255 characters kept, "C:\" takes 3, which leaves 252 letters.
  EXPECT_EQ(ExpandPath(name), "C:\\" + std::string(252, 'A'));
}

TEST_F(PathsEnvTest, FullDirectoryPathEndsWithABackslash) {
  EXPECT_EQ(FullDirectoryPath("C:\\DOS"), "C:\\DOS\\");
  EXPECT_EQ(FullDirectoryPath("C:\\DOS\\"), "C:\\DOS\\");
  EXPECT_EQ(FullDirectoryPath("C:\\"), "C:\\");
  EXPECT_EQ(FullDirectoryPath("C:"), "C:\\WORK\\");
  EXPECT_EQ(FullDirectoryPath("D:"), "D:\\DATA\\OLD\\");
}

// --- existence tests ----------------------------------------------------------

TEST_F(PathsEnvTest, DirectoryExistsOpensTheNulDeviceThroughTheDirectory) {
  struct Case {
    std::string path;
    bool exists;
  };
  // Eight of these cases exist, which is the number of closes counted after the loop; the three
  // that fail to open add none. Names without a full path go through the expansion first, so
  // "..\DOS" is looked up as C:\DOS.
  const std::vector<Case> cases = {
      {"C:\\", true},
      {"C:\\DOS", true},
      {"C:\\DOS\\", true},
      {"c:\\dos\\sub", true},
      {"\\DOS", true},
      {"..\\DOS", true},
      {"C:", true},  // the current directory of C, C:\WORK
      {"D:", true},
      {"C:\\AUTOEXEC.BAT", false},
      {"C:\\NOSUCH", false},
      {"C:\\DOS\\NOSUCH", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryExists(c.path), c.exists) << c.path;
  // Each successful open is followed by its close.
  EXPECT_EQ(dos.CallsStartingWith("close ").size(), 8u);
}

TEST_F(PathsEnvTest, DirectoryExistsAsksForNulInTheFullPath) {
  DirectoryExists("dos");
  EXPECT_EQ(dos.CallsStartingWith("open "), std::vector<std::string>{"open C:\\WORK\\DOS\\NUL"});
}

TEST_F(PathsEnvTest, DirectoryTooLongForItsDeviceNameDoesNotExist) {
  // With "nul" behind it the name would be cut, and another name asked for.
  const std::string path = "C:\\" + std::string(250, 'D');
  // The fake knows this directory, so only its length can make the answer false: 253 characters
  // and the 4 of "\nul" make 257, over the limit of 255. No open may be tried at all.
  dos.directories.insert(path);
  EXPECT_FALSE(DirectoryExists(path));
  EXPECT_TRUE(dos.CallsStartingWith("open ").empty());
  const std::string fits = "C:\\" + std::string(248, 'E');  // 251 + "\nul" = 255
  dos.directories.insert(fits);
  EXPECT_TRUE(DirectoryExists(fits));
}

// The fault ends the run, which the fake turns into a RunEnded exception carrying the exit code.
// FAIL is reached only if DirectoryExists returns normally.
TEST_F(PathsEnvTest, FailingCloseOfTheNulDeviceIsARunTimeFault) {
  dos.failingCloses.insert("NUL");
  try {
    DirectoryExists("C:\\DOS");
    FAIL() << "the run went on";
  } catch (const test::RunEnded& end) {
    EXPECT_EQ(end.code, 103);
  }
  // A directory that does not exist is never opened, so never closed.
  EXPECT_FALSE(DirectoryExists("C:\\NOSUCH"));
}

TEST_F(PathsEnvTest, FileExistsForFilesOfAnyAttributeButNotDirectoriesOrLabels) {
  // The last argument is the FAT attribute byte: 0x01 read-only, 0x02 hidden, 0x07 both plus
  // system, 0x08 volume label. 0x28 is a label with the archive bit, so the label bit has to be
  // tested by itself and not by comparing the whole byte.
  dos.AddFile("C:\\HIDDEN.SYS", {}, 0x02);
  dos.AddFile("C:\\IO.SYS", {}, 0x07);
  dos.AddFile("C:\\READONLY.TXT", {}, 0x01);
  dos.AddFile("C:\\PLAIN", {}, 0x00);
  dos.AddFile("C:\\LABEL", {}, 0x08);
  dos.AddFile("C:\\LABELARC", {}, 0x28);
  // Found below as plain "NOTES.TXT", since C:\WORK is the current directory.
  dos.AddFile("C:\\WORK\\NOTES.TXT");
  struct Case {
    std::string name;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"C:\\AUTOEXEC.BAT", true}, {"c:\\autoexec.bat", true}, {"C:\\HIDDEN.SYS", true},
      {"C:\\IO.SYS", true},       {"C:\\READONLY.TXT", true}, {"C:\\PLAIN", true},
      {"NOTES.TXT", true},        {"C:\\LABEL", false},       {"C:\\LABELARC", false},
      {"C:\\DOS", false},         {"C:\\", false},            {"C:\\MISSING", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(c.name), c.exists) << c.name;
}

}  // namespace
}  // namespace nk
