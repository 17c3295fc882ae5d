// SPDX-License-Identifier: GPL-3.0-or-later
// The directories a walk has entered, by first cluster: one bit a cluster,
// kept in pages that are made when a cluster of theirs is first noted. A
// walk over a few directories of a large volume then touches a few pages
// instead of a bit for every cluster of the volume, and the whole map
// never holds more than one bit a cluster.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace nk {

class VisitedDirectories {
 public:
  VisitedDirectories() = default;
  // A map of clusters 0 (the root) to `highest`.
  explicit VisitedDirectories(uint32_t highest);

  // Notes `cluster` as entered. False when it was entered before, or when
  // its page cannot be made (the walk then treats the level as one it
  // cannot hold). A cluster beyond the map names no directory the walk
  // could have entered before: it is taken and not noted.
  bool Enter(uint32_t cluster);
  // Whether `cluster` was entered.
  bool Entered(uint32_t cluster) const;

 private:
  static constexpr uint32_t kPageBits = 32768;  // a page of 4 KB
  static constexpr uint32_t kPageWords = kPageBits / 64;

  uint64_t clusters_ = 0;  // highest + 1
  std::vector<std::unique_ptr<uint64_t[]>> pages_;
};

}  // namespace nk
