// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/page_mapped_block.h"

#include <sys/mman.h>

namespace nk {
namespace {

constexpr size_t kHugePageBytes = size_t{2} << 20;

}  // namespace

uint8_t* MapPagedBlock(size_t bytes, size_t ordinaryBytes) {
  if (bytes == 0) return nullptr;
  if (ordinaryBytes >= bytes || bytes - ordinaryBytes < kHugePageBytes) {
    void* made = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return made == MAP_FAILED ? nullptr : static_cast<uint8_t*>(made);
  }
  // A span one huge page longer holds a block whose byte `ordinaryBytes`
  // lies on a huge page's start; the rest of the span goes back.
  const size_t span = bytes + kHugePageBytes;
  void* made = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (made == MAP_FAILED) return nullptr;
  uint8_t* const from = static_cast<uint8_t*>(made);
  const uintptr_t boundary = reinterpret_cast<uintptr_t>(from) + ordinaryBytes;
  uint8_t* const start = from + (kHugePageBytes - boundary % kHugePageBytes) % kHugePageBytes;
  if (start > from) munmap(from, static_cast<size_t>(start - from));
  if (from + span > start + bytes) munmap(start + bytes, static_cast<size_t>(from + span - (start + bytes)));
  const size_t hugeBytes = (bytes - ordinaryBytes) / kHugePageBytes * kHugePageBytes;
  madvise(start + ordinaryBytes, hugeBytes, MADV_HUGEPAGE);
  return start;
}

void UnmapPagedBlock(uint8_t* block, size_t bytes) {
  if (block != nullptr && bytes != 0) munmap(block, bytes);
}

}  // namespace nk
