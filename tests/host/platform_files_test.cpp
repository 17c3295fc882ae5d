// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform_fixture.h"

namespace nk::host {
namespace {

using PlatformFiles = Machine;

TEST_F(PlatformFiles, CreateWriteSeekReadClose) {
  const int handle = Create("H:\\Backup.Lfn");
  ASSERT_GE(handle, 5);
  EXPECT_EQ(WriteText(handle, "\\"), 1);
  EXPECT_EQ(WriteText(handle, std::string("\0\0", 2)), 2);
  EXPECT_EQ(WriteText(handle, "entries"), 7);
  uint32_t position = 99;
  uint16_t error = 0;
  const auto h = static_cast<uint16_t>(handle);
  ASSERT_TRUE(platform_->SeekFile(h, SeekOrigin::End, 0, position, error));
  EXPECT_EQ(position, 10u);
  ASSERT_TRUE(platform_->SeekFile(h, SeekOrigin::Start, 3, position, error));
  EXPECT_EQ(ReadAll(handle), "entries");
  ASSERT_TRUE(platform_->SeekFile(h, SeekOrigin::Current, -3, position, error));
  EXPECT_EQ(position, 7u);
  EXPECT_EQ(ReadAll(handle), "ies");
  EXPECT_FALSE(platform_->SeekFile(h, SeekOrigin::Start, -1, position, error));
  EXPECT_EQ(error, 0x19);
  EXPECT_TRUE(Close(handle));
  // Created as given, bytes as written.
  EXPECT_EQ(Host("Backup.Lfn"), std::string("\\\0\0entries", 10));
  // Closed means gone.
  EXPECT_FALSE(Close(handle));
  uint8_t byte = 0;
  uint16_t done = 0;
  EXPECT_FALSE(platform_->ReadFile(h, &byte, 1, done, error));
  EXPECT_EQ(error, 6);
}

TEST_F(PlatformFiles, CreatingAgainTruncatesTheFileThatMatchesInAnyCase) {
  Put("backup.lfn", "old contents");
  const int handle = Create("BACKUP.LFN");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(WriteText(handle, "new"), 3);
  EXPECT_TRUE(Close(handle));
  EXPECT_EQ(Host("backup.lfn"), "new");
  EXPECT_FALSE(HostExists("BACKUP.LFN"));
}

TEST_F(PlatformFiles, NamesMatchCaseInsensitivelyExactMatchFirst) {
  Put("Windows/System/ReadMe.TXT", "readme");
  Put("Same/abc", "lower");
  Put("Same/ABC", "upper");
  int handle = Open("H:\\WINDOWS\\SYSTEM\\README.TXT");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadAll(handle), "readme");
  Close(handle);
  for (const auto& [name, content] : {std::pair{"same\\abc", "lower"}, std::pair{"same\\ABC", "upper"},
                                      std::pair{"same\\Abc", "upper"}}) {
    handle = Open(name);
    ASSERT_GE(handle, 0) << name;
    EXPECT_EQ(ReadAll(handle), content) << name;  // else the first in byte order
    Close(handle);
  }
}

TEST_F(PlatformFiles, DotDotNeverLeavesTheMountedFolder) {
  Put("inside.txt", "inside");
  EXPECT_EQ(Open("..\\outside.txt"), -2);
  EXPECT_EQ(Open("H:\\..\\..\\outside.txt"), -2);
  const int made = Create("..\\made.txt");  // lands in the root of the drive
  EXPECT_GE(made, 5);
  // A new file takes its name when it is closed whole.
  EXPECT_FALSE(HostExists("made.txt"));
  Close(made);
  EXPECT_TRUE(HostExists("made.txt"));
  EXPECT_EQ(test::ReadHostFile(dir_.File("outside.txt")), "outside");
  const int handle = Open("..\\..\\sub\\..\\inside.txt");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadAll(handle), "inside");
}

TEST_F(PlatformFiles, ErrorCodes) {
  Put("Dir/file.txt", "x");
  struct Case {
    const char* name;
    bool create;
    int result;
  };
  const Case cases[] = {
      {"dir\\missing.txt", false, -2},   // file not found
      {"nowhere\\file.txt", false, -3},  // path not found
      {"dir\\file.txt\\x", false, -3},   // a file is no folder
      {"dir", false, -5},                // a folder is no file
      {"H:\\", false, -5},
      {"", false, -2},
      {"nowhere\\new.txt", true, -3},
      {"dir\\file.txt\\new", true, -3},
      {"dir", true, -5},  // a folder is never truncated
      {"H:\\", true, -5},
      {"", true, -2},
      {"Q:\\new.txt", true, -15},
      {"dir\\file.txt\\", false, -3},  // a name ending in a backslash is no file
      {"dir\\made\\", true, -3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.create ? Create(c.name) : Open(c.name), c.result) << c.name;
  EXPECT_EQ(Host("Dir/file.txt"), "x");
  EXPECT_FALSE(HostExists("Dir/made"));
}

TEST_F(PlatformFiles, TwentyHandlesAtMost) {
  Put("f.txt", "x");
  std::vector<int> handles;
  for (int k = 0; k < 15; ++k) {
    handles.push_back(Open("f.txt"));
    ASSERT_GE(handles.back(), 5);
  }
  EXPECT_EQ(Open("f.txt"), -4);
  EXPECT_EQ(Create("g.txt"), -4);
  EXPECT_FALSE(HostExists("g.txt"));  // nothing is created when no handle is left
  ASSERT_TRUE(Close(handles[3]));
  EXPECT_EQ(Open("f.txt"), handles[3]);  // the lowest free handle again
  uint16_t error = 0;
  EXPECT_FALSE(platform_->CloseFile(20, error));
  EXPECT_EQ(error, 6);
}

TEST_F(PlatformFiles, NulOpensInEveryFolderThatExists) {
  Folder("Dir/Sub");
  Put("Dir/file.txt");
  struct Case {
    const char* name;
    bool opens;
  };
  const Case cases[] = {
      {"H:\\NUL", true},        {"H:\\DIR\\SUB\\nul", true}, {"dir\\NUL.TXT", true},
      {"dir\\nul.", true},      {"H:\\NOSUCH\\NUL", false},  {"dir\\file.txt\\NUL", false},
      {"dir\\NULL", false},
  };
  for (const Case& c : cases) {
    const int handle = Open(c.name, OpenMode::ReadWrite);
    EXPECT_EQ(handle >= 0, c.opens) << c.name << " " << handle;
    if (handle >= 0) {
      EXPECT_EQ(WriteText(handle, "vanishes"), 8);
      EXPECT_EQ(ReadAll(handle), "");
      EXPECT_TRUE(Close(handle));
    }
  }
  EXPECT_EQ(Open("H:\\NOSUCH\\NUL"), -3);
  EXPECT_EQ(Open("dir\\NULL"), -2);
  // Creating the device writes no host file.
  const int handle = Create("dir\\nul");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(WriteText(handle, "gone"), 4);
  Close(handle);
  EXPECT_FALSE(HostExists("Dir/nul"));
}

TEST_F(PlatformFiles, ConIsTheConsoleAndTheStandardHandlesStayOpen) {
  const int handle = Create("CON");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(WriteText(handle, "to the console\r\n"), 16);
  Close(handle);
  EXPECT_FALSE(HostExists("CON"));
  EXPECT_EQ(WriteText(1, "report\r\n"), 8);
  EXPECT_TRUE(Close(1));
  EXPECT_EQ(WriteText(1, "still\r\n"), 7);
  EXPECT_EQ(WriteText(2, "message\r\n"), 9);
  EXPECT_EQ(WriteText(4, "printer\r\n"), 9);  // nothing attached: vanishes
  EXPECT_EQ(ConsoleOutput(), "to the console\nreport\nstill\nmessage\n");
}

TEST_F(PlatformFiles, ReadOnlyFolderDrivesRefuseWrites) {
  Folder("ro");
  test::WriteHostFile(root_ + "/ro/file.txt", "keep");
  ASSERT_TRUE(platform_->Mount('R', std::make_unique<FolderDrive>(root_ + "/ro", false, true)));
  EXPECT_EQ(Create("R:\\new.txt"), -5);
  EXPECT_EQ(Create("R:\\file.txt"), -5);
  EXPECT_EQ(Open("R:\\file.txt", OpenMode::Write), -5);
  EXPECT_EQ(Open("R:\\file.txt", OpenMode::ReadWrite), -5);
  const int handle = Open("R:\\FILE.TXT");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadAll(handle), "keep");
  EXPECT_EQ(Attributes("R:\\file.txt"), "21");
  EXPECT_FALSE(HostExists("ro/new.txt"));
}

TEST_F(PlatformFiles, OnlyPlainFilesOpen) {
  ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0644), 0);
  EXPECT_EQ(Open("pipe"), -5);
  EXPECT_EQ(Create("pipe"), -5);
}

// Under a UTF-8 locale host names are UTF-8 and DOS names code page 437.
class Utf8Names : public Machine {
 protected:
  Utf8Names() : Machine(true) {}
};

TEST_F(Utf8Names, NamesAreConvertedBothWays) {
  Put("Café/Grüße.txt", "hallo");
  Put("日本.txt", "no code page 437 form");
  const int handle = Open("caf\x82\\gr\x81\xE1" "e.txt");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadAll(handle), "hallo");
  // The program's upper case of é is a plain E: still the same folder.
  EXPECT_EQ(Attributes("CAFE\\GR\x9A\xE1" "E.TXT"), "20");
  const int made = Create("caf\x82\\\x9C" "5.txt");
  ASSERT_GE(made, 0);
  Close(made);
  EXPECT_TRUE(HostExists("Café/£5.txt"));
  // A name without a code page 437 form is reached by no DOS name.
  EXPECT_EQ(Open("??.txt"), -2);
}

// Names of other lengths are passed over; a name whose UTF-8 form is longer
// than its DOS text is still found.
TEST_F(Utf8Names, AMatchIsFoundAmongNamesOfEveryLength) {
  for (const char* other : {"BACKUP.LF", "backup.lfn.old", "b", "Xackup.lfn", "Äckup.lfn", "ÄÄ.TXT.old"})
    Put(std::string("work/") + other, "other");
  Put("work/Backup.Lfn", "backup");
  Put("work/ää.txt", "umlauts");
  for (const auto& [dosName, content] : {std::pair{"work\\BACKUP.LFN", "backup"},
                                         std::pair{"work\\backup.lfn", "backup"},
                                         std::pair{"work\\" "\x8E\x8E.TXT", "umlauts"},
                                         std::pair{"work\\" "\x84\x84.txt", "umlauts"}}) {
    const int handle = Open(dosName);
    ASSERT_GE(handle, 0) << dosName;
    EXPECT_EQ(ReadAll(handle), content) << dosName;
    Close(handle);
  }
  EXPECT_EQ(Open("work\\" "\x8E.TXT"), -2);
}

TEST_F(PlatformFiles, InTheCLocaleNamesAreBytes) {
  Put("Caf\xC3\xA9.txt", "bytes");
  const int handle = Open("caf\xC3\xA9.txt");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadAll(handle), "bytes");
  EXPECT_EQ(Open("cafe.txt"), -2);
  // Every name is its own DOS text: one of another length is passed over.
  Put("CAF\xC3\xA9.TX", "shorter");
  Put("caf\xC3\xA9.txt.old", "longer");
  const int again = Open("CAF\xC3\xA9.TXT");
  ASSERT_GE(again, 0);
  EXPECT_EQ(ReadAll(again), "bytes");
}

}  // namespace
}  // namespace nk::host

namespace nk::host {
namespace {

TEST_F(PlatformFiles, TheFolderDriveNamesComponentsAsItStoresThem) {
  Put("Windows/System/ReadMe.txt");
  FolderDrive drive(root_, false);
  EXPECT_EQ(drive.CanonicalComponents({"WINDOWS", "system", "README.TXT"}),
            (Components{"Windows", "System", "ReadMe.txt"}));
  EXPECT_EQ(drive.CanonicalComponents({"windows", "new", "file.txt"}), (Components{"Windows", "NEW", "FILE.TXT"}));
  EXPECT_TRUE(drive.CanonicalComponents({}).empty());
}

}  // namespace
}  // namespace nk::host
