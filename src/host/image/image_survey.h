// SPDX-License-Identifier: GPL-3.0-or-later
// What an image holds, read only: its partitions (or the bare volume), and
// for each FAT volume its type, label, serial number, clusters and what its
// tree holds, for `namekeep info` and for the choice of a disk's volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/geometry/partition_table.h"
#include "host/geometry/volume_probe.h"

namespace nk::host {

// What the tree of a FAT volume holds.
struct TreeCounts {
  uint32_t directories = 0;  // the root included
  uint32_t files = 0;
  uint32_t longNames = 0;  // intact long names whose checksum matches
  // 8.3 names that look like Windows aliases (a "~" and digits) but have
  // no long name: names that a tool without long names has left.
  uint32_t aliasesWithoutLongName = 0;
  bool complete = true;  // every directory could be read
};

struct SurveyedVolume {
  int number = 0;           // the partition number; 0 for a bare volume or an offset
  bool partitioned = false;
  Partition partition;      // when partitioned
  uint64_t start = 0;       // its first byte in the image
  uint64_t bytes = 0;       // the bytes that belong to it
  VolumeProbe probe;
  // For a FAT volume namekeep can read:
  std::string rootLabel;    // the root's volume label entry, blanks cut
  uint32_t freeClusters = 0;
  TreeCounts tree;
  std::string journal;      // a journal left by an unfinished restore, else empty
};

// True for a volume the Linux subcommands read (FAT12, FAT16 or FAT32).
inline bool IsReadableFat(const SurveyedVolume& v) { return IsMountable(v.probe, true); }

// The volumes of the image: the bare volume at its start, else each
// partition; with `offset`, only the volume there; with `partition`, only
// that partition. `counts` adds the tree's counts, the free clusters and
// the journal of each readable FAT volume. False with `problem` when the
// image cannot be opened, or the partition or offset named is not there.
bool SurveyImage(const std::string& path, int partition, std::optional<uint64_t> offset, bool counts,
                 std::vector<SurveyedVolume>& volumes, std::string& problem);

// "FAT32", "FAT16", "exFAT" ... or "none", for a probe.
std::string KindName(const VolumeProbe& probe);

}  // namespace nk::host
