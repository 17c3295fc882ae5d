// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/image_io.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace nk::host {

// Serves sector and byte reads of a volume inside an image, and collects writes in a cache without
// touching the image. A read takes the image's bytes first and then lays the held sectors over
// them. A write is compared with the image's bytes, so that only sectors that differ stay held.
// While recent reads are kept, ReadSectors fills a small ring of runs that can spare WriteSectors
// a second read; the ring must hold image bytes only, without cached writes.
ImageIo::ImageIo(int fd, uint64_t volumeStart, uint64_t volumeLimit, uint64_t imageBytes,
                 const FatLayout& layout, bool readOnly, std::string path)
    : fd_(fd),
      volumeStart_(volumeStart),
      imageBytes_(imageBytes),
      layout_(layout),
      readOnly_(readOnly),
      path_(std::move(path)),
      cache_(layout.bytesPerSector) {
  // Only whole sectors count: a limit of 1000000 bytes at 512 bytes per sector gives 1953 sectors,
  // and the last 64 bytes are out of reach.
  const uint64_t partitionSectors = volumeLimit / layout.bytesPerSector;
  sectorLimit_ = partitionSectors < layout.totalSectors ? static_cast<uint32_t>(partitionSectors)
                                                        : layout.totalSectors;
}

bool ImageIo::InRange(uint32_t first, uint32_t count) const {
  // Added in 64 bits: in 32 bits, first 0xFFFFFFFF with a count of 2 would wrap round to 1 and
  // pass the check.
  const uint64_t end = static_cast<uint64_t>(first) + count;
  if (end > sectorLimit_) return false;
  // A short image: the volume goes on past the real end of the file.
  return volumeStart_ + end * layout_.bytesPerSector <= imageBytes_;
}

bool ImageIo::ReadImageSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error) {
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

// Sector first + k lands k sectors into the buffer. After a failure the buffer may hold a mix of
// image bytes and cached writes.
bool ImageIo::Overlay(uint32_t first, uint32_t count, uint8_t* buffer) const {
  if (cache_.empty()) return true;
  for (uint32_t sector : cache_.SectorsIn(first, static_cast<uint64_t>(first) + count)) {
    bool failed = false;
    cache_.Get(sector, buffer + static_cast<size_t>(sector - first) * layout_.bytesPerSector, failed);
    if (failed) return false;
  }
  return true;
}

void ImageIo::KeepRecentReads(bool keep) {
  keepRecent_ = keep;
  if (keep) return;
  for (RecentRead& read : recent_) {
    // A count of 0 marks the slot as empty for RecallRead. Clearing the bytes alone would keep
    // their memory, up to 512 KiB over the eight slots.
    read.count = 0;
    read.bytes.clear();
    read.bytes.shrink_to_fit();
  }
}

void ImageIo::RememberRead(uint32_t first, uint32_t count, const uint8_t* bytes) {
  const size_t size = static_cast<size_t>(count) * layout_.bytesPerSector;
  if (!keepRecent_ || count == 0 || size > kRecentReadBytes) return;
  // A run read again replaces its earlier copy; otherwise the oldest goes.
  RecentRead* slot = &recent_[nextRecent_];
  bool again = false;
  for (RecentRead& read : recent_) {
    if (read.count == count && read.first == first) {
      slot = &read;
      again = true;
      break;
    }
  }
  // The ring moves on only when a new run took the slot, so refreshing a run does not push out
  // another one.
  if (!again) nextRecent_ = (nextRecent_ + 1) % kRecentReads;
  slot->first = first;
  slot->count = count;
  slot->bytes.assign(bytes, bytes + size);
}

// One remembered run must cover the whole request. With sectors 10 to 17 remembered, 12 to 14 are
// copied from two sectors in, while 16 to 19 are not found.
bool ImageIo::RecallRead(uint32_t first, uint32_t count, uint8_t* out) const {
  if (!keepRecent_) return false;
  const uint64_t end = static_cast<uint64_t>(first) + count;
  for (const RecentRead& read : recent_) {
    if (read.count == 0 || first < read.first || end > static_cast<uint64_t>(read.first) + read.count) continue;
    const size_t from = static_cast<size_t>(first - read.first) * layout_.bytesPerSector;
    std::memcpy(out, read.bytes.data() + from, static_cast<size_t>(count) * layout_.bytesPerSector);
    return true;
  }
  return false;
}

bool ImageIo::ReadSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error) {
  if (!ReadImageSectors(first, count, buffer, error)) return false;
  // This must come before Overlay, while the buffer still holds the image's own bytes. Otherwise
  // WriteSectors could take a cached write for the old bytes and drop a changed sector as
  // unchanged.
  RememberRead(first, count, buffer);
  if (!Overlay(first, count, buffer)) {
    error = kErrorGeneralFailure;
    return false;
  }
  return true;
}

bool ImageIo::WriteSectors(uint32_t first, uint32_t count, const uint8_t* buffer,
                           uint16_t& error) {
  // Tested before the empty run, so a write of 0 sectors to a read-only drive fails too.
  if (readOnly_) {
    error = kErrorWriteProtect;
    return false;
  }
  if (count == 0) return true;
  if (!InRange(first, count)) {
    error = kErrorSectorNotFound;
    return false;
  }
  const uint32_t sectorBytes = layout_.bytesPerSector;
  // A sector already held is compared with the image's bytes kept at its
  // first write; the image is read only when the run has a sector that is
  // not held.
  bool allHeld = true;
  for (uint32_t k = 0; k < count && allHeld; ++k) allHeld = cache_.Holds(first + k);
  oldBytes_.resize(static_cast<size_t>(count) * sectorBytes);
  uint8_t* const old = oldBytes_.data();
  // A single sector that is not held makes the whole run be fetched; the loop below then replaces
  // the bytes of held sectors with their kept ones.
  if (!allHeld && !RecallRead(first, count, old) && !ReadImageSectors(first, count, old, error)) return false;
  for (uint32_t k = 0; k < count; ++k) {
    const size_t at = static_cast<size_t>(k) * sectorBytes;
    const uint8_t* fresh = buffer + at;
    bool failed = false;
    if (cache_.Holds(first + k) && !cache_.GetOld(first + k, old + at, failed)) {
      error = kErrorGeneralFailure;
      return false;
    }
    // A sector changed from A to B and then back to A is forgotten here, so it adds nothing to the
    // next commit.
    if (std::memcmp(old + at, fresh, sectorBytes) == 0) {
      cache_.Forget(first + k);
    } else if (!cache_.Put(first + k, fresh, old + at)) {
      error = kErrorGeneralFailure;
      return false;
    }
  }
  return true;
}

bool ImageIo::ReadBytes(uint64_t offset, uint8_t* buffer, size_t count) {
  const uint32_t sectorBytes = layout_.bytesPerSector;
  const uint64_t limit = static_cast<uint64_t>(sectorLimit_) * sectorBytes;
  // The subtraction cannot wrap, because offset is already known to be within the limit; offset +
  // count could overflow.
  if (offset > limit || count > limit - offset) return false;
  bool ended = false;
  if (!ReadAll(fd_.get(), volumeStart_ + offset, buffer, count, ended)) return false;
  if (cache_.empty() || count == 0) return true;
  const uint32_t firstSector = static_cast<uint32_t>(offset / sectorBytes);
  // Rounded up to take in a partly covered last sector: with 512-byte sectors, offset 1000 and
  // count 100 touch sectors 1 and 2, so the end is 3.
  const uint64_t endSector = (offset + count + sectorBytes - 1) / sectorBytes;
  std::vector<uint8_t> sector(sectorBytes);
  for (uint32_t s : cache_.SectorsIn(firstSector, endSector)) {
    bool failed = false;
    if (!cache_.Get(s, sector.data(), failed)) return false;
    const uint64_t start = static_cast<uint64_t>(s) * sectorBytes;
    // Only the overlap is copied. In that example, sector 1 gives its bytes from 488 on to the
    // buffer's first 24, and sector 2 gives its first 76 to the rest.
    const uint64_t from = start > offset ? start : offset;
    const uint64_t to = start + sectorBytes < offset + count ? start + sectorBytes : offset + count;
    std::memcpy(buffer + (from - offset), sector.data() + (from - start), to - from);
  }
  return true;
}

}  // namespace nk::host
