// SPDX-License-Identifier: GPL-3.0-or-later
// namekeep on Linux: reads the host options, builds the emulated DOS machine
// (drives, console, country, memory) and runs the DOS program on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/driver.h"
#include "host/charset/code_page.h"
#include "host/dos/country.h"
#include "host/setup/host_error_text.h"
#include "host/setup/host_options.h"
#include "host/dos/locale.h"
#include "host/setup/machine.h"
#include "host/setup/undo_request.h"
#include "host/transaction/undo_file_check.h"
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

// The images among the drives (a folder is mounted as a folder drive).
std::vector<std::string> ImagePaths(const nk::host::HostOptions& options) {
  std::vector<std::string> images;
  for (const nk::host::DriveOption& drive : options.drives) {
    struct stat st {};
    if (::stat(drive.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) images.push_back(drive.path);
  }
  return images;
}

// The files the run may read besides the images: the journal an undo
// reads, and the backup file, which the program takes from its command line
// (any argument that names a host file) or, by default, BACKUP.LFN in the
// current folder.
std::vector<std::string> FilesTheRunReads(const nk::host::HostOptions& options) {
  std::vector<std::string> files = {"BACKUP.LFN"};
  if (options.undoJournal) files.push_back(*options.undoJournal);
  for (const std::string& argument : options.dosArguments) {
    struct stat st {};
    if (::stat(argument.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(argument);
  }
  return files;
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
  if (!args.empty() && nk::linux_front_end::LinuxFrontEndTakes(args[0]))
    return nk::linux_front_end::RunLinuxFrontEnd(args, {closed.in, closed.out, closed.err});
  const HostLocale locale = ReadHostLocale();

  HostOptions options;
  std::string problem;
  if (!ParseHostOptions(args, options, problem)) return Refuse(problem);
  if (options.help) {
    // The program's usage text is ASCII: the same bytes in every code page
    // and in UTF-8.
    const std::string usage = nk::UsageText() + "\n";
    std::fputs((nk::linux_front_end::LinuxHelpText() + "\n" + HostHelpText() + usage).c_str(), stdout);
    return std::fflush(stdout) == 0 && !closed.out ? 0 : 101;
  }
  if (options.version) {
    std::fputs(VersionText().c_str(), stdout);
    return std::fflush(stdout) == 0 && !closed.out ? 0 : 101;
  }
  if (options.undoFile) {
    const std::string conflict = UndoFileConflict(*options.undoFile, ImagePaths(options), FilesTheRunReads(options));
    if (!conflict.empty()) return Refuse(conflict);
  }
  if (options.undoJournal) {
    UndoRequest request;
    if (!AssignDriveLetters(options, problem) || !UndoRequestFrom(options, request, problem)) return Refuse(problem);
    // Undone: 0; the image changed since the restore: 1; any other failure
    // is a refusal.
    StandardErrorReport report;
    const HostError failure = RunUndo(request, report);
    if (!failure) return 0;
    if (!ImageChangedSinceRestore(failure)) return Refuse(HostErrorText(failure));
    std::fprintf(stderr, "namekeep: %s\n", HostErrorText(failure).c_str());
    return 1;
  }
  const std::shared_ptr<const CodePage> codePage =
      OpenRunCodePage(options.codePage, std::getenv("NAMEKEEP_CODEPAGE"), problem);
  if (!codePage) return Refuse(problem);
  MachineStart start;
  if (!AssignDriveLetters(options, problem) ||
      !BuildCommandTail(options.dosArguments, locale.utf8, *codePage, start.settings.commandTail, problem))
    return Refuse(problem);
  start.settings.dosMode = options.dosMode;
  start.settings.country = FindCountry(options.country.value_or(locale.country));
  start.settings.codePage = codePage;
  start.utf8 = locale.utf8;
  start.closedIn = closed.in;
  start.closedOut = closed.out;
  start.closedErr = closed.err;
  // Every failure to build the machine is a refusal of the host's command
  // line, as a bad host option is.
  MachineFault fault{};
  const std::unique_ptr<Machine> machine = BuildMachine(options, start, fault, problem);
  if (!machine) return Refuse(problem);
  HostPlatform& platform = machine->platform();

  nk::ResetProgramValues(&platform);
  const int code = nk::RunProgram();
  platform.Terminate(static_cast<uint8_t>(code));
}
