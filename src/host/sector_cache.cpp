/*
 * Stores sectors of one fixed size by number. An ordered map leads from each sector to a slot;
 * slots below memorySlots_ lie in one vector that grows as needed, and higher ones lie in a
 * temporary file opened at the first spill. Put and Get both work out the place from the slot
 * number alone, so a slot never moves between memory and file. Forget hands a slot back for the
 * next new sector, and Clear returns the cache to its state before the first Put.
 */
#include "host/sector_cache.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace nk::host {

SectorCache::SectorCache(uint32_t sectorBytes, size_t memoryBudget)
    : sectorBytes_(sectorBytes), memorySlots_(sectorBytes == 0 ? 0 : memoryBudget / sectorBytes) {}

SectorCache::~SectorCache() {
  if (spillFd_ >= 0) close(spillFd_);
}

void SectorCache::Clear() {
  slots_.clear();
  freeSlots_.clear();
  nextSlot_ = 0;
  memory_.clear();
  memory_.shrink_to_fit();
  if (spillFd_ >= 0) close(spillFd_);
  spillFd_ = -1;
}

// An unlinked file in $TMPDIR (else /tmp): nothing of it is left when the
// process ends, however it ends.
bool SectorCache::OpenSpill() {
  if (spillFd_ >= 0) return true;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  spillFd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (spillFd_ >= 0) return true;
  std::string name = folder + "/namekeep-cache-XXXXXX";
  spillFd_ = mkostemp(name.data(), O_CLOEXEC);
  if (spillFd_ < 0) return false;
  unlink(name.c_str());
  return true;
}

bool SectorCache::Put(uint32_t sector, const uint8_t* bytes) {
  auto found = slots_.find(sector);
  size_t slot = 0;
  const bool fresh = found == slots_.end();
  if (!fresh) {
    slot = found->second;
  } else if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
  } else {
    slot = nextSlot_;
  }
  // With 512-byte sectors and a 16 MiB budget, slots 0 to 32767 are in memory and slot 32768 is
  // the first in the file, at offset 0.
  if (slot < memorySlots_) {
    const size_t at = slot * sectorBytes_;
    if (memory_.size() < at + sectorBytes_) memory_.resize(at + sectorBytes_);
    std::memcpy(memory_.data() + at, bytes, sectorBytes_);
  } else {
    if (!OpenSpill()) return false;
    const off_t at = static_cast<off_t>(slot - memorySlots_) * sectorBytes_;
    size_t done = 0;
    while (done < sectorBytes_) {
      const ssize_t n = pwrite(spillFd_, bytes + done, sectorBytes_ - done, at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      // A short write goes on from `done`; a result of 0 counts as failure, or the loop might
      // never end.
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
  }
  // A slot is booked only once its bytes are stored, so a failed write leaves a new sector unheld
  // and its slot still to be had.
  if (fresh) {
    if (!freeSlots_.empty()) {
      freeSlots_.pop_back();
    } else {
      ++nextSlot_;
    }
    slots_.emplace(sector, slot);
  }
  return true;
}

void SectorCache::Forget(uint32_t sector) {
  auto found = slots_.find(sector);
  if (found == slots_.end()) return;
  freeSlots_.push_back(found->second);
  slots_.erase(found);
}

bool SectorCache::Get(uint32_t sector, uint8_t* out, bool& failed) const {
  failed = false;
  auto found = slots_.find(sector);
  if (found == slots_.end()) return false;
  const size_t slot = found->second;
  if (slot < memorySlots_) {
    std::memcpy(out, memory_.data() + slot * sectorBytes_, sectorBytes_);
    return true;
  }
  const off_t at = static_cast<off_t>(slot - memorySlots_) * sectorBytes_;
  size_t done = 0;
  while (done < sectorBytes_) {
    const ssize_t n = pread(spillFd_, out + done, sectorBytes_ - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// `end` is 64 bits wide so that a range can take in sector 0xFFFFFFFF, with an `end` of
// 0x100000000.
std::vector<uint32_t> SectorCache::SectorsIn(uint32_t first, uint64_t end) const {
  std::vector<uint32_t> sectors;
  for (auto it = slots_.lower_bound(first); it != slots_.end() && it->first < end; ++it)
    sectors.push_back(it->first);
  return sectors;
}

std::vector<uint32_t> SectorCache::Sectors() const {
  std::vector<uint32_t> sectors;
  sectors.reserve(slots_.size());
  for (const auto& [sector, slot] : slots_) sectors.push_back(sector);
  return sectors;
}

}  // namespace nk::host
