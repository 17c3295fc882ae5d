// SPDX-License-Identifier: GPL-3.0-or-later
// The write-back cache of an image drive: the new bytes of every sector that
// a run wrote and that differ from the image, kept until the run commits
// them or drops them, together with the image's bytes of the sector as the
// first write found them (the old bytes that a commit's journal keeps, and
// that later writes of the sector are compared with; old bytes of zeros are
// only noted). Up to a memory budget the sectors live in memory; beyond it
// they spill, new and old bytes alike, to an unlinked temporary file in
// $TMPDIR (else /tmp), so that memory does not grow with the volume. The
// spill file is written and read in runs of neighbouring slots: writes wait
// in a buffer until the next one does not follow on, and a read takes the
// slots after the one asked for with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/transaction/held_sector_map.h"

namespace nk::host {

class SectorCache {
 public:
  // New and old bytes share it: a sector held takes up to twice its size.
  static constexpr size_t kDefaultMemoryBudget = 32u << 20;

  // `sectorBytes` is the size of every sector held; `memoryBudget` the bytes
  // (new and old) kept in memory before spilling.
  explicit SectorCache(uint32_t sectorBytes, size_t memoryBudget = kDefaultMemoryBudget);
  ~SectorCache();
  SectorCache(const SectorCache&) = delete;
  SectorCache& operator=(const SectorCache&) = delete;

  // Holds the new bytes of `sector`; `oldBytes` (the image's bytes) are kept
  // when the sector is not yet held, and ignored when it is. False when the
  // memory or the spill file cannot take them (the sector's earlier bytes,
  // if any, stay held).
  bool Put(uint32_t sector, const uint8_t* bytes, const uint8_t* oldBytes);
  // Forgets a sector whose new bytes turned out equal to the image's.
  void Forget(uint32_t sector);
  // Copies the held new bytes of `sector` into `out`; false when it is not
  // held (or its spilled bytes cannot be read back, `failed` then true).
  bool Get(uint32_t sector, uint8_t* out, bool& failed) const;
  // The same for the old bytes kept at the sector's first Put.
  bool GetOld(uint32_t sector, uint8_t* out, bool& failed) const;
  bool Holds(uint32_t sector) const { return held_.Contains(sector); }
  // The held new (or, with `old`, the old) bytes of `sector` where they lie
  // in memory, else copied into `spare` (room for a sector): null when it
  // is not held (`failed` then true when spilled bytes could not be read
  // back). Valid until the cache changes.
  const uint8_t* View(uint32_t sector, bool old, uint8_t* spare, bool& failed) const;

  // The sectors held from `first` up to (not including) `end`, ascending.
  std::vector<uint32_t> SectorsIn(uint32_t first, uint64_t end) const;
  // The sectors held, in ascending order.
  std::vector<uint32_t> Sectors() const;
  size_t size() const { return held_.size(); }
  bool empty() const { return held_.empty(); }
  uint32_t sectorBytes() const { return sectorBytes_; }
  // True once sectors went to the spill file.
  bool spilled() const { return spillFd_ >= 0; }
  // Drops everything held.
  void Clear();

 private:
  // Each slot holds one sector's bytes; a held sector takes one for its new
  // bytes and one for its old bytes, unless those are all zero.
  static constexpr size_t kZeroSlot = HeldSectorMap::kNoSlot;
  using Held = HeldSectorMap::Slots;

  bool OpenSpill();
  // Where the bytes of a memory slot lie, its block of memory made when it
  // is the first of it (`make`); null for a spilled slot, or when the block
  // cannot be had.
  uint8_t* MemoryOf(size_t slot, bool make);
  const uint8_t* MemoryOf(size_t slot) const;
  // The block a memory slot lies in, and its place there.
  size_t BlockOf(size_t slot) const;
  size_t SlotInBlock(size_t slot) const;
  size_t TakeSlot();
  void GiveBack(size_t slot);
  bool WriteSlot(size_t slot, const uint8_t* bytes);
  bool ReadSlot(size_t slot, uint8_t* out, bool& failed) const;
  // The spill file's slot `spill` (its slot number less memorySlots_).
  bool WriteSpilled(size_t spill, const uint8_t* bytes);
  bool ReadSpilled(size_t spill, uint8_t* out) const;
  // Writes the buffered run out; false (and the spill file no longer
  // trusted) when it cannot be written whole.
  bool FlushPending() const;

  uint32_t sectorBytes_;
  size_t memorySlots_;  // slots below this number live in memory
  size_t slotsPerBlock_;    // in each block after the first
  size_t firstBlockSlots_;  // in the first block
  HeldSectorMap held_;
  std::vector<size_t> freeSlots_;
  size_t nextSlot_ = 0;
  // The memory slots, in blocks made as they are first needed: memory grows
  // with what is held and nothing is copied when it grows.
  struct Block {
    uint8_t* bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  int spillFd_ = -1;  // slots from memorySlots_ on
  // Slots of the spill file from pendingFirst_ on, written here and not yet
  // to the file, and slots from windowFirst_ on as the file holds them
  // (kept up to date by every later write of them). Reads of the spill file
  // come after the writes they need (the commit), which is why they may
  // flush; both buffers are made at the first spill.
  size_t runSlots_ = 1;
  mutable std::vector<uint8_t> pending_;
  mutable size_t pendingFirst_ = 0;
  mutable size_t pendingSlots_ = 0;
  mutable std::vector<uint8_t> window_;
  mutable size_t windowFirst_ = 0;
  mutable size_t windowSlots_ = 0;
  // A run that could not be written lost slots that were taken as held:
  // from then on no spilled slot is given back.
  mutable bool spillLost_ = false;
};

}  // namespace nk::host
