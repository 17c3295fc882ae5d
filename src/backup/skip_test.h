// SPDX-License-Identifier: GPL-3.0-or-later
// The walks' skip test: the directories that the command line named to be
// passed over, held in SkipList as drive-relative paths ending with a
// backslash.
#pragma once

namespace nk {

// True when CurrentPath is one of the directories of SkipList (exact
// comparison); logs "Skipping directory" then.
bool IsSkipped();

}  // namespace nk
