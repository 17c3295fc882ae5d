// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform_fixture.h"

namespace nk::host {
namespace {

using PlatformPaths = Machine;

TEST_F(PlatformPaths, CanonicalPathsAreUpperCaseFullPathsDriveFirst) {
  struct Case {
    const char* path;
    const char* canonical;
  };
  const Case cases[] = {
      {"sub", "H:\\SUB"},
      {"Sub\\File.Txt", "H:\\SUB\\FILE.TXT"},
      {"H:", "H:\\"},
      {"h:\\", "H:\\"},
      {"", "H:\\"},
      {"sub\\", "H:\\SUB\\"},  // the trailing backslash stays
      {"h:\\a\\..\\b\\", "H:\\B\\"},
      {"a\\.\\b\\.", "H:\\A\\B"},
      {"a/b\\c", "H:\\A\\B\\C"},  // forward slashes are taken as well
      {"a\\\\b", "H:\\A\\B"},
      {"..", "H:\\"},
      {"..\\..\\x", "H:\\X"},  // never above the root
      {"\\..\\..\\", "H:\\"},
      {"caf\x82", "H:\\CAFE"},  // the DOS case map of code page 437
      {"with\0cut", "H:\\WITH"},
      {"NoSuch\\Thing", "H:\\NOSUCH\\THING"},  // existence is not checked
  };
  for (const Case& c : cases) EXPECT_EQ(Canonical(c.path), c.canonical) << c.path;
  // In the table above, a literal passed as const char* ends at its zero byte, so the loop hands
  // over just "with". Here the length is given, all eight bytes arrive, and the path still ends at
  // the zero.
  EXPECT_EQ(Canonical(std::string("with\0cut", 8)), "H:\\WITH");
}

// A missing drive is error 15 and a network name is error 3. The digit in 1: is treated as a drive
// that does not exist.
TEST_F(PlatformPaths, UnknownDrivesAndNetworkNames) {
  EXPECT_EQ(Canonical("Q:\\X"), "error 15");
  EXPECT_EQ(Canonical("q:"), "error 15");
  EXPECT_EQ(Canonical("1:\\X"), "error 15");
  EXPECT_EQ(Canonical("\\\\SERVER\\SHARE\\X"), "error 3");
  EXPECT_EQ(Short("Q:\\"), "error 15");
  EXPECT_EQ(Open("Q:\\FILE"), -15);
  EXPECT_EQ(Create("Q:\\FILE"), -15);
  EXPECT_EQ(Attributes("Q:\\FILE"), "error 15");
}

TEST_F(PlatformPaths, CurrentDirectoriesPerDrive) {
  Folder("Work/Deep");
  Folder("second/Inside");
  // D: shows a folder inside the one behind H:, yet the two letters keep separate current
  // directories.
  ASSERT_TRUE(platform_->Mount('D', std::make_unique<FolderDrive>(root_ + "/second", false)));
  uint16_t error = 0;
  // Changing to a directory on another drive also makes that drive current.
  ASSERT_TRUE(platform_->ChangeDirectory("D:\\inside", error));
  EXPECT_EQ(platform_->CurrentDrive(), 'D' - 'A');
  ASSERT_TRUE(platform_->ChangeDirectory("H:\\work\\deep", error));
  EXPECT_EQ(platform_->CurrentDrive(), 'H' - 'A');
  std::string directory;
  // Here 0 means the current drive and letters count from 1, so D: is 4; CurrentDrive counts from
  // 0, and D: is 3 there.
  ASSERT_TRUE(platform_->CurrentDirectory(0, directory, error));
  EXPECT_EQ(directory, "WORK\\DEEP");
  ASSERT_TRUE(platform_->CurrentDirectory('D' - 'A' + 1, directory, error));
  EXPECT_EQ(directory, "INSIDE");
  EXPECT_EQ(Canonical("x.txt"), "H:\\WORK\\DEEP\\X.TXT");
  EXPECT_EQ(Canonical("..\\x.txt"), "H:\\WORK\\X.TXT");
  EXPECT_EQ(Canonical("\\x.txt"), "H:\\X.TXT");
  EXPECT_EQ(Canonical("D:x.txt"), "D:\\INSIDE\\X.TXT");
  EXPECT_EQ(Canonical("D:"), "D:\\INSIDE");
  // A: is number 1 and not mounted; 27 lies past Z:, which is 26. Both give the same error.
  EXPECT_FALSE(platform_->CurrentDirectory('A' - 'A' + 1, directory, error));
  EXPECT_EQ(error, 15);
  EXPECT_FALSE(platform_->CurrentDirectory(27, directory, error));
  EXPECT_EQ(error, 15);
  // Only folders that exist become current.
  EXPECT_FALSE(platform_->ChangeDirectory("H:\\nosuch", error));
  EXPECT_EQ(error, 3);
  EXPECT_FALSE(platform_->ChangeDirectory("Q:\\", error));
  EXPECT_EQ(error, 15);
  // The two failed changes left both the current drive and its directory as they were.
  ASSERT_TRUE(platform_->CurrentDirectory(0, directory, error));
  EXPECT_EQ(directory, "WORK\\DEEP");
}

TEST_F(PlatformPaths, ShortPathOnAHostDriveIsTheUpperCaseFormOfWhatExists) {
  Put("Program Files/Read Me.txt", "x");
  EXPECT_EQ(Short("program files\\read me.txt"), "H:\\PROGRAM FILES\\READ ME.TXT");
  EXPECT_EQ(Short("H:\\Program Files\\"), "H:\\PROGRAM FILES\\");
  EXPECT_EQ(Short("H:\\"), "H:\\");
  EXPECT_EQ(Short("program files\\..\\program files"), "H:\\PROGRAM FILES");
  // A missing last component is error 2. A missing folder before it is error 3, and so is a file
  // used as a folder.
  EXPECT_EQ(Short("program files\\missing.txt"), "error 2");
  EXPECT_EQ(Short("nowhere\\missing.txt"), "error 3");
  EXPECT_EQ(Short("program files\\read me.txt\\below"), "error 3");
}

TEST_F(PlatformPaths, ImageDrivesReceiveUpperCaseComponents) {
  auto drive = std::make_unique<RecordingDrive>();
  // Taken before the move, since the platform owns the drive afterwards; the pointer is good as
  // long as the platform keeps the drive.
  RecordingDrive* image = drive.get();
  ASSERT_TRUE(platform_->Mount('C', std::move(drive)));
  // The drive is asked without the trailing backslash, as the recorded calls show, and the
  // platform puts it back on the result.
  EXPECT_EQ(Short("c:\\Program Files\\sub\\"), "C:\\PROGRA~1\\SUB~1\\");
  EXPECT_EQ(Open("C:\\windows\\..\\autoexec.bat"), -2);
  EXPECT_EQ(Create("C:\\new.txt"), -5);
  EXPECT_EQ(Attributes("C:\\dos"), "10");
  EXPECT_EQ(image->calls, (std::vector<std::string>{"short \\PROGRAM FILES\\SUB", "open \\AUTOEXEC.BAT",
                                                    "create \\NEW.TXT", "lookup \\DOS"}));
}

TEST_F(PlatformPaths, AttributesOfFilesFoldersAndDevices) {
  Put("Docs/readme.txt", "text");
  EXPECT_EQ(Attributes("docs\\README.TXT"), "20");
  EXPECT_EQ(Attributes("DOCS"), "10");
  EXPECT_EQ(Attributes("H:\\"), "10");
  EXPECT_EQ(Attributes("docs\\missing.txt"), "error 2");
  EXPECT_EQ(Attributes("nowhere\\missing.txt"), "error 3");
  EXPECT_EQ(Attributes("docs\\readme.txt\\below"), "error 3");
  EXPECT_EQ(Attributes(""), "error 2");
  // A device is no file.
  EXPECT_EQ(Attributes("docs\\NUL"), "error 2");
  // The folder is checked before the device name counts: in a folder that exists NUL is error 2,
  // in a missing one error 3.
  EXPECT_EQ(Attributes("nowhere\\NUL"), "error 3");
  if (::geteuid() != 0) {  // the superuser may write everywhere
    ::chmod((root_ + "/Docs/readme.txt").c_str(), 0444);
    // Archive 20h plus read-only 01h; the second bit appears once the host file has lost its write
    // permission.
    EXPECT_EQ(Attributes("docs\\README.TXT"), "21");
  }
}

}  // namespace
}  // namespace nk::host
