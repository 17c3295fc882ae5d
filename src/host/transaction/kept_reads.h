// SPDX-License-Identifier: GPL-3.0-or-later
// The image's bytes of directory runs read while no other writer can change
// the image, kept so that a later write of them finds the bytes it compares
// with and keeps for the journal without reading the image again. A restore
// checks the whole volume first and then rewrites its directories in the
// order the check read them, from entries it kept itself: without this every
// rewritten directory would be read twice.
//
// Bounded: the runs are kept one after another in one block of memory of
// kKeptReadBytes, each without the sectors of zeros at its end (most of a
// directory's tail), the first runs met until the block or the table of
// runs is full. A write finds a run by its first sector. A run goes at the
// write that reaches its end, its bytes at the write that reaches its last
// sector of more than zeros (what is left of it is zeros, kept as a run
// from the write's end); the pages that no run lies in any more go back to
// the system as the writes move on, a few hundred KB at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nk::host {

class KeptReads {
 public:
  static constexpr size_t kKeptReadBytes = size_t{4} << 20;
  // The table of runs at its largest: 16 bytes a slot, at most three
  // quarters in use. It is made small and grows as runs are kept.
  static constexpr size_t kTableSlots = 16384;

  // `sectorBytes` is the size of every sector; `blockBytes` the memory kept
  // at most.
  explicit KeptReads(uint32_t sectorBytes, size_t blockBytes = kKeptReadBytes);
  ~KeptReads();
  KeptReads(const KeptReads&) = delete;
  KeptReads& operator=(const KeptReads&) = delete;

  // Keeps the image's bytes of `count` sectors from `first`, unless a run
  // starting there is kept already or there is no room for them. True when
  // they are kept.
  bool Keep(uint32_t first, uint32_t count, const uint8_t* bytes);
  // Copies the image's bytes of the sectors [first, first + count) into
  // `out` when a run kept from `first` holds them all; false otherwise.
  bool Take(uint32_t first, uint32_t count, uint8_t* out);
  // Gives up everything kept; later runs are kept again from the block's
  // start.
  void Clear();

  size_t runs() const { return runs_; }

 private:
  struct Run {
    uint32_t first = 0;
    uint32_t count = 0;   // 0: a free slot
    uint32_t at = 0;      // where its bytes start in the block
    uint32_t stored = 0;  // its bytes up to its last sector that is not all zeros
  };
  bool Made();
  size_t SlotOf(uint32_t first) const;
  // The slot of the run kept from `first`, or kTableSlots.
  size_t Find(uint32_t first) const;
  bool Insert(const Run& run);
  // Puts a run in the first free slot from its own.
  void Place(const Run& run);
  // Empties a slot, moving up the runs after it that their probe allows.
  void Erase(size_t slot);
  // The bytes of a run at `at` are kept no more, from `keptFrom` on still
  // (at + stored or beyond: none of them): the pages no run lies in any
  // more go back to the system.
  void Unpin(size_t at, size_t stored, size_t keptFrom);

  uint32_t sectorBytes_;
  size_t blockBytes_;
  size_t pageBytes_;
  uint8_t* block_ = nullptr;  // made at the first run kept
  size_t used_ = 0;           // the end of the last run kept
  std::vector<Run> table_;
  size_t runs_ = 0;
  std::vector<uint16_t> livePages_;  // the runs whose bytes lie in each page of the block
  std::vector<bool> released_;       // the pages given back to the system
  size_t deadPages_ = 0;             // pages emptied since the last were given back
};

}  // namespace nk::host
