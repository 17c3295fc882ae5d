// SPDX-License-Identifier: GPL-3.0-or-later
// The memory arena: one region from which every allocation of the program is
// served, first fit, without headers. The owner of a block remembers its size
// and gives it back on release, as with a DOS real-mode heap. Because nothing
// else allocates from it, the top of the heap and the largest free region are
// exact, so allocations fail softly and the memory tally is deterministic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace nk {

class Arena {
 public:
  // base..base+size is the whole region; the first imageBytes of it stand for
  // the program's own code, data and stack and are never handed out.
  Arena(uint8_t* base, size_t size, size_t imageBytes);

  // A contiguous block of `size` bytes, or null when no free region is large
  // enough. A size of 0 gives null.
  uint8_t* Allocate(uint32_t size);
  // Gives back `size` bytes at `p`; p may be the tail of a larger block.
  void Release(uint8_t* p, uint32_t size);

  // The largest contiguous free region: the largest hole below the top, or
  // the untouched space above it.
  uint32_t LargestFree() const;
  // The first byte above the highest block now allocated.
  const uint8_t* Top() const { return top_; }
  // The first byte of the program's memory (its load address).
  const uint8_t* Start() const { return base_; }
  size_t Size() const { return size_; }

 private:
  static uint32_t RoundUp(uint32_t size);
  // Under AddressSanitizer, free arena memory is marked unaddressable, so a
  // read past the end of a block is caught even though the arena is one
  // region to the sanitizer. The space above the top is marked in windows as
  // the top rises, not all at once (the host's arena is large and sparse).
  void KeepTopGuarded();

  uint8_t* base_;
  size_t size_;
  uint8_t* top_;
  uint8_t* guardedUpTo_;
  // Free holes below the top, by start address -> length.
  std::map<uint8_t*, uint32_t> holes_;
};

}  // namespace nk
