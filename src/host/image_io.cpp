#include "host/image_io.h"

#include <cerrno>

#include <unistd.h>

namespace nk::host {

// pread/pwrite may move fewer bytes than asked (a signal, a large request);
// each turn either moves bytes, meets the end of the image or fails, so the
// loop ends after at most `count` turns.
bool ReadAll(int fd, uint64_t at, uint8_t* buffer, size_t count, bool& ended) {
  ended = false;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      ended = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

bool WriteAll(int fd, uint64_t at, const uint8_t* buffer, size_t count, bool& ended) {
  ended = false;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, buffer + done, count - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EFBIG) ended = true;
      return false;
    }
    if (n == 0) {
      ended = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ImageIo::ImageIo(int fd, uint64_t volumeStart, uint64_t volumeLimit, uint64_t imageBytes,
                 const FatLayout& layout, bool readOnly)
    : fd_(fd),
      volumeStart_(volumeStart),
      imageBytes_(imageBytes),
      layout_(layout),
      readOnly_(readOnly) {
  const uint64_t partitionSectors = volumeLimit / layout.bytesPerSector;
  sectorLimit_ = partitionSectors < layout.totalSectors ? static_cast<uint32_t>(partitionSectors)
                                                        : layout.totalSectors;
}

ImageIo::~ImageIo() {
  if (dirty_) fdatasync(fd_);
  close(fd_);
}

bool ImageIo::InRange(uint32_t first, uint32_t count) const {
  const uint64_t end = static_cast<uint64_t>(first) + count;
  if (end > sectorLimit_) return false;
  // A short image: the volume goes on past the real end of the file.
  return volumeStart_ + end * layout_.bytesPerSector <= imageBytes_;
}

bool ImageIo::TouchesFat(uint32_t first, uint32_t count) const {
  const uint64_t end = static_cast<uint64_t>(first) + count;
  return first < layout_.firstRootSector && end > layout_.reservedSectors;
}

bool ImageIo::OutsideFat(uint32_t first, uint32_t count) const {
  const uint64_t end = static_cast<uint64_t>(first) + count;
  return first < layout_.reservedSectors || end > layout_.firstRootSector;
}

bool ImageIo::ReadSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error) {
  if (count == 0) return true;
  if (!InRange(first, count)) {
    error = kErrorSectorNotFound;
    return false;
  }
  // What was written is on the disk before anything more is read: a restore
  // reads the next directory only after the one it rewrote is safe, whether
  // or not the lock ladder is stepped down in between.
  if (dirty_ && !Sync(error)) return false;
  bool ended = false;
  const size_t bytes = static_cast<size_t>(count) * layout_.bytesPerSector;
  if (!ReadAll(fd_, volumeStart_ + static_cast<uint64_t>(first) * layout_.bytesPerSector, buffer,
               bytes, ended)) {
    // The image may have shrunk since it was mounted.
    error = ended ? kErrorSectorNotFound : kErrorGeneralFailure;
    return false;
  }
  return true;
}

bool ImageIo::WriteSectors(uint32_t first, uint32_t count, const uint8_t* buffer,
                           uint16_t& error) {
  if (readOnly_) {
    error = kErrorWriteProtect;
    return false;
  }
  if (count == 0) return true;
  if (!InRange(first, count)) {
    error = kErrorSectorNotFound;
    return false;
  }
  if (fatPending_ && OutsideFat(first, count) && !Sync(error)) return false;
  bool ended = false;
  const size_t bytes = static_cast<size_t>(count) * layout_.bytesPerSector;
  dirty_ = true;
  if (TouchesFat(first, count)) fatPending_ = true;
  if (!WriteAll(fd_, volumeStart_ + static_cast<uint64_t>(first) * layout_.bytesPerSector,
                buffer, bytes, ended)) {
    error = ended ? kErrorSectorNotFound : kErrorGeneralFailure;
    return false;
  }
  return true;
}

bool ImageIo::ReadBytes(uint64_t offset, uint8_t* buffer, size_t count) {
  const uint64_t limit = static_cast<uint64_t>(sectorLimit_) * layout_.bytesPerSector;
  if (offset > limit || count > limit - offset) return false;
  bool ended = false;
  return ReadAll(fd_, volumeStart_ + offset, buffer, count, ended);
}

bool ImageIo::Sync(uint16_t& error) {
  if (!dirty_) return true;
  ++syncCount_;
  if (fdatasync(fd_) != 0) {
    error = kErrorGeneralFailure;
    return false;
  }
  dirty_ = false;
  fatPending_ = false;
  return true;
}

}  // namespace nk::host
