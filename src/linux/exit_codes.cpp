// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/exit_codes.h"

namespace nk::cli {

int LinuxExitCode(Verb verb, uint8_t dosCode, const RunFindings& findings) {
  if (findings.outputFailed) return kExitFile;
  switch (dosCode) {
    case 0:
      if (verb == Verb::Verify) return findings.wouldChange ? kExitPartly : kExitOk;
      return findings.declined ? kExitPartly : kExitOk;
    case 81:  // directories skipped
    case 87:  // the backup file was not to be replaced
    case 88:  // declined to go on
      return kExitPartly;
    case 82:  // the backup file: close,
    case 83:  // open,
    case 84:  // write,
    case 85:  // read
    case 86:  // the debug log
    case 100:  // standard input
    case 101:  // standard output or error
      return kExitFile;
    case 94:  // the volume cannot be opened (restore)
    case 95:  // the starting directory is not found
    case 97:  // a directory cannot be read
    case 98:  // the volume cannot be opened (backup)
      return kExitImage;
    case 96:  // a directory, or the commit, could not be written; the volume is damaged
      return verb == Verb::Verify ? kExitImage : kExitNotWritten;
    default:
      return kExitInternal;
  }
}

}  // namespace nk::cli
