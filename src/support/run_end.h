// SPDX-License-Identifier: GPL-3.0-or-later
// Ending the run. Every end passes once through the exit procedure that the
// driver installs (FinishRun), then the process ends through DOS.
#pragma once

#include <cstdint>

namespace nk {

// The exit codes of the program's own ends of a run, each with what ended
// it. A run-time fault ends with its fault number instead (100 and up).
enum class ExitCode : uint8_t {
  kNormalEnd = 0,               // the run finished with no directory skipped
  kDirectoriesSkipped = 81,     // the run finished, but directories were skipped for lack of memory
  kBackupFileNotClosed = 82,    // backup: the backup file could not be closed
  kBackupFileNotOpened = 83,    // the backup file could not be created (backup) or opened
  kBackupFileNotWritten = 84,   // backup: a record could not be written
  kBackupFileNotRead = 85,      // restore: a record's path could not be read
  kLogFailure = 86,             // the debug log could not be created or written
  kOverwriteDeclined = 87,      // backup: "Overwrite?" of the existing backup file answered no
  kDeclinedToContinue = 88,     // the multitasking warning's "Continue?" answered no
  kRestoreDriveNotOpened = 94,  // restore: the drive's volume could not be opened
  kDirectoryNotFound = 95,      // backup or restore: the starting directory is not on the volume
  kDirectoryNotWritten = 96,    // restore: a rebuilt directory could not be written, or the volume is
                                //   too damaged to write to
  kDirectoryNotRead = 97,       // backup or restore: a directory could not be read, or the volume
                                //   could not be checked before a restore
  kBackupDriveNotOpened = 98,   // backup: the drive's volume could not be opened
  kBadCommandLine = 99,         // the command line is not acceptable
  kNoStartingDirectory = 99,    // the starting directory does not exist
};

constexpr uint8_t CodeOf(ExitCode code) { return static_cast<uint8_t>(code); }

// The run-time faults whose numbers end a run: a failed read of standard
// input, a failed write to standard output or error.
constexpr uint8_t kInputFault = 100;
constexpr uint8_t kOutputFault = 101;

// Ends the run with an exit code: runs the exit procedure unless it has run
// already (an end caused inside it ends the process at once).
[[noreturn]] void EndRun(uint8_t code);
[[noreturn]] inline void EndRun(ExitCode code) { EndRun(CodeOf(code)); }

// A run-time fault of number N (101 a failed write to standard output or
// error, 100 a failed read of standard input): the exit code is N.
[[noreturn]] void RunTimeFault(uint8_t number, uint32_t location = 0);

}  // namespace nk
