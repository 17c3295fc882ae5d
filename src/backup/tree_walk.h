// SPDX-License-Identifier: GPL-3.0-or-later
// What the backup and the restore walks share: opening the starting drive
// and finding the starting directory, and the bounds of a walk over a tree
// that comes from the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/visited_directories.h"
#include "entries/dir_entry.h"
#include "entries/lfn_walks.h"
#include "support/le.h"
#include "support/program_values.h"
#include "support/run_end.h"
#include "volume/dir_image.h"
#include "volume/volume.h"

namespace nk {

struct Volume;

// The drive letter of the starting directory, as the messages show it.
std::string StartDriveText();

// Opens the starting drive, makes CurrentPath drive-relative and finds the
// starting directory's first cluster. Ends the run with `openFailureCode`
// (98 for a backup, 94 for a restore) when the drive cannot be opened, and
// with 95 when the directory is not found.
Volume* OpenStartingDirectory(ExitCode openFailureCode, uint32_t& firstCluster);

// How far a walk over a directory tree may go. The tree comes from the disk,
// and a damaged one can hold a subdirectory that leads back to an ancestor,
// so both walks (backup and restore) stop at these bounds. A level that lies
// beyond them is treated as a level that cannot be held: it is reported and
// counted as a low-memory skip, and the walk goes on with its next sibling.
//
// - Depth: CurrentPath holds at most 255 characters and every level adds at
//   least two (a name and a backslash), so a walk deeper than 128 levels
//   below its start is necessarily going round a loop.
// - Whole path: a level whose name and backslash did not fit whole into
//   CurrentPath cannot be named, neither as the key of its backup record nor
//   to find it again for a rewrite (a cut path may name its parent or some
//   other directory).
// - Levels entered: every directory except the root owns at least one
//   cluster of its own, so a sound tree has at most highestCluster
//   directories. A walk that has entered more is visiting the same
//   directories again through a loop (two looping entries in one directory
//   would otherwise double the work at every level).
// - Visited directories: a directory whose first cluster the walk has
//   already entered (an ancestor, or a directory that two entries name) is
//   not entered again. A sound tree names every directory once.
constexpr int kMaxWalkDepth = 128;

struct WalkLimits {
  uint32_t levelsLeft = 0;     // directory levels the walk may still enter
  VisitedDirectories visited;  // by first cluster (0: the root), up to highestCluster
};

// One level of a walk: its depth below the starting directory (0 for the
// starting directory itself) and whether its path is whole in CurrentPath.
struct WalkLevel {
  int depth = 0;
  bool pathWhole = true;
};

WalkLimits StartWalkLimits(const Volume& volume);
// Takes one level, the directory of `firstCluster`, from the limits and
// notes the directory as visited. False when the level cannot be held.
bool EnterWalkLevel(WalkLimits& limits, const WalkLevel& level, uint32_t firstCluster);
// Extends CurrentPath by a subdirectory entry of the image and gives the
// level of that subdirectory below `parent`.
WalkLevel DescendInto(const DirImage& image, const uint8_t* entry, const WalkLevel& parent);

// Visits every subdirectory of the image in directory order with its first
// cluster and its level below `parent`; during the visit CurrentPath names
// the subdirectory, afterwards it is as it was.
template <class Visitor>
void ForEachSubdirectory(const DirImage& image, const WalkLevel& parent, Visitor&& visit) {
  std::string& path = Program().currentPath;
  ForEachShortEntry(image, [&](uint8_t* entry) {
    if (!IsSubdirectoryEntry(entry)) return;
    const size_t length = path.size();
    const WalkLevel below = DescendInto(image, entry, parent);
    visit(image.volume != nullptr ? EntryFirstCluster(*image.volume, entry) : loadLe16(entry + kFirstClusterOffset),
          below);
    path.resize(length);
  });
}

}  // namespace nk
