// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/run_end.h"

#include <cstdlib>

#include "support/program_values.h"

namespace nk {

namespace {
[[noreturn]] void Finish(uint8_t code, bool fault, uint32_t location) {
  ProgramValues& p = Program();
  if (p.exitProcedure != nullptr && !p.exitProcedureDone) {
    p.exitProcedureDone = true;
    p.exitProcedure(code, fault, location);
  }
  Dos().Terminate(code);
  std::abort();  // Terminate does not return; this keeps the promise if it did
}
}  // namespace

void EndRun(uint8_t code) { Finish(code, false, 0); }

void RunTimeFault(uint8_t number, uint32_t location) { Finish(number, true, location); }

}  // namespace nk
