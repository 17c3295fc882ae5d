// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/reader_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace nk::host {
namespace {

// Far beyond any image, and clear of the bytes emulators lock (100 to 232).
constexpr off_t kLockByte = static_cast<off_t>(1) << 62;
constexpr int kPollMs = 50;

// 1: taken; 0: another holds a conflicting lock; -1: the file system has
// no such locks.
int TryLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockByte;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 1;
  return errno == EAGAIN || errno == EACCES ? 0 : -1;
}

bool Wait(int fd, short type, int waitMs) {
  for (int waited = 0;; waited += kPollMs) {
    const int got = TryLock(fd, type);
    if (got != 0) return true;
    if (waited >= waitMs) return false;
    const struct timespec pause = {0, kPollMs * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

bool TakeReaderLock(int fd, int waitMs) { return Wait(fd, F_RDLCK, waitMs); }

void DropReaderLock(int fd) { TryLock(fd, F_UNLCK); }

bool TakeCommitLock(int fd, int waitMs) { return Wait(fd, F_WRLCK, waitMs); }

}  // namespace nk::host
