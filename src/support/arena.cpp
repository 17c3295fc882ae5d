// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/arena.h"

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#define NK_ARENA_GUARDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NK_ARENA_GUARDS 1
#endif
#endif

#if defined(NK_ARENA_GUARDS)
#include <sanitizer/asan_interface.h>
#define NK_MARK_FREE(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define NK_MARK_USED(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define NK_MARK_FREE(p, n) ((void)(p), (void)(n))
#define NK_MARK_USED(p, n) ((void)(p), (void)(n))
#endif

namespace nk {

namespace {
// Blocks are kept 8-byte aligned, as a real-mode heap keeps them in paragraphs
// of 8 bytes; a tail released at a multiple of 32 bytes stays aligned too.
constexpr uint32_t kGranule = 8;
// How far above the top free memory is kept marked for the sanitizer.
constexpr size_t kGuardWindow = size_t{64} << 20;
}  // namespace

Arena::Arena(uint8_t* base, size_t size, size_t imageBytes)
    : base_(base), size_(size), top_(base + std::min(size, imageBytes)), guardedUpTo_(base) {
  KeepTopGuarded();
}

void Arena::KeepTopGuarded() {
  uint8_t* const end = base_ + size_;
  // Renew the window once the top has climbed into its upper half.
  if (guardedUpTo_ >= end || (guardedUpTo_ > top_ && static_cast<size_t>(guardedUpTo_ - top_) >= kGuardWindow / 2))
    return;
  uint8_t* const upTo = top_ + std::min(kGuardWindow, static_cast<size_t>(end - top_));
  if (upTo > guardedUpTo_) {
    NK_MARK_FREE(guardedUpTo_, static_cast<size_t>(upTo - guardedUpTo_));
    guardedUpTo_ = upTo;
  }
}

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
      NK_MARK_USED(p, size);
      return p;
    }
  }
  const size_t above = static_cast<size_t>(base_ + size_ - top_);
  if (want > above) return nullptr;
  uint8_t* p = top_;
  top_ += want;
  KeepTopGuarded();
  NK_MARK_USED(p, size);
  return p;
}

void Arena::Release(uint8_t* p, uint32_t size) {
  if (p == nullptr || size == 0) return;
  uint32_t len = RoundUp(size);
  if (p < base_ || p + len > top_) return;  // not ours: ignore rather than corrupt
  NK_MARK_FREE(p, len);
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
