// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/tree_walk.h"

#include <algorithm>

#include "backup/run_reporter.h"
#include "entries/entry_names.h"
#include "support/debug_log.h"
#include "support/program_values.h"
#include "support/text_format.h"
#include "volume/dir_read.h"
#include "volume/volume.h"

namespace nk {

// Starts a walk over a drive's directory tree and keeps it within bounds. OpenStartingDirectory
// turns the current path into a first cluster, and StartWalkLimits sizes the limits to that
// volume. EnterWalkLevel then spends from those limits for each level that DescendInto describes.
// The current path is shared state: DescendInto only lengthens it, and its caller cuts it back.
std::string StartDriveText() { return std::string(1, Program().startDrive); }

Volume* OpenStartingDirectory(ExitCode openFailureCode, uint32_t& firstCluster) {
  ProgramValues& p = Program();
  LogLine("Initializing drive " + StartDriveText() + ":");
  Volume* volume = OpenVolume(p.startDrive);
  if (volume == nullptr)
    EndWithFault(openFailureCode, RunFault::DriveNotOpened, {p.diskError, 0, StartDriveText() + ":"});

  // Cuts the two characters of the drive prefix: "C:\DOS\" becomes "\DOS\". A second call would
  // cut into the path itself.
  p.currentPath.erase(0, 2);
  LogLine("Finding first directory");
  const int32_t cluster = FindDirectory(p.currentPath, *volume);
  if (cluster == -1) EndWithFault(ExitCode::kDirectoryNotFound, RunFault::DirectoryNotFound, {p.diskError, 0, p.currentPath});
  firstCluster = static_cast<uint32_t>(cluster);
  return volume;
}

WalkLimits StartWalkLimits(const Volume& volume) {
  WalkLimits limits;
  // At least 1, so the starting directory can still be entered when highestCluster is 0.
  limits.levelsLeft = std::max<uint32_t>(volume.highestCluster, 1);
  limits.visited = VisitedDirectories(volume.highestCluster);
  return limits;
}

bool EnterWalkLevel(WalkLimits& limits, const WalkLevel& level, uint32_t firstCluster) {
  // Tested before Enter(), so that a level refused here is not noted as visited.
  if (level.depth >= kMaxWalkDepth || !level.pathWhole || limits.levelsLeft == 0) return false;
  // A first cluster beyond the drive names no directory the walk could have
  // entered before; its read decides what becomes of it.
  if (!limits.visited.Enter(firstCluster)) return false;
  --limits.levelsLeft;
  return true;
}

WalkLevel DescendInto(const DirImage& image, const uint8_t* entry, const WalkLevel& parent) {
  // A reference, so the size read after the append is the new one. With 250 characters and
  // "README.TXT", 261 are wanted but 255 kept, and pathWhole turns false.
  const std::string& path = Program().currentPath;
  // The component appended is the entry's 8.3 name and a backslash.
  const size_t wanted = path.size() + EntryName(image, entry).size() + 1;
  AppendToCurrentPath(entry);
  WalkLevel level;
  level.depth = parent.depth + 1;
  level.pathWhole = parent.pathWhole && path.size() == wanted;
  return level;
}

}  // namespace nk
