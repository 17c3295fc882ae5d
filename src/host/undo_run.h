// Undoing a committed restore: a run of its own, with no DOS command line,
// that puts back the old sectors that a kept journal (--undo-file) holds.
#pragma once

#include <string>

#include "host/host_options.h"

namespace nk::host {

// Puts the old sectors of `options.undoJournal` back on the one image that
// `options.drives` names. 0 when undone; 1 when the image changed since the
// restore (nothing written), with `problem` saying so; 99 when it cannot be
// tried, with `problem`. An undo cut short can be run again: sectors that
// already hold their old bytes pass the check.
int RunUndo(const HostOptions& options, std::string& problem);

}  // namespace nk::host
