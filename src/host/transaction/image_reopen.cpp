// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/image_reopen.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace nk::host {

// Opens the path for reading and writing, and returns the descriptor only when fstat shows the
// same file or block device as the held one.
UniqueFd ReopenForWriting(int heldFd, const std::string& path, HostError& why) {
  struct stat held {};
  if (::fstat(heldFd, &held) != 0) {
    why.kind = HostErrorKind::ReopenUnexaminable;
    why.error = errno;
    return UniqueFd();
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat now {};
  if (!fd.valid() || ::fstat(fd.get(), &now) != 0) {
    why.kind = HostErrorKind::ReopenFailed;
    why.error = errno;
    return UniqueFd();
  }
  // A block device is compared by the device its node stands for, so two nodes of one disk match;
  // anything else must agree in device and inode.
  const bool same = S_ISBLK(held.st_mode) ? S_ISBLK(now.st_mode) && now.st_rdev == held.st_rdev
                                          : now.st_dev == held.st_dev && now.st_ino == held.st_ino;
  if (!same) {
    why.kind = HostErrorKind::ReopenReplaced;
    return UniqueFd();
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace nk::host
