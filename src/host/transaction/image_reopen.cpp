// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/image_reopen.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace nk::host {

UniqueFd ReopenForWriting(int heldFd, const std::string& path, std::string& why) {
  struct stat held {};
  if (::fstat(heldFd, &held) != 0) {
    why = "it cannot be examined (" + ErrorText(errno) + ")";
    return UniqueFd();
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat now {};
  if (!fd.valid() || ::fstat(fd.get(), &now) != 0) {
    why = "it cannot be opened for writing (" + ErrorText(errno) + ")";
    return UniqueFd();
  }
  const bool same = S_ISBLK(held.st_mode) ? S_ISBLK(now.st_mode) && now.st_rdev == held.st_rdev
                                          : now.st_dev == held.st_dev && now.st_ino == held.st_ino;
  if (!same) {
    why = "the name no longer leads to the file that was read (it was renamed or replaced meanwhile)";
    return UniqueFd();
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace nk::host
