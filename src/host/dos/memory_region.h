// SPDX-License-Identifier: GPL-3.0-or-later
// The memory of the emulated DOS machine that the program's arena serves:
// one region of address space, reserved without committing it, so that a
// run touches only the pages its blocks use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace nk::host {

// The program's own code, data and stack: the first bytes of the region,
// never handed out, counted in the memory in use as a DOS program's image
// would be.
constexpr size_t kProgramImageBytes = 48 * 1024;

// The largest region, in KB: every memory figure of the program (a signed
// 32-bit count of bytes) then stays exact.
constexpr uint32_t kMaxMemoryKb = 2097151;
// The smallest that leaves room for more than the program's image.
constexpr uint32_t kMinMemoryKb = 64;

class MemoryRegion {
 public:
  ~MemoryRegion();
  MemoryRegion(const MemoryRegion&) = delete;
  MemoryRegion& operator=(const MemoryRegion&) = delete;

  // A region of exactly `bytes`, or null with `problem` said.
  static std::unique_ptr<MemoryRegion> Reserve(size_t bytes, std::string& problem);
  // The largest region up to kMaxMemoryKb that the host grants (address
  // space may be limited, with ulimit -v); null only when not even 1 MB is
  // to be had.
  static std::unique_ptr<MemoryRegion> ReserveLargest(std::string& problem);

  uint8_t* base() const { return base_; }
  size_t size() const { return size_; }

 private:
  MemoryRegion(uint8_t* base, size_t size) : base_(base), size_(size) {}
  uint8_t* base_;
  size_t size_;
};

}  // namespace nk::host
