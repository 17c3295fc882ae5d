// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS front end's reporter: what the walks do, in the program's own
// texts, on the message channel (warnings, questions, progress dots) and the
// report channel (directory and name lines, summaries), as the options of
// the DOS command line ask for them.
#pragma once

#include "backup/run_reporter.h"

namespace nk {

// The one DOS reporter; installed by UseDosTexts.
RunReporter& DosReporter();

// Installs the DOS reporter in ProgramValues for the walks that follow.
void UseDosTexts();

}  // namespace nk
