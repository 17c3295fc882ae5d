// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/skip_test.h"

#include "support/debug_log.h"
#include "support/program_values.h"

namespace nk {

// Looks the whole current path up in the skip list, logging only a hit, so the walks can pass it
// over.
bool IsSkipped() {
  if (Program().skipList.count(Program().currentPath) == 0) return false;
  LogLine("Skipping directory");
  return true;
}

}  // namespace nk
