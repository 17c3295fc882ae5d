// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/setup/restore_words.h"

#include <gtest/gtest.h>

#include "fat_tools.h"
#include "host/dos/console.h"
#include "host/dos/platform.h"
#include "host/image/image_drive.h"
#include "host/setup/host_options.h"
#include "host/setup/machine_setup.h"
#include "recorded_report.h"
#include "support/arena.h"

namespace nk::host {
namespace {

// Each DOS command line (the host's arguments after the host options), and
// whether the program may restore, and so write the image, with it.
TEST(RestoreWords, OnlyASlashAndAnRMayAskForARestore) {
  const struct {
    std::vector<std::string> arguments;
    bool mayRestore;
  } cases[] = {
      {{}, false},
      {{"C:"}, false},
      {{"C:", "/f", "x"}, false},
      {{"C:\\", "/force", "/v", "/nt"}, false},
      {{"/d", "log", "/v", "C:"}, false},
      {{"C:", "/s", "C:\\TEMP", "/nr", "/p"}, false},
      {{"C:", "/f", "ROOT.LFN"}, false},  // an R that follows no slash
      {{"C:", "/l"}, false},
      {{"C:", "/R"}, true},
      {{"C:", "/r"}, true},
      {{"\"C:\"", "\"/r\""}, true},  // a quoted token loses its quotes
      {{"C:/r"}, true},              // a slash starts a token of its own
      {{"C:", "/v/r"}, true},
      {{"C:", "/R/FORCE"}, true},
      {{"/f", "/r"}, true},      // a backup file named /r: counted as a restore, which is safe
      {{"C:\\a/rb"}, true},      // "/rb" is no restore; counted as one all the same
      {{"C:", "/f", "\xc3\x84.lfn"}, true},  // a character from 80h on may become anything
      {{"C:", "/", "r"}, false},             // the blank between them makes two tokens
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(DosArgumentsMayRestore(c.arguments), c.mayRestore) << shown;
  }
}

// The host options say so, and the image drive of a run that cannot
// restore keeps nothing for a commit.
TEST(RestoreWords, ARunThatCannotRestoreMountsTheImageWritingNothing) {
  test::TempDir dir;
  const std::string image = dir.File("floppy.img");
  ASSERT_TRUE(test::MakeFloppy(image));
  const struct {
    std::vector<std::string> arguments;
    PagerState state;
  } cases[] = {
      {{"C:", "/force"}, PagerState::NoWrites},
      {{"C:", "/d", "log", "/v"}, PagerState::NoWrites},
      {{"C:", "/r"}, PagerState::Reading},
      {{"C:", "\"/R\""}, PagerState::Reading},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-i", image};
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    HostOptions options;
    std::string problem;
    ASSERT_TRUE(ParseHostOptions(args, options, problem)) << problem;
    EXPECT_EQ(options.writesNothing, c.state == PagerState::NoWrites);
    ASSERT_TRUE(AssignDriveLetters(options, problem)) << problem;
    std::vector<uint8_t> memory(256 * 1024);
    Arena arena(memory.data(), memory.size(), 4096);
    Console console(-1, -1, -1, false);
    HostPlatform platform(console, arena, PlatformSettings{});
    test::RecordedReport report;
    ASSERT_TRUE(SetUpMachine(options, dir.path(), false, platform, report, problem)) << problem;
    const auto* drive = dynamic_cast<const ImageDrive*>(platform.DriveAt('C'));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->pager().state(), c.state) << NameOf(c.state);
  }
}

}  // namespace
}  // namespace nk::host
