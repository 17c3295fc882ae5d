// SPDX-License-Identifier: GPL-3.0-or-later
// The two endings of work that the program's own texts announce: the end of
// the whole run with a message, and a directory given up for lack of memory.
#pragma once

#include <cstdint>
#include <string>

#include "support/run_end.h"

namespace nk {

// Announce (log, then the message channel), then the end of the run with
// the code.
[[noreturn]] void FatalExit(uint8_t code, const std::string& message);
[[noreturn]] inline void FatalExit(ExitCode code, const std::string& message) {
  FatalExit(CodeOf(code), message);
}

// Reports that the directory CurrentPath is given up for lack of memory
// ("Low memory!  Unable to process " and the path) and counts it among the
// skipped directories.
void NoteLowMemory();

}  // namespace nk
