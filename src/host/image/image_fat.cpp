// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/image/image_fat.h"

#include "support/le.h"

namespace nk::host {

ImageFat::ImageFat(ImageIo& io) : layout_(io.layout()) {
  const uint32_t sectorBytes = layout_.bytesPerSector;
  bytes_.assign(static_cast<size_t>(layout_.sectorsPerFat) * sectorBytes, 0);
  readable_.assign(layout_.sectorsPerFat, true);
  uint16_t error = 0;
  if (io.ReadSectors(layout_.reservedSectors, layout_.sectorsPerFat, bytes_.data(), error)) return;
  // Some sector cannot be read: take the others one by one.
  for (uint32_t s = 0; s < layout_.sectorsPerFat; ++s) {
    if (!io.ReadSectors(layout_.reservedSectors + s, 1, bytes_.data() + s * sectorBytes, error)) {
      readable_[s] = false;
      complete_ = false;
    }
  }
}

bool ImageFat::IsDataCluster(uint32_t cluster) const {
  return cluster >= 2 && cluster <= layout_.HighestCluster();
}

uint16_t ImageFat::Entry(uint32_t cluster) const {
  if (layout_.fat12) {
    const size_t at = cluster + cluster / 2;
    if (at + 1 >= bytes_.size()) return 0xFFFF;
    if (!readable_[at / layout_.bytesPerSector] || !readable_[(at + 1) / layout_.bytesPerSector]) {
      return 0xFFFF;
    }
    const uint16_t pair = loadLe16(bytes_.data() + at);
    const uint16_t value = (cluster & 1) ? (pair >> 4) : (pair & 0x0FFF);
    return value >= 0xFF7 ? static_cast<uint16_t>(value | 0xF000) : value;
  }
  const size_t at = static_cast<size_t>(cluster) * 2;
  if (at + 1 >= bytes_.size()) return 0xFFFF;
  if (!readable_[at / layout_.bytesPerSector]) return 0xFFFF;
  return loadLe16(bytes_.data() + at);
}

uint32_t ImageFat::FreeCount() const {
  uint32_t free = 0;
  for (uint32_t c = 2; c <= layout_.HighestCluster(); ++c) {
    if (Entry(c) == 0) ++free;
  }
  return free;
}

std::vector<uint16_t> ImageFat::Chain(uint16_t first) const {
  std::vector<uint16_t> chain;
  // A cluster met a second time closes a loop: the chain ends before it.
  std::vector<bool> seen(static_cast<size_t>(layout_.HighestCluster()) + 1, false);
  uint32_t cluster = first;
  while (IsDataCluster(cluster) && !seen[cluster]) {
    seen[cluster] = true;
    chain.push_back(static_cast<uint16_t>(cluster));
    cluster = Entry(cluster);
  }
  return chain;
}

}  // namespace nk::host
