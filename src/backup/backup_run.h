// SPDX-License-Identifier: GPL-3.0-or-later
// The backup run and its walk: one record of long-filename groups for every
// directory of the tree, written to the backup file in pre-order.
#pragma once

#include <cstdint>

#include "backup/tree_walk.h"

namespace nk {

struct Volume;
struct DirImage;
class BackupStream;

struct BackupWalk {
  Volume& volume;
  BackupStream& stream;
  WalkLimits limits;
};

// The backup mode run: creates the backup file, opens the starting drive,
// walks the tree from CurrentPath and prints the summary. Ends the run with
// exit codes 82, 83, 84, 87, 95, 97 or 98 on failure.
void RunBackup();

// Backs up one directory (first cluster 0: the root) named by CurrentPath,
// then, unless /nr, its subdirectories. CurrentPath is as it was on return.
void BackupDirectory(BackupWalk& walk, uint32_t firstCluster, const WalkLevel& level = {});

}  // namespace nk
