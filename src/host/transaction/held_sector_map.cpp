// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/held_sector_map.h"

#include <new>
#include <utility>

namespace nk::host {
namespace {

// The table starts this long and is at most three quarters full.
constexpr size_t kFirstEntries = 1024;

}  // namespace

size_t HeldSectorMap::Home(uint32_t sector) const {
  // Neighbouring sectors land far apart: the high bits of a multiplicative
  // hash.
  const uint64_t mixed = uint64_t{sector} * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(mixed >> 32) & (length_ - 1);
}

size_t HeldSectorMap::Where(uint32_t sector) const {
  if (count_ == 0) return length_;
  const size_t mask = length_ - 1;
  // Never full: a free entry ends every probe run.
  for (size_t at = Home(sector), probes = 0; probes < length_; at = (at + 1) & mask, ++probes) {
    const Entry& entry = entries_[at];
    if (entry.fresh == kFree) return length_;
    if (entry.sector == sector) return at;
  }
  return length_;
}

bool HeldSectorMap::Find(uint32_t sector, Slots& slots) const {
  const size_t at = Where(sector);
  if (at == length_) return false;
  slots.fresh = entries_[at].fresh;
  slots.old = entries_[at].old == kFree ? kNoSlot : entries_[at].old;
  return true;
}

bool HeldSectorMap::Contains(uint32_t sector) const { return Where(sector) != length_; }

bool HeldSectorMap::Grow() {
  const size_t length = length_ == 0 ? kFirstEntries : length_ * 2;
  std::unique_ptr<Entry[]> made(new (std::nothrow) Entry[length]);
  if (!made) return false;
  const std::unique_ptr<Entry[]> old = std::move(entries_);
  const size_t oldLength = length_;
  entries_ = std::move(made);
  length_ = length;
  const size_t mask = length - 1;
  for (size_t from = 0; from < oldLength; ++from) {
    const Entry& entry = old[from];
    if (entry.fresh == kFree) continue;
    size_t at = Home(entry.sector);
    for (size_t probes = 0; probes < length && entries_[at].fresh != kFree; ++probes) at = (at + 1) & mask;
    entries_[at] = entry;
  }
  return true;
}

bool HeldSectorMap::Insert(uint32_t sector, const Slots& slots) {
  if (slots.fresh >= kMostSlots || (slots.old != kNoSlot && slots.old >= kMostSlots)) return false;
  if ((count_ + 1) * 4 > length_ * 3 && !Grow()) return false;
  const size_t mask = length_ - 1;
  size_t at = Home(sector);
  for (size_t probes = 0; probes < length_ && entries_[at].fresh != kFree; ++probes) at = (at + 1) & mask;
  entries_[at].sector = sector;
  entries_[at].fresh = static_cast<uint32_t>(slots.fresh);
  entries_[at].old = slots.old == kNoSlot ? kFree : static_cast<uint32_t>(slots.old);
  ++count_;
  return true;
}

void HeldSectorMap::Erase(uint32_t sector) {
  const size_t at = Where(sector);
  if (at == length_) return;
  const size_t mask = length_ - 1;
  // Entries after the gap move back into it when the gap lies on their probe
  // run, so that every run stays unbroken.
  size_t gap = at;
  size_t next = (gap + 1) & mask;
  for (size_t moved = 0; moved < length_ && entries_[next].fresh != kFree; ++moved, next = (next + 1) & mask) {
    const size_t home = Home(entries_[next].sector);
    // `next` may not fill the gap when its home lies cyclically in (gap, next].
    const bool homeAfterGap = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
    if (homeAfterGap) continue;
    entries_[gap] = entries_[next];
    gap = next;
  }
  entries_[gap] = Entry{};
  --count_;
}

void HeldSectorMap::Clear() {
  entries_.reset();
  length_ = 0;
  count_ = 0;
}

}  // namespace nk::host
