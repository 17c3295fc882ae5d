// SPDX-License-Identifier: GPL-3.0-or-later
// Undoing a committed restore: a run of its own, with no DOS command line,
// that puts back the old sectors that a kept journal (--undo-file) holds.
#pragma once

#include <string>

#include "host/host_options.h"

namespace nk::host {

// Puts the old sectors of `options.undoJournal` back on the one image that
// `options.drives` names. 0 when undone; 1 when the image changed since the
// restore (nothing written), with `problem` saying so; 99 when it cannot be
// tried, with `problem`. The old sectors reach the image through a commit
// with a journal of its own, so an undo cut short is rolled back by the next
// run.
int RunUndo(const HostOptions& options, std::string& problem);

}  // namespace nk::host
