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
constexpr size_t kMostRuns = KeptReads::kTableSlots / 4 * 3;
// The table starts this small and doubles as it fills, up to kTableSlots:
// a run of a few directories keeps a few runs.
constexpr size_t kFirstTableSlots = 256;

size_t PageBytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

}  // namespace

KeptReads::KeptReads(uint32_t sectorBytes, size_t blockBytes)
    : sectorBytes_(sectorBytes),
      blockBytes_(std::min<size_t>(blockBytes, UINT32_MAX)),
      pageBytes_(PageBytes()) {}

KeptReads::~KeptReads() { Clear(); }

void KeptReads::Clear() {
  if (block_ != nullptr) munmap(block_, blockBytes_);
  block_ = nullptr;
  used_ = 0;
  table_ = std::vector<Run>();
  runs_ = 0;
  livePages_ = std::vector<uint16_t>();
  released_ = std::vector<bool>();
  deadPages_ = 0;
}

bool KeptReads::Made() {
  if (block_ != nullptr) return true;
  if (blockBytes_ == 0) return false;
  void* made = mmap(nullptr, blockBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (made == MAP_FAILED) return false;
  block_ = static_cast<uint8_t*>(made);
  table_.assign(kFirstTableSlots, Run{});
  const size_t pages = (blockBytes_ + pageBytes_ - 1) / pageBytes_;
  livePages_.assign(pages, 0);
  released_.assign(pages, false);
  return true;
}

size_t KeptReads::SlotOf(uint32_t first) const {
  // Fibonacci hashing: neighbouring sectors spread over the table (the
  // product's top bits, as many as the table's size needs).
  const auto bits = static_cast<unsigned>(__builtin_ctzll(table_.size()));
  return static_cast<size_t>((first * 2654435769u) >> (32 - bits)) & (table_.size() - 1);
}

size_t KeptReads::Find(uint32_t first) const {
  if (runs_ == 0) return kTableSlots;
  const size_t mask = table_.size() - 1;
  for (size_t slot = SlotOf(first), probes = 0; probes < table_.size(); ++probes, slot = (slot + 1) & mask) {
    const Run& run = table_[slot];
    if (run.count == 0) return kTableSlots;
    if (run.first == first) return slot;
  }
  return kTableSlots;
}

void KeptReads::Place(const Run& run) {
  size_t slot = SlotOf(run.first);
  while (table_[slot].count != 0) slot = (slot + 1) & (table_.size() - 1);
  table_[slot] = run;
}

bool KeptReads::Insert(const Run& run) {
  if (runs_ >= kMostRuns) return false;
  if (runs_ + 1 > table_.size() / 4 * 3) {
    // Twice the slots, every run placed again by the new size's hash.
    std::vector<Run> old(table_.size() * 2, Run{});
    old.swap(table_);
    for (const Run& kept : old)
      if (kept.count != 0) Place(kept);
  }
  Place(run);
  ++runs_;
  return true;
}

void KeptReads::Erase(size_t slot) {
  // Backward-shift deletion keeps every run reachable from its own slot.
  const size_t mask = table_.size() - 1;
  size_t hole = slot;
  for (size_t next = (hole + 1) & mask; table_[next].count != 0; next = (next + 1) & mask) {
    const size_t home = SlotOf(table_[next].first);
    // The run at `next` may move into the hole when its home does not lie
    // in the circular stretch (hole, next].
    const bool between = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (!between) {
      table_[hole] = table_[next];
      hole = next;
    }
  }
  table_[hole] = Run{};
  --runs_;
}

bool KeptReads::Keep(uint32_t first, uint32_t count, const uint8_t* bytes) {
  if (count == 0 || sectorBytes_ == 0 || !Made() || Find(first) != kTableSlots) return false;
  // Whole sectors of zeros at the end are not stored.
  size_t stored = static_cast<size_t>(count) * sectorBytes_;
  while (stored > 0) {
    const uint8_t* sector = bytes + stored - sectorBytes_;
    if (sector[0] != 0 || std::memcmp(sector, sector + 1, sectorBytes_ - 1) != 0) break;
    stored -= sectorBytes_;
  }
  // The block is used again from its start once nothing in it is kept.
  if (runs_ == 0 && used_ + stored > blockBytes_) {
    used_ = 0;
    deadPages_ = 0;
  }
  if (used_ + stored > blockBytes_) return false;
  if (!Insert(Run{first, count, static_cast<uint32_t>(used_), static_cast<uint32_t>(stored)})) return false;
  if (stored > 0) {
    for (size_t p = used_ / pageBytes_; p <= (used_ + stored - 1) / pageBytes_; ++p) {
      ++livePages_[p];
      released_[p] = false;
    }
    std::memcpy(block_ + used_, bytes, stored);
  }
  used_ += stored;
  return true;
}

bool KeptReads::Take(uint32_t first, uint32_t count, uint8_t* out) {
  if (count == 0) return false;
  const size_t slot = Find(first);
  if (slot == kTableSlots || count > table_[slot].count) return false;
  const Run run = table_[slot];
  const size_t size = static_cast<size_t>(count) * sectorBytes_;
  const size_t present = std::min<size_t>(run.stored, size);
  if (present > 0) std::memcpy(out, block_ + run.at, present);
  std::memset(out + present, 0, size - present);
  // The sectors written are held from now on with the bytes given here:
  // what is left of the run is kept from the write's end, its bytes only
  // while they are more than zeros.
  Erase(slot);
  size_t keptFrom = run.at + run.stored;  // the bytes of the run still kept
  if (count < run.count) {
    Run rest{first + count, run.count - count, 0, 0};
    if (size < run.stored) {
      rest.at = static_cast<uint32_t>(run.at + size);
      rest.stored = static_cast<uint32_t>(run.stored - size);
    }
    // A run cannot start where one is kept already: the rest is given up.
    if (Find(rest.first) == kTableSlots && Insert(rest) && rest.stored > 0) keptFrom = rest.at;
  }
  Unpin(run.at, run.stored, keptFrom);
  return true;
}

void KeptReads::Unpin(size_t at, size_t stored, size_t keptFrom) {
  if (stored == 0) return;
  // The pages from the run's first up to the one where what is still kept
  // of it starts (to the run's end when nothing of it is).
  const size_t end = keptFrom >= at + stored ? (at + stored - 1) / pageBytes_ + 1 : keptFrom / pageBytes_;
  for (size_t p = at / pageBytes_; p < end; ++p)
    if (--livePages_[p] == 0) ++deadPages_;
  if (deadPages_ * pageBytes_ < kReleaseStep) return;
  // The pages below the end of what is kept (a run kept later starts
  // beyond them) that no run lies in any more.
  const size_t below = used_ / pageBytes_;
  for (size_t p = 0; p < below;) {
    if (livePages_[p] != 0 || released_[p]) {
      ++p;
      continue;
    }
    size_t last = p;
    while (last < below && livePages_[last] == 0 && !released_[last]) released_[last++] = true;
    madvise(block_ + p * pageBytes_, (last - p) * pageBytes_, MADV_DONTNEED);
    p = last;
  }
  deadPages_ = 0;
}

}  // namespace nk::host
