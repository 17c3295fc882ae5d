// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/run_reporter.h"

#include "support/program_values.h"
#include "support/run_end.h"

namespace nk {

// Both functions here use the reporter pointer in ProgramValues, so it must be set before either
// runs.
RunReporter& Reporter() { return *Program().reporter; }

// The report comes first because EndRun does not return.
void EndWithFault(uint8_t code, RunFault fault, const FaultDetail& detail) {
  Reporter().Fault(fault, detail);
  EndRun(code);
}

}  // namespace nk
