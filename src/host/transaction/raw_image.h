// SPDX-License-Identifier: GPL-3.0-or-later
// The raw I/O of an image drive's volume: pread at the volume's offset
// inside the image file or block device, bounded by the volume and by the
// image's real end, with the error words of the absolute disk services. It
// knows nothing of held writes; the pager (pager.h) wraps it, as a caching
// channel wraps the real one beneath it. The image is held open for reading
// only; a commit opens it for writing when the time comes (image_reopen.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/drive/dos_errors.h"
#include "host/geometry/volume_probe.h"
#include "host/posix/posix_io.h"

namespace nk::host {

class RawImage {
 public:
  // `fd` is owned from here on. The volume starts at byte `volumeStart` of
  // the image; `volumeLimit` bytes from there belong to it (the partition's
  // size, or everything to the end of the image); `imageBytes` is the size of
  // the whole image as it is (a short image file ends before its volume).
  // `readOnly`: the image may not be written at all. `path` names the image,
  // to open it for writing when a commit comes.
  RawImage(int fd, uint64_t volumeStart, uint64_t volumeLimit, uint64_t imageBytes, const FatLayout& layout,
           bool readOnly, std::string path = std::string());
  RawImage(RawImage&&) = default;
  RawImage& operator=(RawImage&&) = default;

  int fd() const { return fd_.get(); }
  bool readOnly() const { return readOnly_; }
  const FatLayout& layout() const { return layout_; }
  const std::string& path() const { return path_; }
  uint64_t volumeStart() const { return volumeStart_; }
  uint64_t imageBytes() const { return imageBytes_; }
  // The sectors that the volume can be reached through: its total sectors,
  // cut to the partition that holds it.
  uint32_t sectorLimit() const { return sectorLimit_; }
  // The byte of the image where a sector of the volume starts.
  uint64_t ImageOffset(uint32_t sector) const {
    return volumeStart_ + static_cast<uint64_t>(sector) * layout_.bytesPerSector;
  }
  // True when the sectors lie inside the volume and inside the image.
  bool InRange(uint32_t first, uint32_t count) const;

  // The image's bytes of whole sectors. Sectors beyond the volume, or beyond
  // the real end of a short image, fail with 0408h; a host I/O error gives
  // 200Ch.
  bool ReadSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error) const;
  // The image's bytes at a byte offset of the volume; false when any of them
  // cannot be read.
  bool ReadBytes(uint64_t offset, uint8_t* buffer, size_t count) const;

 private:
  UniqueFd fd_;
  uint64_t volumeStart_;
  uint64_t imageBytes_;
  FatLayout layout_;
  bool readOnly_;
  std::string path_;
  uint32_t sectorLimit_;
};

}  // namespace nk::host
