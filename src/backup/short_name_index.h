// SPDX-License-Identifier: GPL-3.0-or-later
// The entries of one directory image by their 8.3 name, so that a pass over
// one image can find the entries of the other image that carry a name
// without walking that image from its start every time. Each name's entries
// form a chain in directory order, found through a hash table of the names,
// and each name keeps a cursor: the first of its entries not yet passed
// over for good, so that entries dropped one after the other cost one step
// each over the whole pass, not a step for every lookup. A small directory's
// index lies inside the object itself; a larger one's on the host's heap,
// like the program's strings. When that cannot be had, the passes walk the
// image instead, with the same answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "volume/dir_image.h"

namespace nk {

class ShortNameIndex {
 public:
  // The position after a name's last entry.
  static constexpr uint32_t kEnd = 0xFFFFFFFFu;

  // Room for `most` entries; false when the memory cannot be had (the index
  // is then empty and stays so).
  bool Reserve(uint32_t most);

  // Adds an entry (positions inside `image`: a group's first entry and its
  // short entry, the same entry twice for a lone short entry) under the 8.3
  // name of `shortEntry` as it stands now. Entries are added in directory
  // order; past the room reserved, nothing is added.
  void Add(const DirImage& image, const uint8_t* start, const uint8_t* shortEntry);

  // Links what was added into its names' chains; lookups may follow.
  void Finish();

  ~ShortNameIndex();
  ShortNameIndex() = default;
  ShortNameIndex(const ShortNameIndex&) = delete;
  ShortNameIndex& operator=(const ShortNameIndex&) = delete;

  bool Ready() const { return items_ != nullptr; }

  // The entries added under `name` (11 bytes), from its cursor on: `first`
  // is a position of this index, kEnd when there is none; Next() steps
  // along the name's entries in directory order.
  struct Run {
    uint32_t first = kEnd;
    uint32_t head = 0;  // where the name's cursor is kept
  };
  Run Find(const uint8_t* name) const;
  uint32_t Next(uint32_t position) const { return items_[position].next; }

  // Moves the name's cursor past `position` for good: the entries up to it
  // are never given again.
  void PassOver(const Run& run, uint32_t position) { heads_[run.head].cursor = items_[position].next; }

  // The entry at a position of the index, as added.
  uint8_t* Start(uint32_t position) const { return base_ + uint64_t{items_[position].start} * kEntryBytes; }
  uint8_t* ShortEntry(uint32_t position) const {
    return Start(position) + (items_[position].tail >> 24) * kEntryBytes;
  }

 private:
  struct Item {
    uint32_t nameLow;   // the 8.3 name's bytes 0-3 and 4-7 as read
    uint32_t nameHigh;  // little-endian
    uint32_t tail;      // its bytes 8-10 the same way, then the short entry's
                        // distance from the start in entries, in the top byte
    uint32_t start;     // the entry index of the start inside the image
    uint32_t next;      // the name's next entry, or kEnd
  };
  struct Head {
    uint32_t origin;  // the name's first entry, kEnd for a free slot
    uint32_t cursor;  // the first entry not passed over
  };
  // Up to this many entries the index needs no memory of its own.
  static constexpr uint32_t kInlineItems = 64;
  static constexpr uint32_t kInlineHeads = 2 * kInlineItems;

  static uint32_t Hash(uint32_t low, uint32_t high, uint32_t extension);
  bool SameName(const Item& item, uint32_t low, uint32_t high, uint32_t extension) const {
    return item.nameLow == low && item.nameHigh == high && (item.tail & 0xFFFFFF) == extension;
  }

  Item* items_ = nullptr;
  Head* heads_ = nullptr;
  void* heap_ = nullptr;  // what items_ and heads_ lie in, when not inline
  uint32_t count_ = 0;
  uint32_t room_ = 0;
  uint32_t mask_ = 0;  // the table's size less one
  uint8_t* base_ = nullptr;
  std::array<Item, kInlineItems> inlineItems_;
  std::array<Head, kInlineHeads> inlineHeads_;
};

}  // namespace nk
