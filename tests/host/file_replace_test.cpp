// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file whole or not at all, through the named side file that a
// folder without unnamed files (vfat, many network file systems) gets: the
// old file keeps its bytes until the commit, a new file appears only whole,
// a name another process took meanwhile is never overwritten, and a
// replacement that is dropped leaves no file behind.
#include "host/posix/file_replace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fat_tools.h"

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

}  // namespace
}  // namespace nk::test
