// SPDX-License-Identifier: GPL-3.0-or-later
// The host's POSIX helpers, written once: a move-only holder of a file
// descriptor, the loops that read and write a whole run of bytes however
// the kernel splits it, the sync of a folder after a file in it was made,
// renamed or removed, and the text of an errno value for a message.
//
// Folder sync policy: a file system that cannot sync a folder at all says
// EINVAL (some network and FUSE file systems); that is taken as a folder
// synced as well as the file system can, for the journal and the backup
// replace alike. Every other error is a failed sync.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace nk::host {

// Owns one file descriptor and closes it when it goes; moved, never copied.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Reads `count` bytes at byte `at`, going on after a short read; false when
// the file fails or ends first (`ended` tells which; errno is set on a
// failure).
bool ReadAll(int fd, uint64_t at, uint8_t* buffer, size_t count, bool& ended);
// Writes `count` bytes at byte `at`, going on after a short write; false
// with errno set when the write fails (a write that moves nothing is ENOSPC).
bool WriteAll(int fd, uint64_t at, const uint8_t* buffer, size_t count);

// Reads the small file `path` below the open folder `folderFd` (a /proc or
// /sys file) from its start: at most `room` bytes into `text`, their number
// in `used`. False when it cannot be opened; a read that fails ends it with
// what came before.
bool ReadSmallFileAt(int folderFd, const char* path, char* text, size_t room, size_t& used);

// The folder that holds `file` ("." for a bare name).
std::string FolderOf(const std::string& file);
// fsync of `folder` under the policy above; false with errno set when it
// fails.
bool SyncFolder(const std::string& folder);
// SyncFolder(FolderOf(file)).
bool SyncFolderOf(const std::string& file);

// "No space left on device" and the like, for one line.
std::string ErrorText(int error);

}  // namespace nk::host
