// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/exit_codes.h"

#include "support/run_end.h"

namespace nk::cli {

// Maps the engine's one-byte DOS code, the verb and the front end's findings to a LinuxExit value.
// Failed output is tested first and outranks even a normal end; after that the DOS code decides,
// and the verb matters for just two codes.
int LinuxExitCode(Verb verb, uint8_t dosCode, const RunFindings& findings) {
  if (findings.outputFailed) return kExitFile;
  switch (dosCode) {
    case CodeOf(ExitCode::kNormalEnd):
      // A verify ends partly when a change is due and does not look at declined; other verbs do
      // the reverse.
      if (verb == Verb::Verify) return findings.wouldChange ? kExitPartly : kExitOk;
      return findings.declined ? kExitPartly : kExitOk;
    case CodeOf(ExitCode::kDirectoriesSkipped):
    case CodeOf(ExitCode::kOverwriteDeclined):
    case CodeOf(ExitCode::kDeclinedToContinue):
      return kExitPartly;
    case CodeOf(ExitCode::kBackupFileNotClosed):
    case CodeOf(ExitCode::kBackupFileNotOpened):
    case CodeOf(ExitCode::kBackupFileNotWritten):
    case CodeOf(ExitCode::kBackupFileNotRead):
    case CodeOf(ExitCode::kLogFailure):
    case kInputFault:
    case kOutputFault:
      return kExitFile;
    case CodeOf(ExitCode::kRestoreDriveNotOpened):
    case CodeOf(ExitCode::kDirectoryNotFound):
    case CodeOf(ExitCode::kDirectoryNotRead):
    case CodeOf(ExitCode::kBackupDriveNotOpened):
      return kExitImage;
    case CodeOf(ExitCode::kDirectoryNotWritten):
      return verb == Verb::Verify ? kExitImage : kExitNotWritten;
    // A code without a case above counts as an internal error.
    default:
      return kExitInternal;
  }
}

}  // namespace nk::cli
