// SPDX-License-Identifier: GPL-3.0-or-later
// The sectors a write-back cache holds, each with the two slot numbers of
// its bytes: a table of open addressing (one probe run per look-up, no node
// made per sector) that doubles as it fills, so that a run holding tens of
// thousands of sectors looks each one up with a few compares and no
// allocation. The order of the sectors in the table is no order at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nk::host {

class HeldSectorMap {
 public:
  struct Slots {
    size_t fresh = 0;
    size_t old = 0;
  };

  // The slots of `sector`, null when it is not held. Valid until the map
  // changes.
  const Slots* Find(uint32_t sector) const;
  bool Contains(uint32_t sector) const { return Find(sector) != nullptr; }
  // Adds `sector`, which must not be held yet; false when the table cannot
  // grow (nothing changed then).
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
      if (entries_[at].used) visit(entries_[at].sector);
  }

 private:
  struct Entry {
    uint32_t sector = 0;
    bool used = false;
    Slots slots;
  };
  size_t Home(uint32_t sector) const;
  bool Grow();

  std::unique_ptr<Entry[]> entries_;
  size_t length_ = 0;  // a power of two, or 0
  size_t count_ = 0;
};

}  // namespace nk::host
