// SPDX-License-Identifier: GPL-3.0-or-later
// The whole-volume check that a restore makes before it writes anything. A
// restore rewrites directories in place and grows their chains; on a damaged
// volume (FAT copies that differ, chains that share clusters or run into free
// ones, a boot sector whose layout has shifted) such a write lands on file
// data. The check proves, in memory and in one pass over the FAT copies and
// the directory tree, that the volume is one a restore may write to:
//
// - the layout that the parameter block gives fits the volume and the disk
//   (the volume's last sector can be read; a disk may be longer than its
//   volume), and the FAT has an entry for every cluster;
// - every FAT copy equals copy 1 from cluster 2 on (entries 0 and 1 hold the
//   media byte and flags that may differ between copies);
// - every chain reached from the tree stays inside the volume, has no cycle,
//   runs through no free or bad cluster and shares no cluster with another
//   chain (a directory reached from two entries shares its whole chain);
// - every subdirectory starts with its "." entry (itself) and ".." entry (its
//   parent, 0 for the root);
// - every cluster in use belongs to a chain of the tree (no lost clusters: a
//   directory chain that damage has led into a file whose entry was in the
//   directory's lost part would otherwise look like a sound directory).
//
// A directory is read up to its end marker only: what lies after it (old
// entries that a compacting 8.3-only tool left behind) is not looked at.
//
// On FAT32 the root is a chain like any other, checked from the parameter
// block's root cluster, and only the FAT copies in use are compared.
//
// Memory: one 16-bit owner per cluster (FAT32: one bit) and a second FAT
// copy at a time (FAT32: a run of sectors of each), from the arena, and a
// stack of small frames as deep as the tree. When any of it cannot be had,
// the check cannot be made, and says so. When the restore has asked for
// them (KeepCheckedDirectories), the entries the walk reads of each
// directory are kept for it on the host's heap (checked_directories.h).
//
// FAT32's FAT is too large to hold, so one pass reads the copies in use side
// by side: it compares them and maps the free clusters (one bit a cluster,
// on the host's heap), and the map serves the lost-cluster pass and is kept
// as the FAT layer's free-cluster count and map, which a restore's growth
// would otherwise make with a pass over the FAT each. Where that map cannot
// be had, the check reads the FAT as for a smaller one.
#pragma once

#include <cstdint>
#include <string>

namespace nk {

struct Volume;

enum class VolumeCheckOutcome {
  Sound,        // a restore may write
  Damaged,      // `problem` names the first problem found
  CannotCheck,  // DiskError: 8006h (too little memory) or 4000h + LastDosError (a read failed)
};

struct VolumeCheckResult {
  VolumeCheckOutcome outcome = VolumeCheckOutcome::Sound;
  // For a damaged volume, the first problem as a phrase that a message can
  // carry: "the FAT copies differ at cluster 1521", "clusters of \GAMES\ are
  // also used by \GAMES\DOOM.WAD".
  std::string problem;
  // When a directory could not be read: its path ("\GAMES\"), else empty.
  std::string unreadDirectory;
};

// Checks the opened volume. Reads the disk through the volume's cluster
// buffer (its cache stays consistent) and allocates nothing that outlives the
// call but the directories kept for the restore.
VolumeCheckResult CheckVolume(Volume& volume);

}  // namespace nk
