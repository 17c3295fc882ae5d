// SPDX-License-Identifier: GPL-3.0-or-later
// A restore is asked for in every way the DOS command line can spell /r,
// and each one writes the image: the host mounts an image writing nothing
// only for a command line that cannot ask for one.
#include <gtest/gtest.h>

#include <filesystem>

#include "fat_tools.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

TEST(RestoreSpellingsE2eTest, EverySpellingOfRestoreWritesTheImage) {
  const std::vector<std::vector<std::string>> spellings = {
      {"C:", "/r", "/force"},   {"C:", "/R", "/FORCE"}, {"C:/r/force"},
      {"\"C:\"", "\"/R\"", "/force"}, {"/force", "/v/R", "C:"},
  };
  for (const auto& restoreArgs : spellings) {
    std::string shown;
    for (const std::string& a : restoreArgs) shown += " " + a;
    SCOPED_TRACE(shown);
    TempDir dir;
    RealVolume volume;
    ASSERT_TRUE(MakeRealVolume("floppy", dir.path(), volume) && PopulateTree(volume.mtools, dir.path(), 10));
    const std::string mdir = MdirAll(volume.mtools);
    std::vector<std::string> backup = volume.mount;
    backup.insert(backup.end(), {"C:", "/d", "log", "/v"});
    const CommandResult saved = RunNamekeep(backup, dir.path());
    ASSERT_EQ(saved.exitCode, 0) << Describe(saved);
    ASSERT_TRUE(StripLongNames(volume.file, StripMode::Compact, volume.offset).ok);
    ASSERT_NE(MdirWithoutFreeSpace(MdirAll(volume.mtools)), MdirWithoutFreeSpace(mdir));
    std::vector<std::string> restore = volume.mount;
    restore.insert(restore.end(), restoreArgs.begin(), restoreArgs.end());
    const CommandResult restored = RunNamekeep(restore, dir.path());
    ASSERT_EQ(restored.exitCode, 0) << Describe(restored);
    EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(volume.mtools)), MdirWithoutFreeSpace(mdir));
    EXPECT_TRUE(FsckFat(volume.file, volume.offset).clean());
  }
}

}  // namespace
}  // namespace nk::test
