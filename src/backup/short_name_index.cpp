// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/short_name_index.h"

#include <cstdlib>
#include <cstring>

#include "support/fat_layout.h"
#include "support/le.h"

namespace nk {

namespace {

uint32_t ExtensionOf(const uint8_t* name) {
  return uint32_t{name[8]} | uint32_t{name[9]} << 8 | uint32_t{name[10]} << 16;
}

}  // namespace

uint32_t ShortNameIndex::Hash(uint32_t low, uint32_t high, uint32_t extension) {
  // Every byte of the name reaches every bit of the result: names of one
  // directory often differ only in their last bytes.
  uint64_t mixed = (uint64_t{high} << 32 | low) ^ (uint64_t{extension} * 0xC2B2AE3D27D4EB4Full);
  mixed ^= mixed >> 33;
  mixed *= 0xFF51AFD7ED558CCDull;
  mixed ^= mixed >> 33;
  return static_cast<uint32_t>(mixed);
}

bool ShortNameIndex::Reserve(uint32_t most) {
  if (items_ != nullptr || most == 0) return false;
  uint32_t heads = 16;
  while (heads < 2 * uint64_t{most}) heads *= 2;
  if (most <= kInlineItems) {
    items_ = inlineItems_.data();
    heads_ = inlineHeads_.data();
  } else {
    const size_t itemBytes = sizeof(Item) * size_t{most};
    heap_ = std::malloc(itemBytes + sizeof(Head) * size_t{heads});
    if (heap_ == nullptr) return false;
    items_ = static_cast<Item*>(heap_);
    heads_ = reinterpret_cast<Head*>(static_cast<uint8_t*>(heap_) + itemBytes);
  }
  // Every slot free: kEnd is a word of all ones.
  std::memset(heads_, 0xFF, sizeof(Head) * size_t{heads});
  mask_ = heads - 1;
  room_ = most;
  return true;
}

ShortNameIndex::~ShortNameIndex() { std::free(heap_); }

void ShortNameIndex::Add(const DirImage& image, const uint8_t* start, const uint8_t* shortEntry) {
  if (items_ == nullptr || count_ == room_) return;
  base_ = image.buffer;
  Item& item = items_[count_++];
  item.nameLow = loadLe32(shortEntry);
  item.nameHigh = loadLe32(shortEntry + 4);
  const auto startIndex = static_cast<uint32_t>((start - image.buffer) / kEntryBytes);
  const auto shortIndex = static_cast<uint32_t>((shortEntry - image.buffer) / kEntryBytes);
  item.start = startIndex;
  // A group's short entry lies at most 31 entries after its start.
  item.tail = ExtensionOf(shortEntry) | ((shortIndex - startIndex) & 0xFF) << 24;
  item.next = kEnd;
}

void ShortNameIndex::Finish() {
  if (items_ == nullptr) return;
  // From the last entry to the first, each put in front of its name's
  // chain, so that every chain runs in directory order. The table has
  // twice the slots of the entries: a probe always meets a free slot.
  for (uint32_t i = count_; i-- > 0;) {
    Item& item = items_[i];
    uint32_t slot = Hash(item.nameLow, item.nameHigh, item.tail & 0xFFFFFF) & mask_;
    for (uint32_t probe = 0; probe <= mask_; ++probe, slot = (slot + 1) & mask_) {
      Head& head = heads_[slot];
      if (head.origin != kEnd && !SameName(items_[head.origin], item.nameLow, item.nameHigh, item.tail & 0xFFFFFF))
        continue;
      item.next = head.origin;
      head.origin = i;
      head.cursor = i;
      break;
    }
  }
}

ShortNameIndex::Run ShortNameIndex::Find(const uint8_t* name) const {
  Run run;
  if (items_ == nullptr) return run;
  const uint32_t low = loadLe32(name);
  const uint32_t high = loadLe32(name + 4);
  const uint32_t extension = ExtensionOf(name);
  uint32_t slot = Hash(low, high, extension) & mask_;
  for (uint32_t probe = 0; probe <= mask_; ++probe, slot = (slot + 1) & mask_) {
    const Head& head = heads_[slot];
    if (head.origin == kEnd) break;
    if (!SameName(items_[head.origin], low, high, extension)) continue;
    run.first = head.cursor;
    run.head = slot;
    break;
  }
  return run;
}

}  // namespace nk
