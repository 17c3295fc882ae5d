// SPDX-License-Identifier: GPL-3.0-or-later
// Undoing a committed restore: a run of its own, with no DOS command line,
// that puts back the old sectors that a kept journal (--undo-file) holds.
#pragma once

#include <optional>
#include <string>

#include "host/posix/host_error.h"

namespace nk::host {

// What an undo is asked to do.
struct UndoRequest {
  std::string image;                         // the image (a file or a block device) to put back
  std::string journal;                       // the journal that a restore's --undo-file kept
  std::optional<std::string> keepJournalAs;  // where to keep this undo's own journal, if anywhere
};

// Puts the old sectors of `request.journal` back on `request.image`. None
// when undone; otherwise why not (ImageChangedSinceRestore tells the image
// that changed, with nothing written, from an undo that cannot be tried).
// What it shows meanwhile (a roll-back first, a wait) goes to `report`. The
// old sectors reach the image through a commit with a journal of its own,
// so an undo cut short is rolled back by the next run.
HostError RunUndo(const UndoRequest& request, HostReport& report);

// True for an undo that found the image changed since the restore: nothing
// was written, and the journal no longer applies.
bool ImageChangedSinceRestore(const HostError& error);

}  // namespace nk::host
