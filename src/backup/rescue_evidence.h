// SPDX-License-Identifier: GPL-3.0-or-later
// What the disk still holds of lost long names, gathered in one walk over
// the directory tree and one pass over the free clusters: the live short
// entries that have no long name, and the sound slot groups that are no
// live entry's long name (candidates), each with where it lies and the
// entry that follows it. Nothing is written here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fat_layout.h"

namespace nk {

struct Volume;

using EntryBytes = std::array<uint8_t, kEntryBytes>;
constexpr uint32_t kNoParent = 0xFFFFFFFF;

struct RescueDirectory {
  uint32_t cluster = 0;          // 0 for the root
  uint32_t parent = kNoParent;   // the parent's first cluster; none for the root
  std::string shortPath;         // drive-relative, "\" for the root, ending with "\"
  bool inScope = false;          // at or below the starting directory, and walked
  uint32_t usedEntries = 0;      // entries before its end marker
};

// A live file or subdirectory without a long name of its own.
struct NamelessEntry {
  uint32_t directory = 0;  // index into RescueEvidence::directories
  uint32_t index = 0;      // its entry number in the directory
  EntryBytes entry{};
};

enum class CandidatePlace {
  LiveArea,     // before its directory's end marker
  AfterEnd,     // after its directory's end marker
  FreeCluster,  // in a free cluster whose bytes read as directory entries
};

struct Candidate {
  CandidatePlace place = CandidatePlace::LiveArea;
  uint32_t directory = 0;     // index into directories (not for a free cluster)
  uint32_t start = 0;         // the group start's entry number in its directory
  uint32_t freeCluster = 0;   // for a free cluster
  std::vector<uint8_t> slots; // the group's slots, 32 bytes each, in disk order
  bool hasFollower = false;   // an entry follows the slots in the same space
  EntryBytes follower{};
  uint32_t dotDotParent = kNoParent;  // a free cluster that begins "." "..": what ".." names

  uint32_t SlotCount() const { return static_cast<uint32_t>(slots.size() / kEntryBytes); }
  uint8_t Checksum() const { return slots[kChecksumOffset]; }
  // The long name from the slots' UCS-2 characters, up to a 0000h.
  std::u16string LongName() const;
};

struct RescueEvidence {
  std::vector<RescueDirectory> directories;  // in the walk's order (pre-order)
  std::vector<NamelessEntry> nameless;       // in scope only
  std::vector<Candidate> candidates;
  bool incomplete = false;  // a directory was given up (memory, depth): reported
};

// The scope of a gathering: the starting directory's drive-relative 8.3
// path, whether the directories below it count, and the skipped ones
// (Program().skipList, which are neither read nor written).
struct RescueScope {
  std::string startPath;
  bool recurse = true;
};

// Walks the whole tree from the root and then the free clusters. A
// directory that cannot be read ends the run (97); one that cannot be held
// is reported as a low-memory skip. Candidates in free clusters are kept only
// when their following entry names a nameless entry (same 8.3 name, first
// cluster and size), so memory stays bounded by what can be rescued.
void GatherEvidence(Volume& volume, const RescueScope& scope, RescueEvidence& evidence);

// True when the `count` entries from `group` form a sound group: the first
// carries the last-slot bit and number count, the others count-1 down to 1,
// each with attribute 0Fh, type 0, cluster field 0 and one checksum.
bool IsSoundSlotRun(const uint8_t* group, uint32_t count);

}  // namespace nk
