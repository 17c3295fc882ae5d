// The write-back cache of an image drive: the new bytes of every sector that
// a run wrote and that differ from the image, kept until the run commits
// them or drops them. Up to a memory budget the sectors live in memory;
// beyond it they spill to an unlinked temporary file, so that memory does
// not grow with the volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nk::host {

class SectorCache {
 public:
  static constexpr size_t kDefaultMemoryBudget = 16u << 20;

  // `sectorBytes` is the size of every sector held; `memoryBudget` the bytes
  // kept in memory before spilling.
  explicit SectorCache(uint32_t sectorBytes, size_t memoryBudget = kDefaultMemoryBudget);
  ~SectorCache();
  SectorCache(const SectorCache&) = delete;
  SectorCache& operator=(const SectorCache&) = delete;

  // Holds the new bytes of `sector`. False when the spill file cannot take
  // them (the sector's earlier bytes, if any, stay held).
  bool Put(uint32_t sector, const uint8_t* bytes);
  // Forgets a sector whose new bytes turned out equal to the image's.
  void Forget(uint32_t sector);
  // Copies the held bytes of `sector` into `out`; false when it is not held
  // (or its spilled bytes cannot be read back, `failed` then true).
  bool Get(uint32_t sector, uint8_t* out, bool& failed) const;
  bool Holds(uint32_t sector) const { return slots_.count(sector) != 0; }

  // The sectors held from `first` up to (not including) `end`, ascending.
  std::vector<uint32_t> SectorsIn(uint32_t first, uint64_t end) const;
  // The sectors held, in ascending order.
  std::vector<uint32_t> Sectors() const;
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  uint32_t sectorBytes() const { return sectorBytes_; }
  // True once sectors went to the spill file.
  bool spilled() const { return spillFd_ >= 0; }
  // Drops everything held.
  void Clear();

 private:
  bool OpenSpill();

  uint32_t sectorBytes_;
  size_t memorySlots_;
  std::map<uint32_t, size_t> slots_;  // sector -> slot number
  std::vector<size_t> freeSlots_;
  size_t nextSlot_ = 0;
  std::vector<uint8_t> memory_;  // the first memorySlots_ slots
  int spillFd_ = -1;             // slots from memorySlots_ on
};

}  // namespace nk::host
