// SPDX-License-Identifier: GPL-3.0-or-later
// The posix room, the lowest of the host: helpers over POSIX calls that every
// room shares (file_replace: a file replaced whole or not at all; crc32: the
// journal's checksum).
//
// Replacing an existing host file only once its new contents are whole and
// on the disk. The new bytes go to an unnamed file in the old file's folder
// (O_TMPFILE): whatever ends the run before the close (a fatal error, a
// signal, a crash) leaves no trace of it and the old file as it was. At a
// successful close the new file is synced, given a name beside the old one,
// renamed over it and the folder is synced, so that after a crash either the
// old file or the whole new one is there.
#pragma once

#include <string>

namespace nk::host {

struct PendingReplace {
  std::string target;  // the file replaced, symbolic links followed
  std::string folder;  // the target's folder
};

// An unnamed file, open for reading and writing, in the folder of the
// existing regular file `hostPath` (followed through symbolic links), with
// that file's permission bits; `pending` is filled. -1 when no such file can
// be made there (a folder that cannot be written, a file system without
// unnamed files, a target that cannot be written): the caller then writes in
// place.
int OpenReplacement(const std::string& hostPath, PendingReplace& pending);

// Syncs the file of `fd`, links it into the folder under a fresh name and
// renames that over the target, then syncs the folder. False, with errno
// set and the target untouched, when any step before the rename fails (a
// name linked already is removed again); false too when the folder's sync
// fails after the rename: the new file is then in place, but perhaps not
// yet on the disk.
bool CommitReplacement(int fd, const PendingReplace& pending);

}  // namespace nk::host
