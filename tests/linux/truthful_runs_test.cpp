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

// --- images cut short ----------------------------------------------------------

TEST_F(TruthfulRuns, AnImageCutShortIsNamedByEverySubcommand) {
  const std::string floppy = File("floppy.img");
  ASSERT_TRUE(MakeFloppy(floppy));
  ASSERT_TRUE(Mmd(floppy, "/Long folder name"));
  ASSERT_TRUE(PutFile(floppy, dir_.path(), "/Long folder name/A long file name.txt", "text"));
  ASSERT_TRUE(PutFile(floppy, dir_.path(), "/Another long name.txt", "text"));
  ASSERT_EQ(Run({"backup", floppy, "-o", "floppy.lfn"}).exitCode, 0);
  ASSERT_TRUE(StripLongNames(floppy, StripMode::Compact).ok);
  std::filesystem::resize_file(floppy, 100000);
  const std::string cut = ReadHostFile(floppy);
  const std::string line = "namekeep: " + floppy + ": the image ends at sector 195 of a volume of 2,880 sectors: it was cut short\n";
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"backup", floppy, "-o", "cut.lfn"}},
      {{"restore", floppy, "-y", "-f", "floppy.lfn"}},
      {{"restore", floppy, "-y", "--dry-run", "-f", "floppy.lfn"}},
      {{"verify", floppy, "-f", "floppy.lfn"}},
  };
  for (const Case& c : cases) {
    const CommandResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 4) << c.args[0] << Describe(r);
    EXPECT_EQ(r.err.substr(0, line.size()), line) << c.args[0];
    EXPECT_EQ(r.err.find("fsck.fat"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadHostFile(floppy) == cut) << c.args[0];
    EXPECT_EQ(std::filesystem::file_size(floppy), 100000u);
  }
  // The backup still saved what the image holds: the directories, no name.
  const CommandResult listed = Run({"list", "cut.lfn", "-v"});
  EXPECT_EQ(listed.exitCode, 0) << Describe(listed);
  EXPECT_NE(listed.out.find("in 2 directories"), std::string::npos) << listed.out;
}

// --- the end of a run ----------------------------------------------------------

// The namekeep binary under strace, which acts on the N-th call of a kind
// (a signal delivered, an error injected) with no seam in the program.
CommandResult RunTraced(const std::string& workDir, const std::string& inject, const std::vector<std::string>& args) {
  const std::string call = inject.substr(0, inject.find(':'));
  std::vector<std::string> command = {"strace", "-f", "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + inject,
                                      NAMEKEEP_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  RunOptions options;
  options.workDir = workDir;
  options.env = kUtf8;
  return RunCommand(command, options);
}

TEST_F(TruthfulRuns, ASignalBeforeTheCommitDropsTheWritesAndSaysSo) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  const struct {
    const char* signal;
    int exitCode;
  } cases[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}};
  for (const auto& c : cases) {
    // The third read of the image comes during the walk.
    const CommandResult r = RunTraced(dir_.path(), std::string("pread64:signal=") + c.signal + ":when=3", {"restore", image_, "-y"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.signal << Describe(r);
    EXPECT_EQ(r.err, "namekeep: interrupted: nothing was written\n") << c.signal;
    EXPECT_EQ(r.out, "") << c.signal;
    EXPECT_TRUE(ReadHostFile(image_) == stripped) << c.signal;
  }
  // A backup file the run began is gone again; one it replaces is kept.
  const CommandResult fresh = RunTraced(dir_.path(), "pread64:signal=INT:when=3", {"backup", image_, "-o", "new.lfn"});
  EXPECT_EQ(fresh.exitCode, 130) << Describe(fresh);
  EXPECT_FALSE(std::filesystem::exists(File("new.lfn")));
  const std::string old = ReadHostFile(File("BACKUP.LFN"));
  const CommandResult replace = RunTraced(dir_.path(), "pread64:signal=INT:when=3", {"backup", image_, "-y"});
  EXPECT_EQ(replace.exitCode, 130) << Describe(replace);
  EXPECT_TRUE(ReadHostFile(File("BACKUP.LFN")) == old);
}

TEST_F(TruthfulRuns, ASignalDuringTheCommitWaitsForItsEnd) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  const std::string before = MdirWithoutFreeSpace(MdirAll(image_));
  Strip();
  // The first write of the image is the commit's.
  const CommandResult r = RunTraced(dir_.path(), "pwrite64:signal=TERM:when=1", {"restore", image_, "-y"});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, "restored 8 long names in 4 directories\n");
  EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(image_)), before);
  EXPECT_TRUE(FsckFat(image_).clean());
}

TEST_F(TruthfulRuns, TheSummaryComesOnlyAfterACommitThatWorked) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  const CommandResult r = RunTraced(dir_.path(), "pwrite64:error=EIO:when=1", {"restore", image_, "-y"});
  EXPECT_NE(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out.find("restored"), std::string::npos) << Describe(r);
  EXPECT_TRUE(ReadHostFile(image_) == stripped);
}

}  // namespace
}  // namespace nk::test
