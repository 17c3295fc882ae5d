// SPDX-License-Identifier: GPL-3.0-or-later
// A backup over an existing backup file: the old file is replaced only by a
// whole new one, synced to the disk, and survives every failed run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "fat_image.h"
#include "fat_tools.h"
#include "kit_entries.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;
using kit::FatImage;
using kit::FatParams;

const std::string kOldBackup = "old backup bytes that must survive";

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A floppy whose root holds `count` files with long names.
FatImage RootOfNamedFiles(int count) {
  FatImage image(FatParams::Floppy1440());
  for (int i = 0; i < count; ++i)
    image.AddFile(image.Root(), "F" + std::to_string(i) + ".TXT", "x",
                  u"A long file name number " + kit::BytesToUcs2(std::to_string(i)) + u".txt");
  return image;
}

// A floppy of `folders` folders, each holding `count` files with long
// names: a backup file of about 15 KB per folder.
FatImage FoldersOfNamedFiles(int folders, int count) {
  FatImage image(FatParams::Floppy1440());
  for (int d = 0; d < folders; ++d) {
    const kit::Dir dir = image.AddDirectory(image.Root(), "D" + std::to_string(d),
                                            u"Folder number " + kit::BytesToUcs2(std::to_string(d)));
    for (int i = 0; i < count; ++i)
      image.AddFile(dir, "F" + std::to_string(i) + ".TXT", "",
                    u"A long file name number " + kit::BytesToUcs2(std::to_string(i)) + u".txt");
  }
  return image;
}

class BackupReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work());
    FatImage image(FatParams::Floppy1440());
    image.AddFile(image.Root(), "README.TXT", "hello", u"Read me please.txt");
    ASSERT_TRUE(image.Save(soundImage()));
    // A subdirectory whose first cluster lies beyond the volume: the backup
    // creates its file, then ends with a read error (exit code 97).
    FatImage damaged(FatParams::Floppy1440());
    damaged.AddFile(damaged.Root(), "README.TXT", "hello", u"Read me please.txt");
    kit::ShortEntryFields fields = FatImage::DirectoryFields();
    fields.firstCluster = 0x0F00;
    ASSERT_TRUE(damaged.AppendEntry(damaged.Root(), kit::MakeShortEntry(kit::MakeShortName("BAD"), fields)));
    ASSERT_TRUE(damaged.Save(damagedImage()));
  }
  std::string work() const { return dir.File("work"); }
  std::string soundImage() const { return dir.File("sound.img"); }
  std::string damagedImage() const { return dir.File("damaged.img"); }
  std::string backup() const { return work() + "/BACKUP.LFN"; }
  CommandResult Backup(const std::string& image, const std::string& input = "") {
    return RunNamekeep({"-i", image, "C:"}, work(), input);
  }

  TempDir dir;
};

TEST_F(BackupReplaceTest, AFailedBackupLeavesTheOldFileAsItWas) {
  for (const char* answer : {"/force", "y"}) {
    SCOPED_TRACE(answer);
    WriteHostFile(backup(), kOldBackup);
    const CommandResult run = answer[0] == '/' ? RunNamekeep({"-i", damagedImage(), "C:", "/force"}, work())
                                               : Backup(damagedImage(), "y\n");
    EXPECT_EQ(run.exitCode, 97) << Describe(run);
    EXPECT_NE(run.err.find("Error 4408 reading directory \\BAD\\"), std::string::npos) << run.err;
    EXPECT_EQ(ReadHostFile(backup()), kOldBackup);
    EXPECT_EQ(Names(work()), (std::set<std::string>{"BACKUP.LFN"})) << "no temporary file is left";
  }
}

TEST_F(BackupReplaceTest, ASuccessfulBackupReplacesTheTargetOfALinkAndKeepsItsMode) {
  const std::string store = dir.File("store");
  fs::create_directories(store);
  WriteHostFile(store + "/real.lfn", kOldBackup);
  ASSERT_EQ(::chmod((store + "/real.lfn").c_str(), 0640), 0);
  fs::create_symlink("../store/real.lfn", backup());

  const CommandResult run = RunNamekeep({"-i", soundImage(), "C:", "/force"}, work());
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_TRUE(fs::is_symlink(backup())) << "the link stays a link";
  const std::string written = ReadHostFile(store + "/real.lfn");
  EXPECT_NE(written, kOldBackup);
  EXPECT_NE(written.find("\\"), std::string::npos) << "the root's record";
  struct stat st {};
  ASSERT_EQ(::stat((store + "/real.lfn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(store), (std::set<std::string>{"real.lfn"}));
  EXPECT_EQ(Names(work()), (std::set<std::string>{"BACKUP.LFN"}));
}

// The new file is synced before it takes the old one's place, and the
// folder after; a new file is synced at its close.
TEST_F(BackupReplaceTest, TheBackupFileIsSyncedBeforeTheRunEnds) {
  if (RunCommand({"strace", "-V"}).exitCode != 0) GTEST_SKIP() << "no strace";
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "over an old file" : "a new file");
    fs::remove(backup());
    if (old) WriteHostFile(backup(), kOldBackup);
    const std::string trace = dir.File("trace.txt");
    RunOptions options;
    options.workDir = work();
    const CommandResult run = RunCommand({"strace", "-f", "-o", trace, "-e", "trace=fsync,linkat,rename",
                                          NAMEKEEP_BINARY, "-i", soundImage(), "C:", "/force"},
                                         options);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const std::string calls = ReadHostFile(trace);
    const size_t sync = calls.find("fsync(");
    ASSERT_NE(sync, std::string::npos) << calls;
    if (old) {
      const size_t rename = calls.find("rename(");
      ASSERT_NE(rename, std::string::npos) << calls;
      EXPECT_LT(sync, rename) << calls;
      EXPECT_NE(calls.find("fsync(", rename), std::string::npos) << "the folder is synced: " << calls;
    } else {
      EXPECT_EQ(calls.find("rename("), std::string::npos) << calls;
    }
    EXPECT_NE(ReadHostFile(backup()), kOldBackup);
  }
}

// Where no file can be made beside the old one, the backup writes over the
// old file in place, as it always did.
TEST_F(BackupReplaceTest, AFolderThatCannotTakeANewFileIsWrittenInPlace) {
  WriteHostFile(backup(), kOldBackup);
  struct stat before {};
  ASSERT_EQ(::stat(backup().c_str(), &before), 0);
  if (RunCommand({"chattr", "+i", work()}).exitCode != 0) GTEST_SKIP() << "chattr +i is not available here";
  const CommandResult run = RunNamekeep({"-i", soundImage(), "C:", "/force"}, work());
  RunCommand({"chattr", "-i", work()});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  struct stat after {};
  ASSERT_EQ(::stat(backup().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, written in place";
  EXPECT_NE(ReadHostFile(backup()), kOldBackup);
}

// A write refused for the file-size limit (EFBIG, with SIGXFSZ ignored) is
// a full disk, as ENOSPC is: a short write, reported as one.
TEST_F(BackupReplaceTest, AFileSizeLimitIsAFullDisk) {
  ASSERT_TRUE(RootOfNamedFiles(40).Save(soundImage()));
  const std::string script = "trap '' XFSZ; ulimit -f 1; cd '" + work() + "' && exec '" + NAMEKEEP_BINARY +
                             "' -i '" + soundImage() + "' C:";
  const CommandResult run = RunCommand({"bash", "-c", script});
  EXPECT_EQ(run.exitCode, 84) << Describe(run);
  EXPECT_EQ(run.err, "Error FFFC,0000 writing BACKUP.LFN\n");
}

// A backup file that fits the stream's one buffer reaches the disk only at
// its close; a full disk there leaves the old file as it was, not a
// replacement cut short.
TEST_F(BackupReplaceTest, AFullDiskAtTheLastWriteLeavesTheOldFileAsItWas) {
  ASSERT_TRUE(RootOfNamedFiles(18).Save(soundImage()));
  WriteHostFile(backup(), kOldBackup);
  const std::string script = "trap '' XFSZ; ulimit -f 1; cd '" + work() + "' && exec '" + NAMEKEEP_BINARY +
                             "' -i '" + soundImage() + "' C: /force";
  const CommandResult run = RunCommand({"bash", "-c", script});
  EXPECT_EQ(run.exitCode, 84) << Describe(run);
  EXPECT_EQ(ReadHostFile(backup()), kOldBackup);
  EXPECT_EQ(Names(work()), (std::set<std::string>{"BACKUP.LFN"})) << "no temporary file is left";
}

// The backup file's writes go out in larger pieces than the program's, on
// room reserved before each piece: a disk that fills up halfway still ends
// the run with the short write, and the old backup file stays as it was.
TEST_F(BackupReplaceTest, ADiskThatFillsUpHalfwayEndsWithTheShortWrite) {
  const std::string small = dir.File("small");
  fs::create_directories(small);
  if (RunCommand({"mount", "-t", "tmpfs", "-o", "size=96k", "tmpfs", small}).exitCode != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  ASSERT_TRUE(FoldersOfNamedFiles(16, 100).Save(soundImage()));
  const std::string old = small + "/BACKUP.LFN";
  WriteHostFile(old, kOldBackup);
  const CommandResult run = RunNamekeep({"-i", soundImage(), "C:", "/force"}, small);
  const std::set<std::string> left = Names(small);
  const std::string kept = ReadHostFile(old);
  // And with room enough, the whole file, as the program wrote it.
  const CommandResult roomy = RunNamekeep({"-i", soundImage(), "C:", "/force"}, work());
  RunCommand({"umount", small});
  EXPECT_EQ(run.exitCode, 84) << Describe(run);
  EXPECT_NE(run.err.find("writing BACKUP.LFN"), std::string::npos) << run.err;
  EXPECT_EQ(kept, kOldBackup);
  EXPECT_EQ(left, (std::set<std::string>{"BACKUP.LFN"})) << "no temporary file is left";
  ASSERT_EQ(roomy.exitCode, 0) << Describe(roomy);
  EXPECT_GT(fs::file_size(backup()), 200'000u);
  const CommandResult listing = RunNamekeep({"list", backup()}, work());
  EXPECT_EQ(listing.exitCode, 0) << Describe(listing);
  EXPECT_NE(listing.out.find("A long file name number 99.txt"), std::string::npos);
}

}  // namespace
}  // namespace nk::test
