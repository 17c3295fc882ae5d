// SPDX-License-Identifier: GPL-3.0-or-later
// Sector access to the volume of an image drive: pread at the volume's
// offset inside the image file or block device, with the error words of the
// absolute disk services. The image is held open for reading only; writes go
// to the drive's write-back cache, which every later read sees, and reach
// the image only through a commit (image_commit.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/drive/dos_errors.h"
#include "host/posix/posix_io.h"
#include "host/transaction/sector_cache.h"
#include "host/geometry/volume_probe.h"

namespace nk::host {

class ImageIo {
 public:
  // `fd` is owned from here on. The volume starts at byte `volumeStart` of
  // the image; `volumeLimit` bytes from there belong to it (the partition's
  // size, or everything to the end of the image); `imageBytes` is the size of
  // the whole image as it is (a short image file ends before its volume).
  // `path` names the image, to open it for writing when a commit comes.
  ImageIo(int fd, uint64_t volumeStart, uint64_t volumeLimit, uint64_t imageBytes,
          const FatLayout& layout, bool readOnly, std::string path = std::string());
  ImageIo(const ImageIo&) = delete;
  ImageIo& operator=(const ImageIo&) = delete;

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

  // Whole sectors, with the cached writes in place of the image's bytes.
  // Sectors beyond the volume, or beyond the real end of a short image, fail
  // with 0408h; a host I/O error gives 200Ch.
  bool ReadSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error);
  // As ReadSectors; a read-only drive fails with 0300h. The sectors go to
  // the cache; a sector whose new bytes equal the image's is not kept. The
  // image's bytes it compares with are those kept at the sector's first
  // write, else those of a recent read (see KeepRecentReads), else read.
  bool WriteSectors(uint32_t first, uint32_t count, const uint8_t* buffer, uint16_t& error);
  // The image's own bytes of whole sectors, without the cache.
  bool ReadImageSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error);

  // Bytes at a byte offset of the volume, for the file view, with the cached
  // writes; false when any of them cannot be read.
  bool ReadBytes(uint64_t offset, uint8_t* buffer, size_t count);

  // While `keep` (the drive holds its lock exclusively, so that no other
  // writer changes the image), the image's bytes of the last few runs that
  // ReadSectors read are kept for WriteSectors to compare with; false
  // forgets them. The image itself changes only through a commit, which
  // comes after the lock's end.
  void KeepRecentReads(bool keep);

  SectorCache& cache() { return cache_; }
  const SectorCache& cache() const { return cache_; }

 private:
  bool InRange(uint32_t first, uint32_t count) const;
  bool Overlay(uint32_t first, uint32_t count, uint8_t* buffer) const;
  void RememberRead(uint32_t first, uint32_t count, const uint8_t* bytes);
  // The image's bytes of the run from a recent read into `out`; false when
  // no recent read covers it.
  bool RecallRead(uint32_t first, uint32_t count, uint8_t* out) const;

  struct RecentRead {
    uint32_t first = 0;
    uint32_t count = 0;  // 0: none
    std::vector<uint8_t> bytes;
  };
  static constexpr size_t kRecentReads = 8;
  static constexpr size_t kRecentReadBytes = 64 * 1024;  // longer runs are not kept

  UniqueFd fd_;
  uint64_t volumeStart_;
  uint64_t imageBytes_;
  FatLayout layout_;
  bool readOnly_;
  std::string path_;
  uint32_t sectorLimit_;
  SectorCache cache_;
  bool keepRecent_ = false;
  std::array<RecentRead, kRecentReads> recent_;
  size_t nextRecent_ = 0;
  std::vector<uint8_t> oldBytes_;  // WriteSectors' image bytes, kept for the next call
};

}  // namespace nk::host
