// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/geometry/image_geometry.h"

#include <algorithm>

#include "support/dpb_layout.h"
#include "support/le.h"

namespace nk::host {
namespace {

uint16_t Word(uint32_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); }

uint8_t ClusterShift(uint8_t sectorsPerCluster) {
  uint8_t shift = 0;
  while (shift < 7 && (1u << shift) < sectorsPerCluster) ++shift;
  return shift;
}

}  // namespace

DiskFreeInfo DiskFreeAnswer(const FatLayout& layout, uint32_t freeClusters) {
  DiskFreeInfo info;
  info.ax = layout.sectorsPerCluster;
  info.bx = Word(freeClusters);
  info.cx = layout.bytesPerSector;
  // FAT32's count is cut where the highest cluster still fits the drive
  // parameter block's word, so that the two answers agree.
  info.dx = layout.fat32 ? static_cast<uint16_t>(std::min<uint32_t>(layout.clusterCount, 0xFFFE))
                         : Word(layout.clusterCount);
  return info;
}

DriveParameterBlock DpbAnswer(const FatLayout& layout, uint32_t freeClusters) {
  DriveParameterBlock block{};
  uint8_t* p = block.data();
  storeLe16(p + dpb::kBytesPerSector, layout.bytesPerSector);
  p[dpb::kHighestSectorInCluster] = static_cast<uint8_t>(layout.sectorsPerCluster - 1);
  p[dpb::kClusterShift] = ClusterShift(layout.sectorsPerCluster);
  storeLe16(p + dpb::kReservedSectors, layout.reservedSectors);
  p[dpb::kFatCount] = layout.fatCount;
  storeLe16(p + dpb::kRootEntries, layout.rootEntries);
  storeLe16(p + dpb::kFirstDataSector, Word(layout.firstDataSector));
  storeLe16(p + dpb::kHighestCluster,
            layout.fat32 ? static_cast<uint16_t>(std::min<uint32_t>(layout.clusterCount, 0xFFFE) + 1)
                         : Word(layout.HighestCluster()));
  // The word holds 0 on FAT32, as the boot sector's does.
  storeLe16(p + dpb::kSectorsPerFat, layout.fat32 ? uint16_t{0} : static_cast<uint16_t>(layout.sectorsPerFat));
  storeLe16(p + dpb::kFirstRootSector, Word(layout.firstRootSector));
  storeLe32(p + dpb::kDeviceHeader, 0);
  p[dpb::kMedia] = layout.media;
  p[dpb::kAccessFlag] = 0x00;  // the volume has been read
  storeLe32(p + dpb::kNextDpb, 0xFFFFFFFF);
  storeLe16(p + dpb::kFreeSearchStart, 0);
  storeLe16(p + dpb::kFreeClusters, Word(freeClusters));
  return block;
}

}  // namespace nk::host
