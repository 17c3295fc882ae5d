// SPDX-License-Identifier: GPL-3.0-or-later
// The names in an open folder, read through getdents64 into a buffer on the
// stack: no directory stream to allocate, no call per name.
#pragma once

#include <cerrno>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

namespace nk::host {

// Calls `visit(name, type)` for each entry of the open folder `folderFd`
// (`type` the entry's DT_ value, DT_UNKNOWN where the file system does not
// say); `visit` returns false to stop. The kernel bounds the entries, and
// each is visited once.
template <class Visit>
void ForEachFolderName(int folderFd, Visit visit) {
  alignas(8) char buffer[32768];
  for (;;) {
    const long got = syscall(SYS_getdents64, folderFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (long at = 0; at + 19 < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2),
      // type (1), then the name with its NUL.
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      if (length == 0 || at + length > got) return;
      if (!visit(static_cast<const char*>(buffer + at + 19), static_cast<unsigned char>(buffer[at + 18]))) return;
      at += length;
    }
  }
}

}  // namespace nk::host
