// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/interruption.h"

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace nk::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

// What the handler needs, set before it is installed and read only by it:
// a signal handler reaches nothing but static data.
struct InterruptState {
  char newBackupFile[4096] = {};
  bool clearProgress = false;
};
InterruptState interruptState;

void WriteText(const char* text) {
  ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Only async-signal-safe calls: unlink, write, _exit.
void OnInterrupt(int signal) {
  if (interruptState.newBackupFile[0] != '\0') ::unlink(interruptState.newBackupFile);
  if (interruptState.clearProgress) WriteText("\r\033[K");
  WriteText("namekeep: interrupted: nothing was written\n");
  ::_exit(128 + signal);
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void HoldInterruptions() {
  const sigset_t set = InterruptSignals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void AllowInterruptions(const std::string& newBackupFile, bool progressShown) {
  if (newBackupFile.size() < sizeof interruptState.newBackupFile)
    std::memcpy(interruptState.newBackupFile, newBackupFile.c_str(), newBackupFile.size() + 1);
  interruptState.clearProgress = progressShown;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_mask = InterruptSignals();
  for (int signal : kSignals) {
    struct sigaction old {};
    // A signal the shell had us ignore (a background job's SIGINT) stays ignored.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  const sigset_t set = InterruptSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace nk::cli
