// Sector access to the volume of an image drive: pread/pwrite at the
// volume's offset inside the image file or block device, with the error
// words of the absolute disk services, and the order in which writes reach
// the disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/dos_errors.h"
#include "host/volume_probe.h"

namespace nk::host {

// Reads `count` bytes at byte `at` of the image, going on after a short
// read; false when the image fails or ends first (`ended` tells which).
bool ReadAll(int fd, uint64_t at, uint8_t* buffer, size_t count, bool& ended);

class ImageIo {
 public:
  // `fd` is owned from here on. The volume starts at byte `volumeStart` of
  // the image; `volumeLimit` bytes from there belong to it (the partition's
  // size, or everything to the end of the image); `imageBytes` is the size of
  // the whole image as it is (a short image file ends before its volume).
  ImageIo(int fd, uint64_t volumeStart, uint64_t volumeLimit, uint64_t imageBytes,
          const FatLayout& layout, bool readOnly);
  ~ImageIo();
  ImageIo(const ImageIo&) = delete;
  ImageIo& operator=(const ImageIo&) = delete;

  int fd() const { return fd_; }
  bool readOnly() const { return readOnly_; }
  const FatLayout& layout() const { return layout_; }
  // The sectors that the volume can be reached through: its total sectors,
  // cut to the partition that holds it.
  uint32_t sectorLimit() const { return sectorLimit_; }

  // Whole sectors. Sectors beyond the volume, or beyond the real end of a
  // short image, fail with 0408h; a host I/O error gives 200Ch. A read that
  // follows writes syncs the image first.
  bool ReadSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error);
  // As ReadSectors; a read-only drive fails with 0300h. When the write lies
  // outside the FAT area and FAT writes came before it, the image is synced
  // first, so that a chain is on the disk before the entries that use it.
  bool WriteSectors(uint32_t first, uint32_t count, const uint8_t* buffer, uint16_t& error);

  // Bytes at a byte offset of the volume, for the file view; false when any
  // of them cannot be read.
  bool ReadBytes(uint64_t offset, uint8_t* buffer, size_t count);

  // fdatasync when anything was written since the last sync; 200Ch when the
  // host fails it.
  bool Sync(uint16_t& error);
  // How many times the image was synced (each a fdatasync).
  int syncCount() const { return syncCount_; }

 private:
  bool InRange(uint32_t first, uint32_t count) const;
  bool TouchesFat(uint32_t first, uint32_t count) const;
  bool OutsideFat(uint32_t first, uint32_t count) const;

  int fd_;
  uint64_t volumeStart_;
  uint64_t imageBytes_;
  FatLayout layout_;
  bool readOnly_;
  uint32_t sectorLimit_;
  bool dirty_ = false;       // written since the last sync
  bool fatPending_ = false;  // FAT sectors written since the last sync
  int syncCount_ = 0;
};

}  // namespace nk::host
