// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/folder/read_ahead_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "host/drive/dos_errors.h"

namespace nk::host {

namespace {

class ReadAheadFile : public HostFile {
 public:
  ReadAheadFile(int fd, const struct stat& st, std::shared_ptr<FileWrites> writes,
                std::unique_ptr<uint8_t[]> window)
      : fd_(fd),
        device_(st.st_dev),
        inode_(st.st_ino),
        writes_(std::move(writes)),
        generation_(writes_->Generation(device_, inode_)),
        window_(std::move(window)) {}
  ~ReadAheadFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Read(uint8_t* buffer, uint16_t count, uint16_t& done, uint16_t& error) override {
    DropStaleWindow();
    size_t got = 0;
    while (got < count) {
      if (position_ < windowStart_ || position_ >= windowStart_ + windowFill_) {
        if (!Fill(error)) {
          done = 0;
          return false;
        }
        if (windowFill_ == 0) break;  // the end of the file
      }
      const size_t at = static_cast<size_t>(position_ - windowStart_);
      const size_t piece = std::min<size_t>(count - got, windowFill_ - at);
      std::memcpy(buffer + got, window_.get() + at, piece);
      got += piece;
      position_ += piece;
    }
    done = static_cast<uint16_t>(got);
    return true;
  }

  bool Write(const uint8_t*, uint16_t, uint16_t& done, uint16_t& error) override {
    done = 0;
    error = kAccessDenied;  // opened for reading only
    return false;
  }

  bool Seek(SeekOrigin origin, int32_t distance, uint32_t& position, uint16_t& error) override {
    int64_t base = 0;
    if (origin == SeekOrigin::Current) base = static_cast<int64_t>(position_);
    if (origin == SeekOrigin::End) {
      // The size is taken with the window: it is asked again only once the
      // window has been read anew (or dropped for the program's own writes)
      // since it was last asked.
      DropStaleWindow();
      if (!sizeKnown_) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
          error = kSeekError;
          return false;
        }
        size_ = st.st_size;
        sizeKnown_ = true;
      }
      base = size_;
    }
    if (!SeekTarget(base, distance, position, error)) return false;
    position_ = position;
    return true;
  }

  bool Close(uint16_t& error) override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      error = kAccessDenied;
      return false;
    }
    return true;
  }

 private:
  // Forgets the window when the program has written the file since it was
  // read.
  void DropStaleWindow() {
    const uint64_t generation = writes_->Generation(device_, inode_);
    if (generation == generation_) return;
    generation_ = generation;
    windowFill_ = 0;
    sizeKnown_ = false;
  }

  // Reads the window at the current position; a window of 0 bytes at the
  // end of the file.
  bool Fill(uint16_t& error) {
    windowStart_ = position_;
    windowFill_ = 0;
    sizeKnown_ = false;
    for (;;) {
      const ssize_t n = ::pread(fd_, window_.get(), kReadAheadBytes, static_cast<off_t>(position_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = kReadFault;
        return false;
      }
      windowFill_ = static_cast<size_t>(n);
      return true;
    }
  }

  int fd_;
  dev_t device_;
  ino_t inode_;
  std::shared_ptr<FileWrites> writes_;
  uint64_t generation_;
  std::unique_ptr<uint8_t[]> window_;
  uint64_t windowStart_ = 0;  // file position of window_[0]
  size_t windowFill_ = 0;     // bytes of the file held in the window
  uint64_t position_ = 0;
  off_t size_ = 0;          // the file's size, as fstat gave it
  bool sizeKnown_ = false;  // size_ was taken since the window was last read
};

}  // namespace

uint64_t FileWrites::Generation(dev_t device, ino_t inode) const {
  const auto it = generations_.find({device, inode});
  return it == generations_.end() ? 0 : it->second;
}

void FileWrites::Note(dev_t device, ino_t inode) { ++generations_[{device, inode}]; }

std::unique_ptr<HostFile> OpenReadAhead(int fd, std::shared_ptr<FileWrites> writes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kReadAheadBytes]);
  if (!window) return nullptr;
  return std::make_unique<ReadAheadFile>(fd, st, std::move(writes), std::move(window));
}

}  // namespace nk::host
