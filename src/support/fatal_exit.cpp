// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fatal_exit.h"

#include "support/console.h"
#include "support/debug_log.h"
#include "support/program_values.h"
#include "support/run_end.h"

namespace nk {

// The message goes out first, because EndRun does not come back and nothing could be announced
// after it.
void FatalExit(uint8_t code, const std::string& message) {
  Announce(message);
  EndRun(code);
}

// Unlike FatalExit this returns to its caller, so the run can go on.
void NoteLowMemory() {
  ProgramValues& p = Program();
  LogLine("Low memory in " + p.currentPath);
  MessageLine("Low memory!  Unable to process " + p.currentPath);
  ++p.counters.skipped;
}

}  // namespace nk
