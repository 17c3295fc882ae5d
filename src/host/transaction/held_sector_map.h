// SPDX-License-Identifier: GPL-3.0-or-later
// The sectors a write-back cache holds, each with the two slot numbers of
// its bytes: a table of open addressing (one probe run per look-up, no node
// made per sector, twelve bytes an entry) that doubles as it fills, so that
// a run holding tens of thousands of sectors looks each one up with a few
// compares and little memory. The order of the sectors in the table is no
// order at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nk::host {

class HeldSectorMap {
 public:
  // The slot numbers of a sector; `old` may be kNoSlot.
  static constexpr size_t kNoSlot = SIZE_MAX;
  // Slot numbers from this one on cannot be held (nor kNoSlot as `fresh`).
  static constexpr size_t kMostSlots = UINT32_MAX;
  struct Slots {
    size_t fresh = 0;
    size_t old = kNoSlot;
  };

  // The slots of `sector` into `slots`; false when it is not held.
  bool Find(uint32_t sector, Slots& slots) const;
  bool Contains(uint32_t sector) const;
  // Adds `sector`, which must not be held yet; false (nothing changed) when
  // the table cannot grow or a slot number is kMostSlots or more.
  bool Insert(uint32_t sector, const Slots& slots);
  // Removes `sector`, if held.
  void Erase(uint32_t sector);
  void Clear();
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Calls `visit(sector)` for every sector held, in no order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (size_t at = 0; at < length_; ++at)
      if (entries_[at].fresh != kFree) visit(entries_[at].sector);
  }

 private:
  // An entry's `fresh` of kFree marks it free; an `old` of kFree is kNoSlot.
  static constexpr uint32_t kFree = UINT32_MAX;
  struct Entry {
    uint32_t sector = 0;
    uint32_t fresh = kFree;
    uint32_t old = kFree;
  };
  size_t Home(uint32_t sector) const;
  // Where `sector` is held, else length_.
  size_t Where(uint32_t sector) const;
  bool Grow();

  std::unique_ptr<Entry[]> entries_;
  size_t length_ = 0;  // a power of two, or 0
  size_t count_ = 0;
};

}  // namespace nk::host
