// SPDX-License-Identifier: GPL-3.0-or-later
// Readers and the commit kept apart. Every run that mounts an image holds a
// read lock on one byte far beyond any image's end (an open-file-description
// lock, F_OFD_SETLK, on the descriptor it reads through) until it ends; a
// commit writes the image only while it holds the write lock on that byte,
// which no reader's lock lets it have. So a run never reads an image half
// way through another run's commit: a reader that comes during a commit
// waits for it to end, and a commit waits for the runs that read the image
// to end. Both waits are bounded (kCommitWaitMs).
#pragma once

#include <string>

namespace nk::host {

// Takes the read lock on `fd` (open for reading), waiting at most `waitMs`
// for a commit that holds the write lock; false when the wait ran out.
// A file system without these locks grants it (there is nothing to keep
// apart there).
bool TakeReaderLock(int fd, int waitMs);

// Gives the read lock on `fd` up.
void DropReaderLock(int fd);

// Takes the write lock on `fd` (open for writing), waiting at most `waitMs`
// for the readers to end; false when the wait ran out.
bool TakeCommitLock(int fd, int waitMs);

}  // namespace nk::host
