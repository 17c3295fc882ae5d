// SPDX-License-Identifier: GPL-3.0-or-later
// Hot-journal recovery at mount. A journal of the image is hot when it is
// complete and no process holds the image's lock: a commit was cut short.
// Its old bytes go back on the image before anything else reads it.
#pragma once

#include <string>

#include "host/transaction/journal_place.h"

namespace nk::host {

enum class Recovery {
  None,        // no journal, or one a running commit holds, or an incomplete one (removed)
  RolledBack,  // the image is as it was before the cut-short commit
  Kept,        // the image changed since the journal was written: kept, and no write is allowed
  Refused,     // a run that may not write found a hot journal: the image is not to be mounted
  Failed,      // the roll-back could not be done: the image is not to be mounted
};

// Looks for a journal of the image `fd` (open for reading) and, when it is
// hot and `mayWrite`, rolls the image back, saying so in one line on
// standard error. `journal` names the journal found; `message` says what
// stands in the way for Kept, Refused and Failed.
Recovery RecoverHotJournal(int fd, const JournalTarget& target, bool mayWrite, std::string& journal,
                           std::string& message);

}  // namespace nk::host
