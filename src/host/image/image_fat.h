// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT copy in use of an image drive's volume, read from the image, with
// 12-bit, 16-bit or 28-bit entries decoded in this one place. FAT12 and
// FAT16 are read whole; FAT32 through a window of a few sectors, so that a
// FAT of 128 MB costs no more memory than a small one.
#pragma once

#include <cstdint>
#include <vector>

#include "host/transaction/pager.h"

namespace nk::host {

class ImageFat {
 public:
  // Reads FAT copy 1 (FAT32: the copy in use, as it is needed); the sectors
  // that cannot be read are left zero and counted as not readable
  // (`complete()` false).
  explicit ImageFat(Pager& pager);

  bool complete() const { return complete_; }
  // The entry of a cluster (12-bit end marks and bad marks widened:
  // FF8h..FFFh become FFF8h..FFFFh, FF7h FFF7h; FAT32 entries without their
  // top 4 bits). Clusters that the table does not hold read as an end mark.
  uint32_t Entry(uint32_t cluster) const;
  // Free clusters among 2 .. highest cluster, in the readable part.
  uint32_t FreeCount() const;
  // The clusters of the chain that starts at `first`, in order. The walk
  // stops at an end mark, at a value that is no data cluster (free, bad,
  // reserved, out of range), and before a cluster that it has already
  // visited, so it takes at most as many steps as the volume has clusters.
  std::vector<uint32_t> Chain(uint32_t first) const;
  bool IsDataCluster(uint32_t cluster) const;

 private:
  uint32_t Entry32(uint32_t cluster) const;
  uint32_t FreeCountInCopy() const;

  Pager& pager_;
  const FatLayout layout_;
  mutable std::vector<uint8_t> bytes_;  // FAT12/FAT16: the copy; FAT32: the window
  std::vector<bool> readable_;  // per FAT sector (FAT12/FAT16)
  mutable uint32_t windowFirst_ = UINT32_MAX;  // FAT32: the first sector the window holds
  mutable bool complete_ = true;
};

// The free clusters a drive's disk-free answer gives: counted in the FAT on
// FAT12 and FAT16; on FAT32 the FSInfo sector's count when it is sound and
// known, else 0 (the program never counts on it).
uint32_t FreeClustersToAnswer(Pager& pager);

}  // namespace nk::host
