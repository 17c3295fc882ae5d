// SPDX-License-Identifier: GPL-3.0-or-later
// DOS's view of a volume image: the layout its boot sector describes, the
// disk-free answer and the drive parameter block that DOS builds from the
// boot sector when it mounts the volume, and a fake drive holding the image
// with those answers. The offsets are written out here on purpose: the
// tests read the image as DOS would, apart from the program's own layout.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fake_dos.h"
#include "support/le.h"

namespace nk::test {

// The layout that a boot sector describes, computed as DOS computes it.
struct BootLayout {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint32_t totalSectors = 0;
  uint16_t sectorsPerFat = 0;
  uint8_t media = 0;
  uint32_t rootSector = 0;
  uint32_t firstDataSector = 0;
  uint32_t clusters = 0;
};

inline BootLayout LayoutOf(const std::vector<uint8_t>& image) {
  const uint8_t* b = image.data();
  BootLayout l;
  l.bytesPerSector = loadLe16(b + 11);
  l.sectorsPerCluster = b[13];
  l.reservedSectors = loadLe16(b + 14);
  l.fatCount = b[16];
  l.rootEntries = loadLe16(b + 17);
  l.totalSectors = loadLe16(b + 19) != 0 ? loadLe16(b + 19) : loadLe32(b + 32);
  l.media = b[21];
  l.sectorsPerFat = loadLe16(b + 22);
  l.rootSector = l.reservedSectors + uint32_t{l.fatCount} * l.sectorsPerFat;
  l.firstDataSector =
      l.rootSector + (uint32_t{l.rootEntries} * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
  l.clusters = (l.totalSectors - l.firstDataSector) / l.sectorsPerCluster;
  return l;
}

inline DiskFreeInfo DiskFreeFor(const BootLayout& l) {
  DiskFreeInfo free;
  free.ax = l.sectorsPerCluster;
  free.bx = 0;
  free.cx = l.bytesPerSector;
  free.dx = static_cast<uint16_t>(l.clusters);
  return free;
}

// The DOS 4+ drive parameter block.
inline DriveParameterBlock DpbFor(const BootLayout& l) {
  DriveParameterBlock d{};
  storeLe16(&d[0x02], l.bytesPerSector);
  d[0x04] = static_cast<uint8_t>(l.sectorsPerCluster - 1);
  uint8_t shift = 0;
  while ((1u << shift) < l.sectorsPerCluster) ++shift;
  d[0x05] = shift;
  storeLe16(&d[0x06], l.reservedSectors);
  d[0x08] = l.fatCount;
  storeLe16(&d[0x09], l.rootEntries);
  storeLe16(&d[0x0B], static_cast<uint16_t>(l.firstDataSector));
  storeLe16(&d[0x0D], static_cast<uint16_t>(l.clusters + 1));
  storeLe16(&d[0x0F], l.sectorsPerFat);
  storeLe16(&d[0x11], static_cast<uint16_t>(l.rootSector));
  d[0x17] = l.media;
  return d;
}

// A fake drive holding the image, with DOS's answers for it.
inline FakeDrive DriveFromImage(std::vector<uint8_t> bytes) {
  FakeDrive drive;
  const BootLayout l = LayoutOf(bytes);
  drive.bytesPerSector = l.bytesPerSector;
  drive.diskFree = DiskFreeFor(l);
  drive.dpb = DpbFor(l);
  drive.sectors = std::move(bytes);
  return drive;
}

}  // namespace nk::test
