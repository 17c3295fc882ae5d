// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file whole or not at all, through the unnamed file a folder
// makes and through the named side file that a folder without unnamed files
// (vfat, many network file systems) gets: the old file keeps its bytes until
// the commit, a new file appears only whole, a name another process took
// meanwhile is never overwritten, a commit that fails leaves the old file as
// it was, a write that meets the file-size limit leaves nothing behind, and
// the side file lies beside the file replaced, under a name no other file
// has.
#include "host/posix/file_replace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "host/posix/posix_io.h"

namespace nk::test {
namespace {

using host::PendingReplace;
using host::SideFile;

void Put(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

size_t FilesIn(const std::string& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(FileReplace, ANamedSideFileReplacesTheOldFileOnlyAtItsCommit) {
  TempDir dir;
  const std::string target = dir.File("BACKUP.LFN");
  WriteHostFile(target, "the old backup");
  ::chmod(target.c_str(), 0640);
  PendingReplace pending;
  const int fd = host::OpenReplacement(target, pending, SideFile::Named);
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(pending.temporary.empty());
  EXPECT_EQ(pending.temporary.rfind(dir.path() + "/.BACKUP.LFN.namekeep-", 0), 0u) << pending.temporary;
  Put(fd, "the new backup, whole");
  EXPECT_EQ(ReadHostFile(target), "the old backup");
  ASSERT_TRUE(host::CommitReplacement(fd, pending));
  ::close(fd);
  EXPECT_EQ(ReadHostFile(target), "the new backup, whole");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(FileReplace, ADroppedReplacementLeavesTheOldFileAndNoSideFile) {
  TempDir dir;
  const std::string target = dir.File("BACKUP.LFN");
  WriteHostFile(target, "the old backup");
  PendingReplace pending;
  const int fd = host::OpenReplacement(target, pending, SideFile::Named);
  ASSERT_GE(fd, 0);
  Put(fd, "half of it");
  ::close(fd);
  host::AbandonReplacement(pending);
  EXPECT_EQ(ReadHostFile(target), "the old backup");
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(FileReplace, ANewFileTakesOnlyAFreeName) {
  TempDir dir;
  const std::string target = dir.File("NEW.LFN");
  PendingReplace pending;
  const int fd = host::OpenNewFile(target, 0644, pending, SideFile::Named);
  ASSERT_GE(fd, 0);
  Put(fd, "new bytes");
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_TRUE(host::CommitReplacement(fd, pending));
  ::close(fd);
  EXPECT_EQ(ReadHostFile(target), "new bytes");
  EXPECT_EQ(FilesIn(dir.path()), 1u);

  // Another process makes a file of that name before the commit: it stays.
  const std::string other = dir.File("OTHER.LFN");
  PendingReplace second;
  const int fd2 = host::OpenNewFile(other, 0644, second, SideFile::Named);
  ASSERT_GE(fd2, 0);
  Put(fd2, "ours");
  WriteHostFile(other, "theirs");
  EXPECT_FALSE(host::CommitReplacement(fd2, second));
  EXPECT_EQ(errno, EEXIST);
  ::close(fd2);
  EXPECT_EQ(ReadHostFile(other), "theirs");
  EXPECT_EQ(FilesIn(dir.path()), 2u);
}

// The side file's name beside `target` for this process and `attempt`.
std::string SideNameOf(const std::string& folder, const std::string& base, int attempt) {
  return folder + "/." + base + ".namekeep-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// Both kinds of side file: the old file stays as it was, and no other entry
// shows in the folder, until the commit puts the whole new file in its place
// with the old file's permissions.
TEST(FileReplace, EitherSideFileReplacesTheOldFileWholeAtItsCommit) {
  for (const SideFile side : {SideFile::UnnamedWherePossible, SideFile::Named}) {
    SCOPED_TRACE(side == SideFile::Named ? "named" : "unnamed");
    TempDir dir;
    const std::string target = dir.File("BACKUP.LFN");
    WriteHostFile(target, "the old backup");
    ::chmod(target.c_str(), 0604);
    PendingReplace pending;
    const host::UniqueFd fd(host::OpenReplacement(target, pending, side));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(pending.temporary.empty(), side == SideFile::UnnamedWherePossible);
    const std::string bytes(200000, 'n');
    ASSERT_TRUE(host::WriteAll(fd.get(), 0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(ReadHostFile(target), "the old backup");
    EXPECT_EQ(FilesIn(dir.path()), side == SideFile::Named ? 2u : 1u);
    ASSERT_TRUE(host::CommitReplacement(fd.get(), pending));
    EXPECT_EQ(ReadHostFile(target), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(FilesIn(dir.path()), 1u);
  }
}

// A link names the file replaced: the side file lies in the folder of the
// file the link leads to (a rename works only within one file system), the
// link stays a link and the file behind it takes the new bytes.
TEST(FileReplace, TheSideFileLiesBesideTheFileALinkLeadsTo) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("real"));
  std::filesystem::create_directory(dir.File("links"));
  const std::string target = dir.File("real/BACKUP.LFN");
  const std::string link = dir.File("links/BACKUP.LFN");
  WriteHostFile(target, "the old backup");
  std::filesystem::create_symlink(target, link);
  for (const SideFile side : {SideFile::UnnamedWherePossible, SideFile::Named}) {
    PendingReplace pending;
    const host::UniqueFd fd(host::OpenReplacement(link, pending, side));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(pending.target, std::filesystem::canonical(target).string());
    if (side == SideFile::Named) {
      EXPECT_EQ(pending.temporary, SideNameOf(std::filesystem::canonical(dir.File("real")).string(), "BACKUP.LFN", 0));
      EXPECT_EQ(FilesIn(dir.File("links")), 1u);
    }
    Put(fd.get(), side == SideFile::Named ? "named" : "unnamed");
    ASSERT_TRUE(host::CommitReplacement(fd.get(), pending));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadHostFile(link), "named");
  EXPECT_EQ(FilesIn(dir.File("real")), 1u);
}

// A file of the side file's name is there already (a run killed before its
// commit, with the same process number): it is never opened over, nor
// renamed over the target; the next name is taken.
TEST(FileReplace, ASideNameThatIsTakenIsPassedOver) {
  for (const SideFile side : {SideFile::UnnamedWherePossible, SideFile::Named}) {
    SCOPED_TRACE(side == SideFile::Named ? "named" : "unnamed");
    TempDir dir;
    const std::string target = dir.File("BACKUP.LFN");
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    const std::string stale = SideNameOf(folder, "BACKUP.LFN", 0);
    WriteHostFile(target, "the old backup");
    WriteHostFile(stale, "left by a run cut short");
    PendingReplace pending;
    const host::UniqueFd fd(host::OpenReplacement(target, pending, side));
    ASSERT_TRUE(fd.valid());
    if (side == SideFile::Named) {
      EXPECT_EQ(pending.temporary, SideNameOf(folder, "BACKUP.LFN", 1));
    }
    Put(fd.get(), "the new backup");
    ASSERT_TRUE(host::CommitReplacement(fd.get(), pending));
    EXPECT_EQ(ReadHostFile(target), "the new backup");
    EXPECT_EQ(ReadHostFile(stale), "left by a run cut short");
    EXPECT_EQ(FilesIn(dir.path()), 2u);
  }
}

// The commit fails before the new file takes the name: the old file keeps
// its bytes and no side file is left. A folder that takes no new entry
// (immutable) fails the link of an unnamed file and the rename of a named
// one; a named side file that was removed meanwhile fails its rename.
TEST(FileReplace, ACommitThatFailsLeavesTheOldFileAsItWas) {
  {
    TempDir dir;
    const std::string target = dir.File("BACKUP.LFN");
    WriteHostFile(target, "the old backup");
    PendingReplace pending;
    const host::UniqueFd fd(host::OpenReplacement(target, pending, SideFile::Named));
    ASSERT_TRUE(fd.valid());
    Put(fd.get(), "the new backup");
    ASSERT_EQ(::unlink(pending.temporary.c_str()), 0);
    EXPECT_FALSE(host::CommitReplacement(fd.get(), pending));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ReadHostFile(target), "the old backup");
    EXPECT_EQ(FilesIn(dir.path()), 1u);
  }
  for (const SideFile side : {SideFile::UnnamedWherePossible, SideFile::Named}) {
    SCOPED_TRACE(side == SideFile::Named ? "named" : "unnamed");
    TempDir dir;
    const std::string folder = dir.File("work");
    std::filesystem::create_directory(folder);
    const std::string target = folder + "/BACKUP.LFN";
    WriteHostFile(target, "the old backup");
    PendingReplace pending;
    const host::UniqueFd fd(host::OpenReplacement(target, pending, side));
    ASSERT_TRUE(fd.valid());
    Put(fd.get(), "the new backup");
    if (RunCommand({"chattr", "+i", folder}).exitCode != 0) GTEST_SKIP() << "chattr +i is not available here";
    const bool committed = host::CommitReplacement(fd.get(), pending);
    const int error = errno;
    RunCommand({"chattr", "-i", folder});
    EXPECT_FALSE(committed);
    EXPECT_EQ(error, EPERM);
    EXPECT_EQ(ReadHostFile(target), "the old backup");
    host::AbandonReplacement(pending);
    EXPECT_EQ(FilesIn(folder), 1u);
  }
}

// A write that meets the file-size limit (as a full disk would) fails; the
// replacement dropped then leaves the old file, and a new file no file at
// all under its name.
TEST(FileReplace, AWriteOverTheFileSizeLimitLeavesNothingBehind) {
  for (const SideFile side : {SideFile::UnnamedWherePossible, SideFile::Named}) {
    SCOPED_TRACE(side == SideFile::Named ? "named" : "unnamed");
    TempDir dir;
    const std::string target = dir.File("BACKUP.LFN");
    const std::string fresh = dir.File("NEW.LFN");
    WriteHostFile(target, "the old backup");
    PendingReplace replacing;
    PendingReplace making;
    const host::UniqueFd old(host::OpenReplacement(target, replacing, side));
    const host::UniqueFd made(host::OpenNewFile(fresh, 0644, making, side));
    ASSERT_TRUE(old.valid());
    ASSERT_TRUE(made.valid());
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<uint8_t> bytes(10000, 0x42);
    const bool replaced = host::WriteAll(old.get(), 0, bytes.data(), bytes.size());
    const int replaceError = errno;
    const bool written = host::WriteAll(made.get(), 0, bytes.data(), bytes.size());
    const int writeError = errno;
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(replaceError, EFBIG);
    EXPECT_FALSE(written);
    EXPECT_EQ(writeError, EFBIG);
    host::AbandonReplacement(replacing);
    host::AbandonReplacement(making);
    EXPECT_EQ(ReadHostFile(target), "the old backup");
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(FilesIn(dir.path()), 1u);
  }
}

// A new file made through an unnamed one: no name until the commit, and a
// name another process took meanwhile is not replaced.
TEST(FileReplace, AnUnnamedNewFileTakesOnlyAFreeName) {
  TempDir dir;
  const std::string target = dir.File("NEW.LFN");
  PendingReplace pending;
  const host::UniqueFd fd(host::OpenNewFile(target, 0600, pending));
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(pending.temporary.empty());
  Put(fd.get(), "ours");
  EXPECT_EQ(FilesIn(dir.path()), 0u);
  WriteHostFile(target, "theirs");
  EXPECT_FALSE(host::CommitReplacement(fd.get(), pending));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadHostFile(target), "theirs");
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

}  // namespace
}  // namespace nk::test
