// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the image for writing at a commit, a roll-back or an undo: by its
// name, and only when the name still leads to the file or device that the
// run opened, locked and read (a rename or a new file under the name since
// leaves it unwritten).
#pragma once

#include <string>

#include "host/posix/host_error.h"
#include "host/posix/posix_io.h"

namespace nk::host {

// The image `path` open for reading and writing, when it is the same file
// (device and inode; for a block device the same device) as `heldFd`;
// otherwise an empty holder, and `why` (a Reopen* kind, with the errno)
// says what stands in the way.
UniqueFd ReopenForWriting(int heldFd, const std::string& path, HostError& why);

}  // namespace nk::host
