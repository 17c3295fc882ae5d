// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/setup/machine.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/setup/host_error_text.h"
#include "host/setup/machine_setup.h"

namespace nk::host {
namespace {

// The buffer starts at 4096 bytes and doubles on ERANGE. The limit is tested after a failed try,
// so the last size tried is 2 MiB. An empty result stands for failure, which BuildMachine turns
// into MachineFault::Folder.
std::string HostFolder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

// The initializers depend on the order of the members in the class: memory_ must be filled before
// the arena takes its base and size, and the console and arena must exist before the platform gets
// them.
Machine::Machine(std::unique_ptr<MemoryRegion> memory, const MachineStart& start)
    : memory_(std::move(memory)),
      arena_(memory_->base(), memory_->size(), kProgramImageBytes),
      console_(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, start.utf8),
      platform_(console_, arena_, start.settings) {
  console_.MarkClosed(start.closedIn, start.closedOut, start.closedErr);
}

void Machine::Tell(const HostError& notice) {
  if (ShownOnTerminalOnly(notice) && ::isatty(STDERR_FILENO) != 1) return;
  console_.WriteHostLine("namekeep: " + HostErrorText(notice));
}

std::unique_ptr<Machine> BuildMachine(const HostOptions& options, const MachineStart& start, MachineFault& fault,
                                      std::string& problem) {
  // The cast comes before the multiplication: 4194304 KB times 1024 is 2^32, which would wrap to 0
  // in 32 bits.
  std::unique_ptr<MemoryRegion> memory =
      options.memoryKb ? MemoryRegion::Reserve(static_cast<size_t>(*options.memoryKb) * 1024, problem)
                       : MemoryRegion::ReserveLargest(problem);
  if (!memory) {
    fault = MachineFault::Memory;
    return nullptr;
  }
  const std::string hostFolder = HostFolder();
  if (hostFolder.empty()) {
    fault = MachineFault::Folder;
    problem = "the current folder cannot be found";
    return nullptr;
  }
  auto machine = std::make_unique<Machine>(std::move(memory), start);
  // The machine is passed twice, as the platform to mount on and as the report, so it must exist
  // before the drives do.
  if (!SetUpMachine(options, hostFolder, start.utf8, machine->platform(), *machine, problem)) {
    fault = MachineFault::Drives;
    return nullptr;
  }
  return machine;
}

}  // namespace nk::host
