// SPDX-License-Identifier: GPL-3.0-or-later
// How many directories a run's held writes change, for the run's summary.
#pragma once

#include <cstdint>

#include "host/transaction/pager.h"

namespace nk::host {

// The directories whose sectors the cache holds: the root directory when
// any of its sectors changed, and each chain of clusters with a changed
// sector in it (counted once), found through the FAT as the run leaves it.
uint32_t ChangedDirectories(Pager& pager);

}  // namespace nk::host
