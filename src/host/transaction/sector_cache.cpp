// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/sector_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace nk::host {
namespace {

// The memory slots are made this many bytes at a time: one huge page; the
// first block is half as large.
constexpr size_t kBlockBytes = 2 * 1024 * 1024;
constexpr size_t kFirstBlockBytes = kBlockBytes / 2;
// The spill file is written and read this many bytes at a time at most.
constexpr size_t kSpillRunBytes = 128 * 1024;

bool WriteAllAt(int fd, const uint8_t* bytes, size_t count, off_t at) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, bytes + done, count - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Memory for a block of slots, null when it cannot be had. A block of a whole
// huge page after the first (`huge`) is asked for as one where the kernel
// grants huge pages on request: making the memory 4 KB at a time costs
// several times the copies into it. The first block is made a page at a
// time as it is used, since most runs hold far fewer sectors than it takes:
// a huge page would be 2 MB zeroed for them. It is half a huge page, so that
// a run that fills it moves on to huge pages soon.
uint8_t* MakeBlock(size_t bytes, bool huge) {
  if (bytes < kBlockBytes || !huge) {
    void* made = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return made == MAP_FAILED ? nullptr : static_cast<uint8_t*>(made);
  }
  // A span one huge page longer holds an aligned block; the rest goes back.
  const size_t span = bytes + kBlockBytes;
  void* made = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (made == MAP_FAILED) return nullptr;
  uint8_t* const from = static_cast<uint8_t*>(made);
  const uintptr_t at = reinterpret_cast<uintptr_t>(from);
  uint8_t* const start = from + ((kBlockBytes - at % kBlockBytes) % kBlockBytes);
  if (start > from) munmap(from, static_cast<size_t>(start - from));
  if (from + span > start + bytes) munmap(start + bytes, static_cast<size_t>(from + span - (start + bytes)));
  madvise(start, bytes, MADV_HUGEPAGE);
  return start;
}

}  // namespace

SectorCache::SectorCache(uint32_t sectorBytes, size_t memoryBudget)
    : sectorBytes_(sectorBytes),
      memorySlots_(sectorBytes == 0 ? 0 : memoryBudget / sectorBytes),
      slotsPerBlock_(sectorBytes == 0 ? 1 : std::max<size_t>(1, kBlockBytes / sectorBytes)),
      firstBlockSlots_(sectorBytes == 0 ? 1 : std::max<size_t>(1, kFirstBlockBytes / sectorBytes)),
      runSlots_(sectorBytes == 0 ? 1 : std::max<size_t>(1, kSpillRunBytes / sectorBytes)) {}

SectorCache::~SectorCache() { Clear(); }

void SectorCache::Clear() {
  held_.Clear();
  freeSlots_.clear();
  nextSlot_ = 0;
  for (const Block& block : blocks_) munmap(block.bytes, block.size);
  blocks_.clear();
  blocks_.shrink_to_fit();
  if (spillFd_ >= 0) close(spillFd_);
  spillFd_ = -1;
  pending_ = std::vector<uint8_t>();
  window_ = std::vector<uint8_t>();
  pendingSlots_ = 0;
  windowSlots_ = 0;
  spillLost_ = false;
}

// An unlinked file in $TMPDIR (else /tmp): nothing of it is left when the
// process ends, however it ends.
bool SectorCache::OpenSpill() {
  if (spillFd_ >= 0) return true;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  spillFd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (spillFd_ < 0) {
    std::string name = folder + "/namekeep-cache-XXXXXX";
    spillFd_ = mkostemp(name.data(), O_CLOEXEC);
    if (spillFd_ < 0) return false;
    unlink(name.c_str());
  }
  pending_.assign(runSlots_ * sectorBytes_, 0);
  window_.assign(runSlots_ * sectorBytes_, 0);
  pendingSlots_ = 0;
  windowSlots_ = 0;
  return true;
}

bool SectorCache::FlushPending() const {
  if (pendingSlots_ == 0) return !spillLost_;
  const bool ok = !spillLost_ && WriteAllAt(spillFd_, pending_.data(), pendingSlots_ * sectorBytes_,
                                            static_cast<off_t>(pendingFirst_ * sectorBytes_));
  pendingSlots_ = 0;
  if (!ok) spillLost_ = true;
  return ok;
}

bool SectorCache::WriteSpilled(size_t spill, const uint8_t* bytes) {
  if (spillLost_) return false;
  if (spill >= windowFirst_ && spill < windowFirst_ + windowSlots_)
    std::memcpy(window_.data() + (spill - windowFirst_) * sectorBytes_, bytes, sectorBytes_);
  const bool inRun = pendingSlots_ > 0 && spill >= pendingFirst_ && spill < pendingFirst_ + pendingSlots_;
  const bool follows = pendingSlots_ > 0 && pendingSlots_ < runSlots_ && spill == pendingFirst_ + pendingSlots_;
  if (!inRun && !follows) {
    if (!FlushPending()) return false;
    pendingFirst_ = spill;
  }
  if (follows) ++pendingSlots_;
  if (!inRun && !follows) pendingSlots_ = 1;
  std::memcpy(pending_.data() + (spill - pendingFirst_) * sectorBytes_, bytes, sectorBytes_);
  return true;
}

bool SectorCache::ReadSpilled(size_t spill, uint8_t* out) const {
  if (spillLost_ || spillFd_ < 0) return false;
  if (pendingSlots_ > 0 && spill >= pendingFirst_ && spill < pendingFirst_ + pendingSlots_) {
    std::memcpy(out, pending_.data() + (spill - pendingFirst_) * sectorBytes_, sectorBytes_);
    return true;
  }
  if (spill < windowFirst_ || spill >= windowFirst_ + windowSlots_) {
    // The file must hold every write before a run of it is read.
    if (!FlushPending()) return false;
    windowSlots_ = 0;
    const off_t at = static_cast<off_t>(spill * sectorBytes_);
    size_t done = 0;
    while (done < window_.size()) {
      const ssize_t n = pread(spillFd_, window_.data() + done, window_.size() - done, at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;  // the file's end
      done += static_cast<size_t>(n);
    }
    windowFirst_ = spill;
    windowSlots_ = done / sectorBytes_;
    if (windowSlots_ == 0) return false;
  }
  std::memcpy(out, window_.data() + (spill - windowFirst_) * sectorBytes_, sectorBytes_);
  return true;
}

size_t SectorCache::BlockOf(size_t slot) const {
  return slot < firstBlockSlots_ ? 0 : 1 + (slot - firstBlockSlots_) / slotsPerBlock_;
}

size_t SectorCache::SlotInBlock(size_t slot) const {
  return slot < firstBlockSlots_ ? slot : (slot - firstBlockSlots_) % slotsPerBlock_;
}

uint8_t* SectorCache::MemoryOf(size_t slot, bool make) {
  if (slot >= memorySlots_) return nullptr;
  const size_t block = BlockOf(slot);
  if (block >= blocks_.size()) {
    if (!make) return nullptr;
    // Slots are numbered from 0 up, so the blocks are made in order.
    while (blocks_.size() <= block) {
      const size_t before = blocks_.empty() ? 0 : firstBlockSlots_ + (blocks_.size() - 1) * slotsPerBlock_;
      const size_t slots = std::min(blocks_.empty() ? firstBlockSlots_ : slotsPerBlock_, memorySlots_ - before);
      uint8_t* made = MakeBlock(slots * sectorBytes_, !blocks_.empty());
      if (made == nullptr) return nullptr;
      blocks_.push_back(Block{made, slots * sectorBytes_});
    }
  }
  return blocks_[block].bytes + SlotInBlock(slot) * sectorBytes_;
}

const uint8_t* SectorCache::MemoryOf(size_t slot) const {
  if (slot >= memorySlots_) return nullptr;
  const size_t block = BlockOf(slot);
  return block < blocks_.size() ? blocks_[block].bytes + SlotInBlock(slot) * sectorBytes_ : nullptr;
}

size_t SectorCache::TakeSlot() {
  if (freeSlots_.empty()) return nextSlot_++;
  const size_t slot = freeSlots_.back();
  freeSlots_.pop_back();
  return slot;
}

void SectorCache::GiveBack(size_t slot) {
  if (slot != kZeroSlot) freeSlots_.push_back(slot);
}

bool SectorCache::WriteSlot(size_t slot, const uint8_t* bytes) {
  if (slot < memorySlots_) {
    uint8_t* memory = MemoryOf(slot, true);
    if (memory == nullptr) return false;
    std::memcpy(memory, bytes, sectorBytes_);
    return true;
  }
  if (!OpenSpill()) return false;
  return WriteSpilled(slot - memorySlots_, bytes);
}

bool SectorCache::ReadSlot(size_t slot, uint8_t* out, bool& failed) const {
  failed = false;
  if (slot == kZeroSlot) {
    std::memset(out, 0, sectorBytes_);
    return true;
  }
  if (const uint8_t* memory = MemoryOf(slot)) {
    std::memcpy(out, memory, sectorBytes_);
    return true;
  }
  if (!ReadSpilled(slot - memorySlots_, out)) {
    failed = true;
    return false;
  }
  return true;
}

bool SectorCache::Put(uint32_t sector, const uint8_t* bytes, const uint8_t* oldBytes) {
  if (Held found; held_.Find(sector, found)) return WriteSlot(found.fresh, bytes);
  Held held;
  held.fresh = TakeSlot();
  // Old bytes of zeros (most of a directory's tail) take no slot.
  const bool zeros = sectorBytes_ == 0 || (oldBytes[0] == 0 && std::memcmp(oldBytes, oldBytes + 1, sectorBytes_ - 1) == 0);
  held.old = zeros ? kZeroSlot : TakeSlot();
  if (!WriteSlot(held.fresh, bytes) || (!zeros && !WriteSlot(held.old, oldBytes)) || !held_.Insert(sector, held)) {
    GiveBack(held.fresh);
    GiveBack(held.old);
    return false;
  }
  return true;
}

void SectorCache::Forget(uint32_t sector) {
  Held found;
  if (!held_.Find(sector, found)) return;
  GiveBack(found.fresh);
  GiveBack(found.old);
  held_.Erase(sector);
}

bool SectorCache::Get(uint32_t sector, uint8_t* out, bool& failed) const {
  failed = false;
  Held found;
  if (!held_.Find(sector, found)) return false;
  return ReadSlot(found.fresh, out, failed);
}

bool SectorCache::GetOld(uint32_t sector, uint8_t* out, bool& failed) const {
  failed = false;
  Held found;
  if (!held_.Find(sector, found)) return false;
  return ReadSlot(found.old, out, failed);
}

const uint8_t* SectorCache::View(uint32_t sector, bool old, uint8_t* spare, bool& failed) const {
  failed = false;
  Held found;
  if (!held_.Find(sector, found)) return nullptr;
  const size_t slot = old ? found.old : found.fresh;
  if (slot != kZeroSlot) {
    if (const uint8_t* memory = MemoryOf(slot)) return memory;
  }
  return ReadSlot(slot, spare, failed) ? spare : nullptr;
}

std::vector<uint32_t> SectorCache::SectorsIn(uint32_t first, uint64_t end) const {
  std::vector<uint32_t> sectors;
  if (held_.empty() || end <= first) return sectors;
  // Whichever is shorter: the range, looked up sector by sector, or the
  // sectors held, sorted.
  if (end - first <= held_.size()) {
    for (uint64_t s = first; s < end; ++s)
      if (held_.Contains(static_cast<uint32_t>(s))) sectors.push_back(static_cast<uint32_t>(s));
    return sectors;
  }
  held_.ForEach([&](uint32_t sector) {
    if (sector >= first && sector < end) sectors.push_back(sector);
  });
  std::sort(sectors.begin(), sectors.end());
  return sectors;
}

std::vector<uint32_t> SectorCache::Sectors() const {
  std::vector<uint32_t> sectors;
  sectors.reserve(held_.size());
  held_.ForEach([&](uint32_t sector) { sectors.push_back(sector); });
  std::sort(sectors.begin(), sectors.end());
  return sectors;
}

}  // namespace nk::host
