// SPDX-License-Identifier: GPL-3.0-or-later
// The image's bytes of directory runs read while no other writer can change
// the image, kept so that a later write of them finds the bytes it compares
// with and keeps for the journal without reading the image again. A restore
// checks the whole volume first and then rewrites its directories in the
// order the check read them, from bytes it kept itself: without this every
// rewritten directory would be read twice.
//
// Bounded: the runs are kept one after another in one block of memory of
// kKeptReadBytes, each without the sectors of zeros at its end (most of a
// directory's tail), the first runs met until the block is full. A run goes
// at the write that reaches its end; the pages that no run lies in any more
// go back to the system as the writes move on, a few hundred KB at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace nk::host {

class KeptReads {
 public:
  static constexpr size_t kKeptReadBytes = size_t{4} << 20;

  // `sectorBytes` is the size of every sector; `blockBytes` the memory kept
  // at most.
  explicit KeptReads(uint32_t sectorBytes, size_t blockBytes = kKeptReadBytes);
  ~KeptReads();
  KeptReads(const KeptReads&) = delete;
  KeptReads& operator=(const KeptReads&) = delete;

  // Keeps the image's bytes of `count` sectors from `first`, unless a run
  // starting there is kept already or the block has no room for them.
  void Keep(uint32_t first, uint32_t count, const uint8_t* bytes);
  // Copies the image's bytes of the sectors [first, first + count) into
  // `out` when one kept run holds them all; false otherwise. A run whose end
  // this reaches is given up.
  bool Take(uint32_t first, uint32_t count, uint8_t* out);
  // Gives up everything kept; later runs are kept again from the block's
  // start.
  void Clear();

  size_t runs() const { return runs_.size(); }

 private:
  struct Run {
    uint32_t count = 0;
    size_t at = 0;      // where its bytes start in the block
    size_t stored = 0;  // its bytes up to its last sector that is not all zeros
  };
  // Gives up a run, and the pages that no run lies in any more.
  void GiveUp(std::map<uint32_t, Run>::iterator run);

  uint32_t sectorBytes_;
  size_t blockBytes_;
  uint8_t* block_ = nullptr;  // made at the first run kept
  size_t used_ = 0;           // the end of the last run kept
  std::vector<uint16_t> livePages_;  // the runs that lie in each page of the block
  std::vector<bool> released_;       // the pages given back to the system
  size_t deadPages_ = 0;             // pages emptied since the last were given back
  std::map<uint32_t, Run> runs_;  // by first sector
};

}  // namespace nk::host
