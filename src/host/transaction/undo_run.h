// SPDX-License-Identifier: GPL-3.0-or-later
// Undoing a committed restore: a run of its own, with no DOS command line,
// that puts back the old sectors that a kept journal (--undo-file) holds.
#pragma once

#include <optional>
#include <string>

namespace nk::host {

// What an undo is asked to do.
struct UndoRequest {
  std::string image;                         // the image (a file or a block device) to put back
  std::string journal;                       // the journal that a restore's --undo-file kept
  std::optional<std::string> keepJournalAs;  // where to keep this undo's own journal, if anywhere
};

// Puts the old sectors of `request.journal` back on `request.image`. 0 when undone; 1 when the image changed since the
// restore (nothing written), with `problem` saying so; 99 when it cannot be
// tried, with `problem`. The old sectors reach the image through a commit
// with a journal of its own, so an undo cut short is rolled back by the next
// run.
int RunUndo(const UndoRequest& request, std::string& problem);

}  // namespace nk::host
