// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/posix/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nk::host {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

namespace {

// pread/pwrite may move fewer bytes than asked (a signal, a large request);
// each turn either moves bytes, meets the end of the file or fails, so the
// loop ends after at most `count` turns. `move(done)` moves what is left
// after the first `done` bytes; `ended` tells that a turn moved nothing.
template <class Move>
bool MoveAll(size_t count, bool& ended, Move move) {
  ended = false;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = move(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      ended = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadAll(int fd, uint64_t at, uint8_t* buffer, size_t count, bool& ended) {
  return MoveAll(count, ended, [&](size_t done) {
    return ::pread(fd, buffer + done, count - done, static_cast<off_t>(at + done));
  });
}

bool WriteAll(int fd, uint64_t at, const uint8_t* buffer, size_t count) {
  bool ended = false;
  const bool ok = MoveAll(count, ended, [&](size_t done) {
    return ::pwrite(fd, buffer + done, count - done, static_cast<off_t>(at + done));
  });
  if (ended) errno = ENOSPC;
  return ok;
}

bool ReadSmallFileAt(int folderFd, const char* path, char* text, size_t room, size_t& used) {
  used = 0;
  const int in = ::openat(folderFd, path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  while (used < room) {
    const ssize_t n = ::read(in, text + used, room - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(in);
  return true;
}

std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

bool SyncFolderOf(const std::string& file) { return SyncFolder(FolderOf(file)); }

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace nk::host
