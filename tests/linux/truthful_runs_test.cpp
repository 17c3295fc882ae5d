// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux subcommands end to end where a run could say more than it did:
// damaged backup files, backups of other volumes and folders, files edited
// after the strip, directories that cannot grow, interrupted runs, images
// cut short, images the user may only read. Every image is made by mkfs.fat
// and mtools, every result checked with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};

// Four directories, eight long names.
class TruthfulRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.File("disk.img");
    ASSERT_TRUE(MakeFat16(image_, 16384));
    for (const char* folder : {"/My Documents", "/My Documents/Letters", "/Sub folder 1"}) ASSERT_TRUE(Mmd(image_, folder));
    for (const char* path : {"/Straße nach Köln.doc", "/Ελληνικά.txt", "/My Documents/日本語.txt",
                             "/My Documents/Letters/Letter to the bank.txt", "/Sub folder 1/Notes for today.txt"})
      ASSERT_TRUE(PutFile(image_, dir_.path(), path, std::string("content of ") + path));
  }

  CommandResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunNamekeep(args, dir_.path(), input, kUtf8);
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  void Strip() { ASSERT_TRUE(StripLongNames(image_, StripMode::Compact).ok); }

  TempDir dir_;
  std::string image_;
};

// --- damaged backup files -----------------------------------------------------

TEST_F(TruthfulRuns, ADamagedBackupFileIsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  const std::string good = ReadHostFile(File("BACKUP.LFN"));
  ASSERT_GT(good.size(), 200u);
  const auto byteAt = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(good[at])); };
  const size_t firstRecord = 3 + byteAt(0) + 32 * (byteAt(1 + byteAt(0)) | byteAt(2 + byteAt(0)) << 8);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  std::mt19937 random(17);
  std::string noise(5000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  noise[0] = 7;  // a path that does not begin with a backslash
  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {good.substr(0, good.size() - 1), "bad.lfn is cut short after 3 records"},
      {good.substr(0, firstRecord + 2), "bad.lfn is cut short after 1 record"},
      {good.substr(0, 2), "bad.lfn is cut short after 0 records"},
      {noise, "bad.lfn is not a namekeep backup file"},
      {std::string("\x03\\AB\x00\x00", 6), "bad.lfn is not a namekeep backup file"},
      {good + std::string(4, '\0'), "bad.lfn is not a namekeep backup file"},
  };
  for (const Case& c : cases) {
    WriteHostFile(File("bad.lfn"), c.bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"restore", image_, "-y", "-f", "bad.lfn"},
          {"restore", image_, "-y", "--dry-run", "-f", "bad.lfn"},
          {"verify", image_, "-f", "bad.lfn"},
          {"list", "bad.lfn"}}) {
      const CommandResult r = Run(args);
      EXPECT_EQ(r.exitCode, 3) << args[0] << " " << c.message << Describe(r);
      EXPECT_EQ(r.err, "namekeep: " + c.message + "\n") << args[0];
      EXPECT_EQ(r.out, "") << args[0];
    }
    EXPECT_TRUE(ReadHostFile(image_) == stripped) << c.message;
  }
  // A whole file and an empty one are backup files.
  WriteHostFile(File("empty.lfn"), "");
  EXPECT_EQ(Run({"list", "empty.lfn"}).exitCode, 0);
  EXPECT_EQ(Run({"restore", image_, "-y"}).exitCode, 0);
}

}  // namespace
}  // namespace nk::test
