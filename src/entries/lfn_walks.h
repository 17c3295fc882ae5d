// SPDX-License-Identifier: GPL-3.0-or-later
// The walks over a directory image on which the backup, the restore and the
// listing are built. Entries are handed over as positions inside the image's
// buffer, so a visitor or test may change the entry it is given and those
// around it (the restore marks entries deleted while it walks). A walk keeps
// only its position and entry number; it allocates and copies nothing.
//
// Every walk is bounded by the image's entry count: nothing before the first
// entry or at or beyond entry `count` is ever read. The count is read afresh
// at each step of the group walks.
#pragma once

#include <cstdint>

#include "entries/dir_entry.h"
#include "volume/dir_image.h"

namespace nk {

// The first live short entry (a file, a subdirectory, "." or "..") before
// the end marker, in directory order, that the test accepts, or null.
// Deleted entries, the volume label and every slot are passed over.
template <class Test>
uint8_t* FindShortEntry(const DirImage& image, Test&& test) {
  const uint32_t count = image.count;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = EntryAt(image, i);
    if (IsEndMarker(entry)) return nullptr;
    if (IsLiveShortEntry(entry) && test(entry)) return entry;
  }
  return nullptr;
}

// Calls visitor(entry) for every entry that FindShortEntry would look at.
template <class Visitor>
void ForEachShortEntry(const DirImage& image, Visitor&& visitor) {
  FindShortEntry(image, [&](uint8_t* entry) {
    visitor(entry);
    return false;
  });
}

namespace walk_detail {

// Follows the group that starts at entry `index` (a group start) and gives
// the index of its short entry: the entry after slot 1 for an intact group,
// the entry that broke the sequence for a broken one, the start itself for a
// group of no further slots. A group whose short entry would lie at or past
// the image's end is cut off: the result is then `count` or more, and the
// group is passed over, because every user of a group reads its short entry.
inline uint32_t ShortEntryIndex(const DirImage& image, uint32_t index) {
  const uint32_t count = image.count;
  for (uint32_t k = SlotNumber(EntryAt(image, index)); k >= 1; --k) {
    if (index >= count) return index;
    const uint8_t* entry = EntryAt(image, index);
    if (!IsSlot(entry) || SlotNumber(entry) != k) break;
    ++index;
  }
  return index;
}

// Runs the group walk; handle(start, shortEntry) returns true to stop.
template <class Handler>
uint8_t* WalkGroups(const DirImage& image, Handler&& handle) {
  for (uint32_t index = 0; index < image.count; ++index) {
    uint8_t* entry = EntryAt(image, index);
    if (IsEndMarker(entry)) return nullptr;
    if (!IsGroupStart(entry)) continue;
    const uint32_t shortIndex = ShortEntryIndex(image, index);
    if (shortIndex >= image.count) return nullptr;  // cut off at the image's end
    index = shortIndex;  // the loop steps past the short entry, whatever it holds
    if (handle(entry, EntryAt(image, shortIndex))) return entry;
  }
  return nullptr;
}

}  // namespace walk_detail

// Calls visitor(groupStart, shortEntry) for every long-name group, in
// directory order. The entry that breaks a group's slot sequence is taken as
// that group's short entry and consumed with it.
template <class Visitor>
void ForEachGroup(const DirImage& image, Visitor&& visitor) {
  walk_detail::WalkGroups(image, [&](uint8_t* start, uint8_t* shortEntry) {
    visitor(start, shortEntry);
    return false;
  });
}

// The group start of the first group that the test(groupStart, shortEntry)
// accepts, or null.
template <class Test>
uint8_t* FindGroup(const DirImage& image, Test&& test) {
  return walk_detail::WalkGroups(image, [&](uint8_t* start, uint8_t* shortEntry) {
    return static_cast<bool>(test(start, shortEntry));
  });
}

// The number of entries of a group's saved run (N + 1 from the group start)
// that lie inside the image: N + 1, or fewer when a broken group stands so
// close to the image's end that its run would reach past it.
uint32_t GroupRunEntries(const DirImage& image, const uint8_t* groupStart);

}  // namespace nk
