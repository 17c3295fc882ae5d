// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/image/image_fat.h"

#include <algorithm>
#include <array>

#include "support/fat_layout.h"
#include "support/le.h"

namespace nk::host {

namespace {

constexpr uint32_t kWindowBytes = 64 * 1024;

}  // namespace

ImageFat::ImageFat(Pager& pager) : pager_(pager), layout_(pager.layout()) {
  const uint32_t sectorBytes = layout_.bytesPerSector;
  if (layout_.fat32) {
    bytes_.assign(std::max<uint32_t>(sectorBytes, kWindowBytes / sectorBytes * sectorBytes), 0);
    return;
  }
  bytes_.assign(static_cast<size_t>(layout_.sectorsPerFat) * sectorBytes, 0);
  readable_.assign(layout_.sectorsPerFat, true);
  uint16_t error = 0;
  if (pager.ReadSectors(layout_.reservedSectors, layout_.sectorsPerFat, bytes_.data(), error)) return;
  // Some sector cannot be read: take the others one by one.
  for (uint32_t s = 0; s < layout_.sectorsPerFat; ++s) {
    if (!pager.ReadSectors(layout_.reservedSectors + s, 1, bytes_.data() + s * sectorBytes, error)) {
      readable_[s] = false;
      complete_ = false;
    }
  }
}

bool ImageFat::IsDataCluster(uint32_t cluster) const {
  return cluster >= 2 && cluster <= layout_.HighestCluster();
}

uint32_t ImageFat::Entry32(uint32_t cluster) const {
  const uint32_t sectorBytes = layout_.bytesPerSector;
  const uint64_t byte = uint64_t{cluster} * 4;
  if (byte + 4 > uint64_t{layout_.sectorsPerFat} * sectorBytes) return 0x0FFFFFFF;
  const auto sector = static_cast<uint32_t>(byte / sectorBytes);
  const auto windowSectors = static_cast<uint32_t>(bytes_.size() / sectorBytes);
  if (windowFirst_ == UINT32_MAX || sector < windowFirst_ || sector >= windowFirst_ + windowSectors) {
    const uint32_t first = sector / windowSectors * windowSectors;
    const uint32_t count = std::min(windowSectors, layout_.sectorsPerFat - first);
    // The copy in use: copy 1, or the active one when mirroring is off.
    const uint32_t copy = (layout_.extFlags & boot::kExtFlagsNoMirroring) != 0
                              ? (layout_.extFlags & boot::kExtFlagsActiveFat)
                              : 0;
    uint16_t error = 0;
    windowFirst_ = UINT32_MAX;
    if (copy >= layout_.fatCount ||
        !pager_.ReadSectors(layout_.reservedSectors + copy * layout_.sectorsPerFat + first, count,
                         bytes_.data(), error)) {
      complete_ = false;
      return 0x0FFFFFFF;
    }
    windowFirst_ = first;
  }
  return loadLe32(bytes_.data() + (byte - uint64_t{windowFirst_} * sectorBytes)) & 0x0FFFFFFF;
}

uint32_t ImageFat::Entry(uint32_t cluster) const {
  if (layout_.fat32) return Entry32(cluster);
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
  if (!layout_.fat32 && complete_) return FreeCountInCopy();
  uint32_t free = 0;
  for (uint32_t c = 2; c <= layout_.HighestCluster(); ++c) {
    if (Entry(c) == 0) ++free;
  }
  return free;
}

// The whole FAT12/FAT16 copy is in memory and readable: its entries are
// counted straight from the bytes. Entries past the copy's end read as end
// marks, so the count stops there.
uint32_t ImageFat::FreeCountInCopy() const {
  const uint8_t* fat = bytes_.data();
  const size_t size = bytes_.size();
  const uint32_t highest = layout_.HighestCluster();
  uint32_t free = 0;
  uint32_t c = 2;
  if (layout_.fat12) {
    // Two entries share three bytes: the even cluster's 12 bits are the first
    // byte and the low half of the second, the odd one's the high half of the
    // second and the third byte.
    for (; c + 1 <= highest && size_t{c} / 2 * 3 + 3 <= size; c += 2) {
      const uint8_t* three = fat + size_t{c} / 2 * 3;
      free += (three[0] | (three[1] & 0x0F)) == 0 ? 1 : 0;
      free += ((three[1] & 0xF0) | three[2]) == 0 ? 1 : 0;
    }
    for (; c <= highest && size_t{c} + c / 2 + 1 < size; ++c) free += Entry(c) == 0 ? 1 : 0;
    return free;
  }
  for (; c <= highest && size_t{c} * 2 + 1 < size; ++c) free += loadLe16(fat + size_t{c} * 2) == 0 ? 1 : 0;
  return free;
}

std::vector<uint32_t> ImageFat::Chain(uint32_t first) const {
  std::vector<uint32_t> chain;
  // A cluster met a second time closes a loop: the chain ends before it.
  std::vector<bool> seen(static_cast<size_t>(layout_.HighestCluster()) + 1, false);
  uint32_t cluster = first;
  while (IsDataCluster(cluster) && !seen[cluster]) {
    seen[cluster] = true;
    chain.push_back(cluster);
    cluster = Entry(cluster);
  }
  return chain;
}

uint32_t FreeClustersToAnswer(Pager& pager) {
  const FatLayout& layout = pager.layout();
  if (!layout.fat32) return ImageFat(pager).FreeCount();
  if (layout.fsInfoSector == 0 || layout.fsInfoSector >= layout.reservedSectors || layout.bytesPerSector < 512)
    return 0;
  std::vector<uint8_t> sector(layout.bytesPerSector);
  uint16_t error = 0;
  if (!pager.ReadSectors(layout.fsInfoSector, 1, sector.data(), error)) return 0;
  const uint8_t* p = sector.data();
  if (loadLe32(p + fsinfo::kLeadSignature) != fsinfo::kLeadValue ||
      loadLe32(p + fsinfo::kStructSignature) != fsinfo::kStructValue ||
      loadLe32(p + fsinfo::kTrailSignature) != fsinfo::kTrailValue)
    return 0;
  const uint32_t count = loadLe32(p + fsinfo::kFreeCount);
  return count == fsinfo::kUnknown || count > layout.clusterCount ? 0 : count;
}

}  // namespace nk::host
