// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux front end as a whole: reads its command line, checks the image
// and the backup file in Linux terms, builds the emulated DOS machine as the
// DOS front end's run does (the same host options, so the transaction layer
// applies alike), turns Unix paths into the walks' 8.3 paths and runs the
// engine's walks with the Linux reporter.
#pragma once

#include <string>
#include <vector>

namespace nk::linux_front_end {

// Which standard descriptors were closed when the process started (each
// now stands open on /dev/null): output to a closed one is lost, which the
// exit code reports.
struct ClosedHandles {
  bool in = false;
  bool out = false;
  bool err = false;
};

// `args` start with the subcommand. The process's exit code; a run that
// reaches the engine ends the process there with the code the exit-code
// table gives.
int RunLinuxFrontEnd(const std::vector<std::string>& args, const ClosedHandles& closed);

}  // namespace nk::linux_front_end
