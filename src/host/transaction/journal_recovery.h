// SPDX-License-Identifier: GPL-3.0-or-later
// Hot-journal recovery at mount. A journal of the image is hot when it is
// complete, names this image, and no process holds the image's lock: a
// commit was cut short. Its old bytes go back on the image before anything
// else reads it. A journal is applied only when it is to be trusted: owned
// by the image's owner or by the user running the program, writable by no
// one else, and fitting the volume it names (journal_apply.h).
#pragma once

#include <string>

#include <sys/stat.h>

#include "host/posix/host_error.h"
#include "host/transaction/journal_place.h"

namespace nk::host {

enum class Recovery {
  None,        // no journal, or an incomplete one (removed)
  RolledBack,  // the image is as it was before the cut-short commit
  Kept,        // the image changed since the journal was written: kept, and no write is allowed
  Refused,     // a run that may not write found a hot journal, or the journal's place holds no file: not mounted
  Failed,      // the journal cannot be read, is a later program's, not to be trusted, or the roll-back
               // failed: kept, and the image is not to be mounted
};

// How long a run waits for another run's commit to end, in milliseconds.
constexpr int kCommitWaitMs = 30000;

// Looks for a journal of the image `fd` (open for reading) and, when it is
// hot and `mayWrite`, rolls the image back. What it shows meanwhile (the
// wait for another run's commit, the roll-back, a place it cannot look in)
// goes to `report`. For Kept, Refused and Failed, `error` says what stands
// in the way, its `path` the journal found. A journal that is the file
// `leaveAlone` (an undo's own) is passed over.
Recovery RecoverHotJournal(int fd, const JournalTarget& target, bool mayWrite, HostReport& report, HostError& error,
                           const struct stat* leaveAlone = nullptr);

}  // namespace nk::host
