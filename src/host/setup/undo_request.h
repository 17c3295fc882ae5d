// SPDX-License-Identifier: GPL-3.0-or-later
// The undo that the host options ask for (--undo FILE with one image).
#pragma once

#include <string>

#include "host/setup/host_options.h"
#include "host/transaction/undo_run.h"

namespace nk::host {

// One writable image and a kept journal, and nothing else on the command
// line. False with `problem` when the options ask for something else.
bool UndoRequestFrom(const HostOptions& options, UndoRequest& request, std::string& problem);

}  // namespace nk::host
