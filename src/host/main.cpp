// SPDX-License-Identifier: GPL-3.0-or-later
// namekeep on Linux: reads the host options, builds the emulated DOS machine
// (drives, console, country, memory) and runs the DOS program on it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/driver.h"
#include "host/codepage437.h"
#include "host/console.h"
#include "host/country.h"
#include "host/host_options.h"
#include "host/locale.h"
#include "host/machine_setup.h"
#include "host/memory_region.h"
#include "host/platform.h"
#include "host/undo_run.h"
#include "linux/command.h"
#include "linux/linux_run.h"
#include "support/program_values.h"

namespace {

// Every refusal of the host's command line, as the program's own bad command
// line, ends with 99.
constexpr int kRefused = 99;

int Refuse(const std::string& problem) {
  std::fprintf(stderr, "namekeep: %s\nTry 'namekeep --help' for more information.\n", problem.c_str());
  return kRefused;
}

// The standard descriptors that were closed at start. Each is opened on
// /dev/null, so that no file the host opens later becomes descriptor 0, 1 or
// 2 (an image opened as standard output would take the program's text); the
// console then fails the first write to a closed output and the first read
// of a closed input.
struct ClosedDescriptors {
  bool in = false;
  bool out = false;
  bool err = false;
};

ClosedDescriptors GuardStandardDescriptors() {
  ClosedDescriptors closed;
  bool* flags[3] = {&closed.in, &closed.out, &closed.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    // The lowest free descriptor is this one: those below are open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) ::_exit(kRefused);
  }
  return closed;
}

std::string HostFolder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nk::host;
  const ClosedDescriptors closed = GuardStandardDescriptors();
  // A closed pipe then shows as a failed write, which the program reports.
  std::signal(SIGPIPE, SIG_IGN);
  // A file that reaches the file-size limit fails its write with EFBIG, a
  // full disk, instead of ending the process halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // One of the Linux subcommands first starts the Linux front end (as does a
  // word it answers with help: "help", a mistyped subcommand, an image
  // named without one); anything else is the DOS program's command line.
  if (!args.empty() && nk::cli::LinuxFrontEndTakes(args[0]))
    return nk::cli::RunLinuxFrontEnd(args, {closed.in, closed.out, closed.err});
  const HostLocale locale = ReadHostLocale();

  HostOptions options;
  std::string problem;
  if (!ParseHostOptions(args, options, problem)) return Refuse(problem);
  if (options.help) {
    std::string usage = nk::UsageText() + "\n";
    if (locale.utf8) usage = Cp437ToUtf8(usage);
    std::fputs((nk::cli::LinuxHelpText() + "\n" + HostHelpText() + usage).c_str(), stdout);
    return std::fflush(stdout) == 0 && !closed.out ? 0 : 101;
  }
  if (options.version) {
    std::puts(VersionText().c_str());
    return std::fflush(stdout) == 0 && !closed.out ? 0 : 101;
  }
  if (options.undoJournal) {
    if (!AssignDriveLetters(options, problem)) return Refuse(problem);
    const int undone = RunUndo(options, problem);
    if (undone == 99) return Refuse(problem);
    if (!problem.empty()) std::fprintf(stderr, "namekeep: %s\n", problem.c_str());
    return undone;
  }
  PlatformSettings settings;
  if (!AssignDriveLetters(options, problem) ||
      !BuildCommandTail(options.dosArguments, locale.utf8, settings.commandTail, problem))
    return Refuse(problem);
  settings.dosMode = options.dosMode;
  settings.country = FindCountry(options.country.value_or(locale.country));

  std::unique_ptr<MemoryRegion> memory =
      options.memoryKb ? MemoryRegion::Reserve(static_cast<size_t>(*options.memoryKb) * 1024, problem)
                       : MemoryRegion::ReserveLargest(problem);
  if (!memory) return Refuse(problem);
  nk::Arena arena(memory->base(), memory->size(), kProgramImageBytes);

  const std::string hostFolder = HostFolder();
  if (hostFolder.empty()) return Refuse("the current folder cannot be found");
  Console console(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, locale.utf8);
  console.MarkClosed(closed.in, closed.out, closed.err);
  HostPlatform platform(console, arena, settings);
  if (!SetUpMachine(options, hostFolder, locale.utf8, platform, problem)) return Refuse(problem);

  nk::ResetProgramValues(&platform);
  const int code = nk::RunProgram();
  platform.Terminate(static_cast<uint8_t>(code));
}
