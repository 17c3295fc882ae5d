// SPDX-License-Identifier: GPL-3.0-or-later
// The first FAT copy of an image drive's volume, read from the image, with
// 12-bit or 16-bit entries decoded in this one place.
#pragma once

#include <cstdint>
#include <vector>

#include "host/transaction/image_io.h"

namespace nk::host {

class ImageFat {
 public:
  // Reads FAT copy 1; the sectors that cannot be read are left zero and
  // counted as not readable (`complete()` false).
  explicit ImageFat(ImageIo& io);

  bool complete() const { return complete_; }
  // The entry of a cluster, as a 16-bit value (12-bit end marks and bad marks
  // widened: FF8h..FFFh become FFF8h..FFFFh, FF7h FFF7h). Clusters that the
  // table does not hold read as an end mark.
  uint16_t Entry(uint32_t cluster) const;
  // Free clusters among 2 .. highest cluster, in the readable part.
  uint32_t FreeCount() const;
  // The clusters of the chain that starts at `first`, in order. The walk
  // stops at an end mark, at a value that is no data cluster (free, bad,
  // reserved, out of range), and before a cluster that it has already
  // visited, so it takes at most as many steps as the volume has clusters.
  std::vector<uint16_t> Chain(uint16_t first) const;
  bool IsDataCluster(uint32_t cluster) const;

 private:
  const FatLayout layout_;
  std::vector<uint8_t> bytes_;
  std::vector<bool> readable_;  // per FAT sector
  bool complete_ = true;
};

}  // namespace nk::host
