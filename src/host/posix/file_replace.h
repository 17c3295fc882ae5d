// SPDX-License-Identifier: GPL-3.0-or-later
// The posix room, the lowest of the host: helpers over POSIX calls that every
// room shares (posix_io: the descriptor holder, the full-read and full-write
// loops, the folder sync and the error text; file_replace: a file replaced,
// or made, whole or not at all; crc32: the journal's checksum).
//
// Replacing an existing host file only once its new contents are whole and
// on the disk. The new bytes go to an unnamed file in the old file's folder
// (O_TMPFILE): whatever ends the run before the close (a fatal error, a
// signal, a crash) leaves no trace of it and the old file as it was. At a
// successful close the new file is synced, given a name beside the old one,
// renamed over it and the folder is synced, so that after a crash either the
// old file or the whole new one is there. A folder whose file system holds
// no unnamed files (vfat, many network and FUSE file systems) gets a named
// one instead, hidden beside the target (".NAME.namekeep-PID-N") and renamed
// over it the same way; a run cut short may leave that file behind, never a
// partial file under the target's name.
#pragma once

#include <sys/types.h>

#include <string>

namespace nk::host {

// Where the new bytes go: an unnamed file where the file system makes one
// (else a named one), or a named one in any case.
enum class SideFile { UnnamedWherePossible, Named };

struct PendingReplace {
  std::string target;  // the file replaced, symbolic links followed
  std::string folder;  // the target's folder
  bool fresh = false;  // no file of that name existed: the new one takes it
  std::string temporary;  // the named file the new bytes go to, where no unnamed one can be made
};

// An unnamed file, open for reading and writing, in the folder of the
// existing regular file `hostPath` (followed through symbolic links), with
// that file's permission bits; `pending` is filled. -1 when no such file can
// be made there (a folder that cannot be written, a file system without
// unnamed files, a target that cannot be written): the caller then writes in
// place.
int OpenReplacement(const std::string& hostPath, PendingReplace& pending,
                    SideFile side = SideFile::UnnamedWherePossible);

// As OpenReplacement, for a file `hostPath` that does not exist yet: an
// unnamed file in its folder with `permissions` (less the umask), which takes
// the name at its commit, so that a run cut short never leaves a partial
// file under it. -1 when no such file can be made there.
int OpenNewFile(const std::string& hostPath, mode_t permissions, PendingReplace& pending,
                SideFile side = SideFile::UnnamedWherePossible);
// OpenReplacement when `hostPath` exists, else OpenNewFile.
int OpenFileInPlaceOf(const std::string& hostPath, mode_t permissions, PendingReplace& pending);

// Syncs the file of `fd`, links it into the folder under a fresh name and
// renames that over the target, then syncs the folder; a new file is linked
// under the target's name itself, which fails with EEXIST when it is taken.
// False, with errno set and the target untouched, when any step before the rename fails (a
// name linked already is removed again); false too when the folder's sync
// fails after the rename: the new file is then in place, but perhaps not
// yet on the disk.
bool CommitReplacement(int fd, const PendingReplace& pending);

// Removes the named file of a replacement that is not committed (a write
// that fell short, a file dropped without its close); nothing to do for an
// unnamed one, which vanishes with its descriptor.
void AbandonReplacement(const PendingReplace& pending);

}  // namespace nk::host
