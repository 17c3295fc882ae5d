// SPDX-License-Identifier: GPL-3.0-or-later
// The restore run and its walk: for every directory of the tree that has a
// record in the backup file, the saved long names are matched to the live
// short entries, a new image of the directory is built with them, and the
// new image is written over the directory under lock level 3.
#pragma once

#include <cstdint>

#include "backup/backup_run.h"

namespace nk {

struct Volume;
struct DirImage;
class BackupStream;

struct RestoreWalk {
  Volume& volume;
  BackupStream& stream;
  WalkLimits limits;
};

// The restore mode run: opens the backup file and the starting drive, walks
// the tree from CurrentPath and prints the summary. Ends the run with exit
// codes 83, 85, 94, 95, 96 or 97 on failure.
void RunRestore();

// The whole-volume check before anything is written: a rewritten directory
// on a damaged volume would land on file data. Ends the run (96 damaged, 97
// cannot check) unless the volume is sound.
void CheckBeforeWriting(Volume& volume);

// Restores one directory (first cluster 0: the root) named by CurrentPath,
// then, when it had a record and unless /nr, its subdirectories.
// CurrentPath is as it was on return.
void RestoreDirectory(RestoreWalk& walk, uint32_t firstCluster, const WalkLevel& level = {});

// Restores every subdirectory of the live image, in directory order.
void RestoreSubdirectories(RestoreWalk& walk, const DirImage& liveImage, const WalkLevel& level = {});

}  // namespace nk
