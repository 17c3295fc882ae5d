#include "support/arena.h"

#include <algorithm>

namespace nk {

namespace {
// Blocks are kept 8-byte aligned, as a real-mode heap keeps them in paragraphs
// of 8 bytes; a tail released at a multiple of 32 bytes stays aligned too.
constexpr uint32_t kGranule = 8;
}  // namespace

Arena::Arena(uint8_t* base, size_t size, size_t imageBytes)
    : base_(base), size_(size), top_(base + std::min(size, imageBytes)) {}

uint32_t Arena::RoundUp(uint32_t size) {
  return (size + kGranule - 1) & ~(kGranule - 1);
}

uint8_t* Arena::Allocate(uint32_t size) {
  if (size == 0 || size > 0x7FFFFFF0u) return nullptr;
  const uint32_t want = RoundUp(size);
  for (auto it = holes_.begin(); it != holes_.end(); ++it) {
    if (it->second >= want) {
      uint8_t* p = it->first;
      const uint32_t rest = it->second - want;
      holes_.erase(it);
      if (rest > 0) holes_.emplace(p + want, rest);
      return p;
    }
  }
  const size_t above = static_cast<size_t>(base_ + size_ - top_);
  if (want > above) return nullptr;
  uint8_t* p = top_;
  top_ += want;
  return p;
}

void Arena::Release(uint8_t* p, uint32_t size) {
  if (p == nullptr || size == 0) return;
  uint32_t len = RoundUp(size);
  if (p < base_ || p + len > top_) return;  // not ours: ignore rather than corrupt
  // Merge with the neighbouring holes.
  auto next = holes_.lower_bound(p);
  if (next != holes_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == p) {
      p = prev->first;
      len += prev->second;
      holes_.erase(prev);
    }
  }
  next = holes_.lower_bound(p);
  if (next != holes_.end() && p + len == next->first) {
    len += next->second;
    holes_.erase(next);
  }
  if (p + len == top_) {
    top_ = p;  // the heap shrinks back to the highest block still allocated
  } else {
    holes_.emplace(p, len);
  }
}

uint32_t Arena::LargestFree() const {
  size_t best = static_cast<size_t>(base_ + size_ - top_);
  for (const auto& [start, len] : holes_) best = std::max<size_t>(best, len);
  return static_cast<uint32_t>(std::min<size_t>(best, 0x7FFFFFFFu));
}

}  // namespace nk
