// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux front end's exit codes, and how the engine's final DOS code
// becomes one of them.
#pragma once

#include <cstdint>

#include "linux/command.h"

namespace nk::linux_front_end {

enum LinuxExit : int {
  kExitOk = 0,
  kExitPartly = 1,    // directories skipped, a question answered no, undo refused; verify: a change due
  kExitUsage = 2,
  kExitFile = 3,      // the backup file, the undo file, standard input or output
  kExitImage = 4,     // missing, not FAT12/FAT16, a path not in the volume, a read error
  kExitNotWritten = 5,
  kExitInternal = 6,
};

// What the front end saw of a run besides its DOS code.
struct RunFindings {
  bool wouldChange = false;   // a verify found a name that restore -y would put back
  bool declined = false;      // a question was answered no
  bool outputFailed = false;  // standard output could not be written
};

// The exit code for the engine's final code.
int LinuxExitCode(Verb verb, uint8_t dosCode, const RunFindings& findings);

}  // namespace nk::linux_front_end
