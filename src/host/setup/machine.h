// SPDX-License-Identifier: GPL-3.0-or-later
// The setup room, the highest of the host: the host's command line
// (host_options), the drive table from it (machine_setup), the machine both
// front ends build (machine) and the undo the options ask for (undo_request).
//
// The emulated DOS machine that a run of the program runs on: its memory,
// its console, its platform and the drives the host options mount. Both
// front ends build it here, the same way.
#pragma once

#include <memory>
#include <string>

#include "host/dos/console.h"
#include "host/dos/memory_region.h"
#include "host/dos/platform.h"
#include "host/posix/host_error.h"
#include "host/setup/host_options.h"
#include "support/arena.h"

namespace nk::host {

// What a machine is built from besides the host options.
struct MachineStart {
  PlatformSettings settings;    // the command tail, DOS mode, country
  bool utf8 = false;            // the locale's character set
  bool closedIn = false;        // the standard descriptors that were closed at start
  bool closedOut = false;
  bool closedErr = false;
};

// What stopped a machine from being built.
enum class MachineFault {
  Memory,  // the memory for the program could not be had
  Folder,  // the host's current folder cannot be found
  Drives,  // a drive cannot be mounted, or --cd names no folder
};

// The machine is also where the host's notices and failures of the run are
// shown (as "namekeep: LINE" through the console's standard error, after
// what the program wrote to standard output).
class Machine final : public HostReport {
 public:
  Machine(std::unique_ptr<MemoryRegion> memory, const MachineStart& start);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  HostPlatform& platform() { return platform_; }
  void Tell(const HostError& notice) override;

 private:
  std::unique_ptr<MemoryRegion> memory_;
  Arena arena_;
  Console console_;
  HostPlatform platform_;
};

// Reserves the memory (--memory, else the largest region), opens the
// console on the standard descriptors and mounts the drives. Null with
// `fault` and `problem` (one line) when it cannot.
std::unique_ptr<Machine> BuildMachine(const HostOptions& options, const MachineStart& start, MachineFault& fault,
                                      std::string& problem);

}  // namespace nk::host
