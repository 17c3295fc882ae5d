// Ending the run. Every end passes once through the exit procedure that the
// driver installs (FinishRun), then the process ends through DOS.
#pragma once

#include <cstdint>

namespace nk {

// Ends the run with an exit code: runs the exit procedure unless it has run
// already (an end caused inside it ends the process at once).
[[noreturn]] void EndRun(uint8_t code);

// A run-time fault of number N (101 a failed write to standard output or
// error, 100 a failed read of standard input): the exit code is N.
[[noreturn]] void RunTimeFault(uint8_t number, uint32_t location = 0);

}  // namespace nk
