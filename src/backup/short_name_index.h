// SPDX-License-Identifier: GPL-3.0-or-later
// The entries of one directory image by their 8.3 name, so that a pass over
// one image can find the entries of the other image that carry a name
// without walking that image from its start every time. Each name's entries
// stay in directory order, and each name keeps a cursor: the first of its
// entries not yet passed over for good, so that entries dropped one after
// the other cost one step each over the whole pass, not a step for every
// lookup. The index lives on the host's heap, like the program's strings;
// when it cannot be had, the passes walk the image instead, with the same
// answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/dir_image.h"

namespace nk {

class ShortNameIndex {
 public:
  // Room for `most` entries; false when the memory cannot be had (the index
  // is then empty and stays so).
  bool Reserve(uint32_t most);

  // Adds an entry (positions inside `image`: a group's first entry and its
  // short entry, the same entry twice for a lone short entry) under the 8.3
  // name of `shortEntry` as it stands now. Entries are added in directory
  // order; past the room reserved, nothing is added.
  void Add(const DirImage& image, const uint8_t* start, const uint8_t* shortEntry);

  // Sorts what was added; lookups may follow.
  void Finish();

  ~ShortNameIndex();
  ShortNameIndex() = default;
  ShortNameIndex(const ShortNameIndex&) = delete;
  ShortNameIndex& operator=(const ShortNameIndex&) = delete;

  bool Ready() const { return items_ != nullptr; }

  // The run of entries added under `name` (11 bytes), from its cursor on:
  // [first, end) as positions of this index, first == end when there is
  // none.
  struct Run {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t head = 0;  // where the name's cursor is kept
  };
  Run Find(const uint8_t* name) const;

  // Moves the name's cursor past `position` for good: the entries up to it
  // are never given again.
  void PassOver(const Run& run, uint32_t position) { cursor_[run.head] = static_cast<uint32_t>(position + 1); }

  // The entry at a position of the index, as added.
  uint8_t* Start(uint32_t position) const { return base_ + uint64_t{items_[position].start} * kEntryBytes; }
  uint8_t* ShortEntry(uint32_t position) const {
    return Start(position) + uint32_t{static_cast<uint8_t>(items_[position].tail)} * kEntryBytes;
  }

 private:
  struct Item {
    uint64_t name;   // the first eight bytes, most significant first
    uint32_t tail;   // the last three bytes, most significant first, then
                     // the short entry's distance from the start in entries
    uint32_t start;  // the entry index of the start inside the image
  };
  static bool Before(const Item& a, const Item& b);

  Item* items_ = nullptr;
  uint32_t* cursor_ = nullptr;  // for each run, kept at its first position
  uint32_t count_ = 0;
  uint32_t room_ = 0;
  uint8_t* base_ = nullptr;
};

}  // namespace nk
