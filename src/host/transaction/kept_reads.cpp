// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/kept_reads.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace nk::host {
namespace {

// Pages go back to the system this many bytes at a time at least, so that
// a run of small writes does not make a system call each.
constexpr size_t kReleaseStep = 256 * 1024;

size_t PageBytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

}  // namespace

KeptReads::KeptReads(uint32_t sectorBytes, size_t blockBytes) : sectorBytes_(sectorBytes), blockBytes_(blockBytes) {}

KeptReads::~KeptReads() {
  if (block_ != nullptr) munmap(block_, blockBytes_);
}

void KeptReads::Clear() {
  runs_.clear();
  if (block_ != nullptr) munmap(block_, blockBytes_);
  block_ = nullptr;
  used_ = 0;
  deadPages_ = 0;
  livePages_.clear();
  released_.clear();
}

void KeptReads::Keep(uint32_t first, uint32_t count, const uint8_t* bytes) {
  if (count == 0 || sectorBytes_ == 0 || runs_.count(first) != 0) return;
  const size_t size = static_cast<size_t>(count) * sectorBytes_;
  // Whole sectors of zeros at the end are not stored.
  size_t stored = size;
  while (stored > 0) {
    const uint8_t* sector = bytes + stored - sectorBytes_;
    if (sector[0] != 0 || std::memcmp(sector, sector + 1, sectorBytes_ - 1) != 0) break;
    stored -= sectorBytes_;
  }
  // The block is used again from its start once nothing in it is kept.
  if (runs_.empty() && used_ + stored > blockBytes_) {
    used_ = 0;
    deadPages_ = 0;
  }
  if (used_ + stored > blockBytes_) return;
  if (block_ == nullptr) {
    void* made = mmap(nullptr, blockBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (made == MAP_FAILED) return;
    block_ = static_cast<uint8_t*>(made);
    const size_t pages = (blockBytes_ + PageBytes() - 1) / PageBytes();
    livePages_.assign(pages, 0);
    released_.assign(pages, false);
  }
  const size_t page = PageBytes();
  for (size_t p = used_ / page; stored > 0 && p <= (used_ + stored - 1) / page; ++p) {
    ++livePages_[p];
    released_[p] = false;
  }
  std::memcpy(block_ + used_, bytes, stored);
  runs_.emplace(first, Run{count, used_, stored});
  used_ += stored;
}

bool KeptReads::Take(uint32_t first, uint32_t count, uint8_t* out) {
  if (runs_.empty() || count == 0) return false;
  auto found = runs_.upper_bound(first);
  if (found == runs_.begin()) return false;
  --found;
  const Run run = found->second;
  const uint64_t end = uint64_t{first} + count;
  const uint64_t runEnd = uint64_t{found->first} + run.count;
  if (end > runEnd) return false;
  const size_t from = static_cast<size_t>(first - found->first) * sectorBytes_;
  const size_t size = static_cast<size_t>(count) * sectorBytes_;
  const size_t present = run.stored > from ? std::min(run.stored - from, size) : 0;
  if (present > 0) std::memcpy(out, block_ + run.at + from, present);
  std::memset(out + present, 0, size - present);
  if (end == runEnd) GiveUp(found);
  return true;
}

void KeptReads::GiveUp(std::map<uint32_t, Run>::iterator run) {
  const Run gone = run->second;
  runs_.erase(run);
  if (gone.stored == 0) return;
  const size_t page = PageBytes();
  for (size_t p = gone.at / page; p <= (gone.at + gone.stored - 1) / page; ++p) {
    if (--livePages_[p] == 0) ++deadPages_;
  }
  if (deadPages_ * page < kReleaseStep) return;
  // The pages no run lies in any more, below the end of what is kept, go
  // back to the system: a run kept later starts beyond them.
  const size_t below = used_ / page;
  for (size_t p = 0; p < below;) {
    if (livePages_[p] != 0 || released_[p]) {
      ++p;
      continue;
    }
    size_t end = p;
    while (end < below && livePages_[end] == 0 && !released_[end]) released_[end++] = true;
    madvise(block_ + p * page, (end - p) * page, MADV_DONTNEED);
    p = end;
  }
  deadPages_ = 0;
}
}  // namespace nk::host
