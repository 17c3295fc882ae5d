// SPDX-License-Identifier: GPL-3.0-or-later
// The paths, environment, country and case-table queries answered by the
// emulated DOS machine itself, over a FAT image made by mkfs.fat and mtools
// and a host folder: what the support layer relies on from DOS holds there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "host/dos/console.h"
#include "host/dos/country.h"
#include "host/folder/folder_drive.h"
#include "host/image/image_drive.h"
#include "host/dos/platform.h"
#include "recorded_report.h"
#include "support/case_table.h"
#include "support/date_format.h"
#include "support/paths_env.h"
#include "support/program_values.h"

namespace nk {
namespace {

// One emulated machine: C: a 1.44 MB floppy image, H: a host folder whose
// folder WORK is the current directory.
class Machine {
 public:
  // The initialisers run in the order the members are declared, and the later ones use the
  // earlier: the console gets the descriptor, the arena lies in memory_, and the platform takes
  // console and arena. The console's three descriptors are all /dev/null, so a test neither waits
  // for input nor prints. The two drives are mounted in the body, once the platform exists.
  Machine(const std::string& image, const std::string& hostRoot, bool dosMode, int country)
      : nullFd_(::open("/dev/null", O_RDWR)),
        console_(nullFd_, nullFd_, nullFd_, false),
        memory_(1u << 20),
        arena_(memory_.data(), memory_.size(), 4096),
        platform_(console_, arena_, Settings(dosMode, country)) {
    host::ImageDriveSpec mount;
    mount.path = image;
    host::HostError problem;
    std::unique_ptr<host::Drive> drive = host::MountImageDrive(mount, report_, problem);
    // A constructor cannot use the fatal ASSERT macros, which return from the function, so a
    // failed mount is only recorded here, together with its error text.
    EXPECT_TRUE(drive) << host::HostErrorText(problem);
    platform_.Mount('C', std::move(drive));
    platform_.Mount('H', std::make_unique<host::FolderDrive>(hostRoot, false));
    uint16_t error = 0;
    // Relative names in the tests start from here: "notes.txt" means H:\WORK\NOTES.TXT. Drive C:
    // is left at its root, which is why "c:dos" means C:\DOS.
    EXPECT_TRUE(platform_.ChangeDirectory("H:\\WORK", error)) << error;
    // The functions under test take no machine as an argument; they work on the one the program
    // values were last reset to. The reset also clears the environment flags, so a test that
    // depends on them calls DetectEnvironment afterwards.
    ResetProgramValues(&platform_);
  }
  ~Machine() {
    // The destructor's body runs before any member is destroyed, so the program values let go of
    // the platform while it still exists.
    ResetProgramValues(nullptr);
    ::close(nullFd_);
  }

 private:
  // Static because it runs in the initialiser list, while platform_ is not yet constructed; it
  // depends on its two arguments alone.
  static host::PlatformSettings Settings(bool dosMode, int country) {
    host::PlatformSettings settings;
    settings.dosMode = dosMode;
    settings.country = host::FindCountry(country);
    return settings;
  }

  test::RecordedReport report_;  // outlives the platform, whose drive tells it
  int nullFd_;
  host::Console console_;
  std::vector<uint8_t> memory_;
  Arena arena_;
  // Declared last, so it is built after the console and arena it is given and destroyed before
  // them.
  host::HostPlatform platform_;
};

// Makes a fresh floppy image and host folder for each test. The machine itself is left to the
// test, which chooses plain DOS or a Windows session and the country. A failed ASSERT in SetUp
// keeps the test body from running on a half-made disk.
class OnHostPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = tmp.File("disk.img");
    ASSERT_TRUE(test::MakeFloppy(image));
    ASSERT_TRUE(test::Mmd(image, "/DOS"));
    ASSERT_TRUE(test::Mmd(image, "/Program Files"));
    // The two long names also get short aliases on the image, PROGRA~1 and LONGNA~1.TXT, and the
    // tests below expect exactly these.
    ASSERT_TRUE(test::PutFile(image, tmp.path(), "/Program Files/Long Name.txt", "long"));
    ASSERT_TRUE(test::PutFile(image, tmp.path(), "/AUTOEXEC.BAT", "@echo off\r\n"));
    ASSERT_TRUE(test::PutFile(image, tmp.path(), "/HIDDEN.SYS", "h"));
    const test::CommandResult hide = test::Mtools("mattrib", image, {"+h", "+s", "::/HIDDEN.SYS"});
    ASSERT_EQ(hide.exitCode, 0) << test::Describe(hide);
    // The label is stored as an entry of the root directory, so a search that ignored its
    // attribute would find a file C:\MYDISK.
    ASSERT_TRUE(test::Mlabel(image, "MYDISK"));
    hostRoot = tmp.File("host");
    ASSERT_EQ(::mkdir(hostRoot.c_str(), 0755), 0);
    // Has to exist before a Machine is built, since the constructor changes to H:\WORK.
    ASSERT_EQ(::mkdir((hostRoot + "/WORK").c_str(), 0755), 0);
    test::WriteHostFile(hostRoot + "/WORK/NOTES.TXT", "notes");
  }

  test::TempDir tmp;
  std::string image;
  std::string hostRoot;
};

// Each machine lives in a block of its own, so the first has detached itself from the program
// values before the second attaches. Both report a DOS 7 kernel; only the session without dosMode
// also reports Windows 4.00, as version word 0x0400.
TEST_F(OnHostPlatformTest, EnvironmentOfADosSessionAndOfPlainDos) {
  {
    Machine machine(image, hostRoot, false, 1);
    DetectEnvironment();
    EXPECT_TRUE(Program().dos7Kernel);
    EXPECT_TRUE(Program().enhancedWindows4);
    EXPECT_EQ(WindowsEnhancedVersion(), 0x0400);
  }
  {
    Machine machine(image, hostRoot, true, 1);
    DetectEnvironment();
    EXPECT_TRUE(Program().dos7Kernel);
    EXPECT_FALSE(Program().enhancedWindows4);
    EXPECT_EQ(WindowsEnhancedVersion(), 0);
  }
}

TEST_F(OnHostPlatformTest, LongPathsTypedUnderWindowsBecomeTheirShortForm) {
  Machine machine(image, hostRoot, false, 1);
  // Sets enhancedWindows4, which makes ExpandPath ask DOS for the short path. Without it the
  // standard expansion would give C:\PROGRAM FILES\LONG NAME.TXT.
  DetectEnvironment();
  EXPECT_EQ(ExpandPath("C:\\Program Files\\Long Name.txt"), "C:\\PROGRA~1\\LONGNA~1.TXT");
  EXPECT_EQ(Program().lastDosError, 0);
  const std::string start = CanonicalPath(FullDirectoryPath("C:\\Program Files"));
  EXPECT_EQ(start, "C:\\PROGRA~1\\");
  EXPECT_TRUE(DirectoryExists(start));
  EXPECT_TRUE(FileExists(ExpandPath("C:\\Program Files\\Long Name.txt")));
  // A name that does not exist has no short form: it comes back unchanged.
  EXPECT_EQ(ExpandPath("C:\\No Such Folder"), "C:\\No Such Folder");
  EXPECT_NE(Program().lastDosError, 0);
}

TEST_F(OnHostPlatformTest, PlainDosExpandsRelativeToTheCurrentDirectory) {
  Machine machine(image, hostRoot, true, 1);
  DetectEnvironment();
  EXPECT_EQ(ExpandPath("notes.txt"), "H:\\WORK\\NOTES.TXT");
  // From H:\WORK, ".." leads to H:\, "work" back to H:\WORK, "." stays there, and "x" gives
  // H:\WORK\X. WORK need not be looked up on the disk for this.
  EXPECT_EQ(ExpandPath("..\\work\\.\\x"), "H:\\WORK\\X");
  EXPECT_EQ(FullDirectoryPath("c:dos"), "C:\\DOS\\");
  EXPECT_EQ(CanonicalPath("c:\\dos\\..\\progra~1\\"), "C:\\PROGRA~1\\");
  EXPECT_TRUE(FileExists(ExpandPath("notes.txt")));
}

// DetectEnvironment is not called, so the flags stay false from the reset and names go through the
// standard expansion. The same checks run on both kinds of drive, and every name is put to both
// functions, so a directory must also fail as a file and the other way round.
TEST_F(OnHostPlatformTest, DirectoriesAndFilesOnAnImageAndAHostFolder) {
  Machine machine(image, hostRoot, true, 1);
  struct Case {
    std::string name;
    bool directory;
    bool file;
  };
  const std::vector<Case> cases = {
      {"C:\\", true, false},
      {"C:\\DOS", true, false},
      {"C:\\DOS\\", true, false},
      {"c:\\progra~1", true, false},
      {"C:\\PROGRA~1\\LONGNA~1.TXT", false, true},
      {"C:\\AUTOEXEC.BAT", false, true},
      {"C:\\HIDDEN.SYS", false, true},
      {"C:\\MYDISK", false, false},  // the volume label is no file
      {"C:\\NOSUCH", false, false},
      {"C:\\NOSUCH\\DEEPER", false, false},
      {"H:\\", true, false},
      {"H:\\WORK", true, false},
      {".", true, false},
      {"NOTES.TXT", false, true},
      {"H:\\WORK\\NOTES.TXT", false, true},
      {"H:\\MISSING", false, false},
      {"Q:\\", false, false},  // no such drive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryExists(c.name), c.directory) << c.name;
    EXPECT_EQ(FileExists(c.name), c.file) << c.name;
  }
}

TEST_F(OnHostPlatformTest, CountryPicturesOfTheMachinesCountries) {
  struct Case {
    int country;
    std::string datePicture;  // two-digit year, lower-case first field
    std::string timePicture;  // no seconds, upper-case hours, with "m"
    char dateSeparator;
    char timeSeparator;
  };
  // The date pictures keep "/" whatever the country's separator is: country 49 has "dd/mm/yy" with
  // '.', and country 1 "mm/dd/yy" with '-'. The real separator is checked on its own, through the
  // program values.
  const std::vector<Case> cases = {
      {1, "mm/dd/yy", "HH:mmte", '-', ':'},
      {44, "dd/mm/yy", "HH:mm", '/', ':'},
      {49, "dd/mm/yy", "HH:mm", '.', ':'},
      {33, "dd/mm/yy", "HH:mm", '/', ':'},
      {81, "yy/mm/dd", "HH:mm", '-', ':'},
  };
  for (const Case& c : cases) {
    // The country is fixed when a machine is built, so each case needs a new one.
    Machine machine(image, hostRoot, false, c.country);
    EXPECT_EQ(DatePicture(false, true), c.datePicture) << c.country;
    EXPECT_EQ(TimePicture(false, false, false, true), c.timePicture) << c.country;
    EXPECT_EQ(Program().dateSeparator, c.dateSeparator) << c.country;
    EXPECT_EQ(Program().timeSeparator, c.timeSeparator) << c.country;
  }
}

TEST_F(OnHostPlatformTest, CaseTableIsThatOfCodePage437) {
  Machine machine(image, hostRoot, false, 49);
  InitCaseTable();
  // The counter is unsigned and wider than a byte; a signed char could not hold values from 0x80
  // up. Each is cast to char only for the call, and the result back to uint8_t, so that no sign
  // extension spoils the comparison.
  for (unsigned c = 0x80; c <= 0xA5; ++c)
    EXPECT_EQ(static_cast<uint8_t>(UpCaseChar(static_cast<char>(c))), BuiltInUpperCase(static_cast<uint8_t>(c))) << c;
  // In code page 437 0x81 is a small u with diaeresis and becomes 0x9A, while 0xE1, the sharp s,
  // has no capital there and stays.
  EXPECT_EQ(UpCaseString("gr\x81\xE1"), "GR\x9A\xE1");
}

}  // namespace
}  // namespace nk
