// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/raw_image.h"

#include <utility>

namespace nk::host {

// Reads sectors and bytes of a volume that starts at an offset inside an image file. The
// constructor fixes the number of readable sectors, and both readers check their range against it
// before they touch the file. Sector reads also check the image's recorded size, and report a
// range past either end as a sector not found.
RawImage::RawImage(int fd, uint64_t volumeStart, uint64_t volumeLimit, uint64_t imageBytes, const FatLayout& layout,
                   bool readOnly, std::string path)
    : fd_(fd),
      volumeStart_(volumeStart),
      imageBytes_(imageBytes),
      layout_(layout),
      readOnly_(readOnly),
      path_(std::move(path)) {
  // Whole sectors only: a limit of 1,000,000 bytes at 512 gives 1953, which wins over a layout
  // that claims 2000.
  const uint64_t partitionSectors = layout.bytesPerSector == 0 ? 0 : volumeLimit / layout.bytesPerSector;
  sectorLimit_ = partitionSectors < layout.totalSectors ? static_cast<uint32_t>(partitionSectors)
                                                        : layout.totalSectors;
}

bool RawImage::InRange(uint32_t first, uint32_t count) const {
  const uint64_t end = static_cast<uint64_t>(first) + count;
  if (end > sectorLimit_) return false;
  // A short image: the volume goes on past the real end of the file.
  return volumeStart_ + end * layout_.bytesPerSector <= imageBytes_;
}

bool RawImage::ReadSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error) const {
  if (count == 0) return true;
  if (!InRange(first, count)) {
    error = kErrorSectorNotFound;
    return false;
  }
  bool ended = false;
  const size_t bytes = static_cast<size_t>(count) * layout_.bytesPerSector;
  if (!ReadAll(fd_.get(), ImageOffset(first), buffer, bytes, ended)) {
    // The image may have shrunk since it was mounted.
    error = ended ? kErrorSectorNotFound : kErrorGeneralFailure;
    return false;
  }
  return true;
}

bool RawImage::ReadBytes(uint64_t offset, uint8_t* buffer, size_t count) const {
  const uint64_t limit = static_cast<uint64_t>(sectorLimit_) * layout_.bytesPerSector;
  // Subtracting after the first test avoids offset + count, which could wrap for a huge count.
  if (offset > limit || count > limit - offset) return false;
  bool ended = false;
  return ReadAll(fd_.get(), volumeStart_ + offset, buffer, count, ended);
}

}  // namespace nk::host
