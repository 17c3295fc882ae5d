// SPDX-License-Identifier: GPL-3.0-or-later
// The host's POSIX helpers: the descriptor holder closes once, however it
// is moved, and cannot be copied; the full-read loop tells the file's end
// from a failure; a folder syncs.
#include "host/posix/posix_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <type_traits>
#include <utility>

#include "fat_tools.h"

namespace nk::test {
namespace {

// A copy would leave two holders of one number, and the second close could hit an unrelated file
// that had since been given it.
static_assert(!std::is_copy_constructible_v<host::UniqueFd>);
static_assert(!std::is_copy_assignable_v<host::UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<host::UniqueFd>);

// Asks for the descriptor's flags, which changes nothing; errno is read only after a failure, and
// only EBADF counts as closed.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesOnceWhereverItIsMoved) {
  TempDir dir;
  WriteHostFile(dir.File("f"), "bytes");
  const int raw = open(dir.File("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    // The inner scope ends all three holders before the check below, which must come before
    // anything else opens a file and reuses the number.
    host::UniqueFd a(raw);
    host::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    host::UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
  host::UniqueFd released(open(dir.File("f").c_str(), O_RDONLY | O_CLOEXEC));
  // Release gives up ownership without closing, so the test closes the number itself.
  const int kept = released.Release();
  EXPECT_FALSE(released.valid());
  EXPECT_TRUE(IsOpen(kept));
  close(kept);
}

TEST(PosixIo, ReadAllTellsTheEndFromAFailure) {
  TempDir dir;
  WriteHostFile(dir.File("f"), "0123456789");
  const host::UniqueFd fd(open(dir.File("f").c_str(), O_RDWR | O_CLOEXEC));
  uint8_t buffer[16] = {};
  bool ended = false;
  // Bytes 2 to 9 end exactly at the file's end, which still counts as a full read.
  EXPECT_TRUE(host::ReadAll(fd.get(), 2, buffer, 8, ended));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "23456789");
  // From offset 4 only six of the eight bytes exist.
  EXPECT_FALSE(host::ReadAll(fd.get(), 4, buffer, 8, ended));
  EXPECT_TRUE(ended);
  // The flag is still true from the call before, so this also shows that a failure clears it.
  EXPECT_FALSE(host::ReadAll(-1, 0, buffer, 1, ended));
  EXPECT_FALSE(ended);
  EXPECT_EQ(errno, EBADF);
  const uint8_t more[] = {'a', 'b'};
  // Offset 10 is the file's length, so the write extends it to 12 bytes.
  EXPECT_TRUE(host::WriteAll(fd.get(), 10, more, 2));
  EXPECT_EQ(ReadHostFile(dir.File("f")), "0123456789ab");
  EXPECT_EQ(host::FolderOf("/a/b/c"), "/a/b");
  EXPECT_EQ(host::FolderOf("/c"), "/");
  EXPECT_EQ(host::FolderOf("c"), ".");
  EXPECT_TRUE(host::SyncFolderOf(dir.File("f")));
  EXPECT_FALSE(host::SyncFolder(dir.File("missing")));
}

}  // namespace
}  // namespace nk::test
