// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/visited_directories.h"

#include <new>

namespace nk {

// Splits a cluster number into page, word and bit: cluster 40000 is bit 7232 of page 1, which is
// bit 0 of word 113.
VisitedDirectories::VisitedDirectories(uint32_t highest)
    : clusters_(uint64_t{highest} + 1), pages_((clusters_ + kPageBits - 1) / kPageBits) {}

bool VisitedDirectories::Enter(uint32_t cluster) {
  if (cluster >= clusters_) return true;
  std::unique_ptr<uint64_t[]>& page = pages_[cluster / kPageBits];
  if (page == nullptr) {
    // The trailing parentheses zero the words, so a new page starts with no cluster entered;
    // nothrow gives null instead of an exception.
    page.reset(new (std::nothrow) uint64_t[kPageWords]());
    if (page == nullptr) return false;
  }
  const uint32_t bit = cluster % kPageBits;
  uint64_t& word = page[bit / 64];
  const uint64_t mask = uint64_t{1} << (bit % 64);
  if ((word & mask) != 0) return false;
  word |= mask;
  return true;
}

bool VisitedDirectories::Entered(uint32_t cluster) const {
  // A default-constructed map has clusters_ 0, so every lookup ends here.
  if (cluster >= clusters_) return false;
  const std::unique_ptr<uint64_t[]>& page = pages_[cluster / kPageBits];
  if (page == nullptr) return false;
  const uint32_t bit = cluster % kPageBits;
  return (page[bit / 64] & (uint64_t{1} << (bit % 64))) != 0;
}

}  // namespace nk
