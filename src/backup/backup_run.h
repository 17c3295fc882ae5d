// The backup run and its walk: one record of long-filename groups for every
// directory of the tree, written to the backup file in pre-order.
#pragma once

#include <cstdint>

namespace nk {

struct Volume;
struct DirImage;
class BackupStream;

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
constexpr int kMaxWalkDepth = 128;

struct WalkLimits {
  uint32_t levelsLeft = 0;  // directory levels the walk may still enter
};

// One level of a walk: its depth below the starting directory (0 for the
// starting directory itself) and whether its path is whole in CurrentPath.
struct WalkLevel {
  int depth = 0;
  bool pathWhole = true;
};

WalkLimits StartWalkLimits(const Volume& volume);
// Takes one level from the limits. False when the level cannot be held.
bool EnterWalkLevel(WalkLimits& limits, const WalkLevel& level);
// Extends CurrentPath by a subdirectory entry of the image and gives the
// level of that subdirectory below `parent`.
WalkLevel DescendInto(const DirImage& image, const uint8_t* entry, const WalkLevel& parent);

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
void BackupDirectory(BackupWalk& walk, uint16_t firstCluster, const WalkLevel& level = {});

}  // namespace nk
