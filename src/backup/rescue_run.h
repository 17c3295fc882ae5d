// SPDX-License-Identifier: GPL-3.0-or-later
// The rescue run: puts lost long names back from the evidence left on the
// disk, with no backup. The evidence of the whole volume is gathered, the
// proofs decide, the outcomes are reported, the rescued names are written to
// a backup file when one is named, and every directory that changes is
// rebuilt in memory and written with WriteDirectory, as a restore writes.
#pragma once

#include <string>

#include "backup/rescue_alias.h"

namespace nk {

struct RescueRequest {
  CodePageByte codePage;    // the code page of the disk's 8.3 names
  std::string outputFile;   // the backup file to write (DOS name); empty for none
  bool checkVolume = true;  // the whole-volume check first (before writing)
};

// From CurrentPath (drive and starting directory). Ends the run with 83, 84
// or 82 for the backup file, 94, 95, 96 or 97 for the volume.
void RunRescue(const RescueRequest& request);

}  // namespace nk
