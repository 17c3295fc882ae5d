// SPDX-License-Identifier: GPL-3.0-or-later
// What the disk still holds of lost long names, gathered in one walk over
// the directory tree and one pass over the free clusters: the live short
// entries that have no long name, and the sound slot groups that are no
// live entry's long name (candidates), each with where it lies and the
// entry that follows it. Nothing is written here.
#pragma once

#include <array>
#include <deque>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/rescue_alias.h"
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
  // The live long names (folded as Windows compares them), hashed: a
  // rescued name must be none of them.
  std::vector<uint64_t> longNames;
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

// The slots of every candidate, one run after the other in blocks that never
// move, so that a candidate holds a pointer and not an allocation of its own
// (a large volume can hold hundreds of thousands of candidates).
class SlotStore {
 public:
  // A copy of `bytes` bytes that lives as long as the store, and its place
  // in 32 bits (block and offset), for At.
  const uint8_t* Keep(const uint8_t* bytes, uint32_t count, uint32_t& place);
  const uint8_t* At(uint32_t place) const { return blocks_[place >> kOffsetBits].get() + (place & kOffsetMask); }

 private:
  static constexpr uint32_t kOffsetBits = 20;
  static constexpr uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
  static constexpr uint32_t kBlockBytes = 1u << kOffsetBits;  // more than 63 slots
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint32_t used_ = kBlockBytes;
};

struct Candidate {
  // The group's slots, 32 bytes each, in disk order, and after them the
  // entry that follows them when it is kept (in the SlotStore). The entry is
  // kept where a proof or the report needs it: after an end marker, in a
  // free cluster, a deleted entry, and a live one whose old name the slots
  // may be (a rename).
  const uint8_t* slots = nullptr;
  uint32_t slotPlace = 0;             // the same, as a place in the SlotStore
  uint32_t directory = 0;             // index into directories (not for a free cluster)
  uint32_t start = 0;                 // the group start's entry number in its directory
  uint32_t dotDotParent = kNoParent;  // a free cluster that begins "." "..": what ".." names
  CandidatePlace place = CandidatePlace::LiveArea;
  uint8_t slotCount = 0;
  bool hasFollower = false;

  uint32_t SlotCount() const { return slotCount; }
  uint32_t SlotBytes() const { return uint32_t{slotCount} * kEntryBytes; }
  uint8_t Checksum() const { return slots[kChecksumOffset]; }
  const uint8_t* Follower() const { return hasFollower ? slots + SlotBytes() : nullptr; }
  // The long name from the slots' UCS-2 characters, up to a 0000h.
  std::u16string LongName() const;
};

struct RescueEvidence {
  SlotStore slotStore;
  std::vector<RescueDirectory> directories;  // in the walk's order (pre-order)
  // Deques: no copy of the whole while they grow, which would double the
  // peak on a large volume.
  std::deque<NamelessEntry> nameless;       // in scope only
  std::deque<Candidate> candidates;
  bool incomplete = false;  // a directory was given up (memory, depth): reported
};

// The scope of a gathering: the starting directory's drive-relative 8.3
// path, whether the directories below it count, and the skipped ones
// (Program().skipList, which are neither read nor written).
struct RescueScope {
  std::string startPath;
  bool recurse = true;
  CodePageByte codePage;  // for the test of a rename in place
};

// True when the slots stand in front of a live entry of another checksum
// whose old 8.3 name they could have been made for: one of the likely
// aliases of their long name has their checksum (an 8.3 REN in place).
bool CouldBeRenamed(const Candidate& c, const uint8_t* live, const CodePageByte& codePage);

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
