// SPDX-License-Identifier: GPL-3.0-or-later
// The program driver: the order of a whole run, from the start-up steps to
// the exit code, and FinishRun, the exit procedure through which every end
// of the run passes.
#pragma once

#include <cstdint>
#include <string>

namespace nk {

// The program's name and version as the banner and the log show them.
inline constexpr const char* kProgramTitle = "NAMEKEEP 1.5";

// The whole run. Every end, the normal one too, goes through EndRun, so this
// never returns to its caller when the services end the process.
int RunProgram();

// The exit procedure: releases the drive lock, writes the log's last line
// ("Finishing with exit code N" or, for a run-time fault, "Runtime error N
// at XXXX:XXXX") and closes the log, reporting where it went.
void FinishRun(uint8_t code, bool runtimeFault, uint32_t location);

}  // namespace nk
