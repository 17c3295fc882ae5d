// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C, a hang-up and a polite kill (SIGINT, SIGHUP, SIGTERM) during a
// Linux run. Until the run's end begins, nothing has reached the image (its
// writes wait in the cache) and a new backup file is only half written: the
// signal then ends the run at once with one line, "interrupted: nothing was
// written", after removing a backup file the run itself began, and the
// exit code 128 + the signal. From the run's end on (the commit of the
// image's writes, the summary) the signals wait, and the run ends with its
// own code.
#pragma once

#include <string>

namespace nk::cli {

// Holds the signals back (while the machine is set up: a hot journal may
// be rolled back then; through an undo, which writes the image).
void HoldInterruptions();

// Installs the handler and lets the signals through; one that came while
// they were held takes effect now. `newBackupFile` is the host path of a
// backup file that the run creates (empty when none, or when it replaces
// one: a replacement is invisible until it is complete); `progressShown`
// whether standard error shows a progress line to take off first.
void AllowInterruptions(const std::string& newBackupFile, bool progressShown);

}  // namespace nk::cli
