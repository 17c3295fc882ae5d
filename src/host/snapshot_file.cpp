/*
 * Serves a read-only file from a copy in memory that OpenSnapshot takes. FileWrites, shared with
 * whoever notes writes, keeps a counter for each device and inode. Read and Seek first call
 * Current, which compares that counter with the one the copy was taken at and rereads the file
 * through the still open descriptor when they differ. A change that nobody passes to Note is
 * therefore not seen.
 */
#include "host/snapshot_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/dos_errors.h"

namespace nk::host {

namespace {

// Reads the whole file from its start; false on a host error.
bool ReadWhole(int fd, off_t size, std::vector<uint8_t>& bytes) {
  bytes.assign(static_cast<size_t>(size), 0);
  size_t got = 0;
  while (got < bytes.size()) {
    // pread leaves the descriptor's own offset alone, so a caller that gets null from OpenSnapshot
    // can still read from where the descriptor stood.
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // the file shrank since its size was taken
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return true;
}

class SnapshotFile : public HostFile {
 public:
  SnapshotFile(int fd, const struct stat& st, std::shared_ptr<FileWrites> writes,
               std::vector<uint8_t> bytes)
      : fd_(fd),
        device_(st.st_dev),
        inode_(st.st_ino),
        writes_(std::move(writes)),
        generation_(writes_->Generation(device_, inode_)),
        bytes_(std::move(bytes)) {}
  ~SnapshotFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Read(uint8_t* buffer, uint16_t count, uint16_t& done, uint16_t& error) override {
    if (!Current()) {
      error = kReadFault;
      done = 0;
      return false;
    }
    // The position can lie past the end after a Seek or a shorter new copy; that reads 0 bytes and
    // succeeds. With 5000 bytes, position 4096 and a count of 2048, n is 904.
    const size_t n = position_ >= bytes_.size() ? 0 : std::min<size_t>(count, bytes_.size() - position_);
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    done = static_cast<uint16_t>(n);
    return true;
  }

  bool Write(const uint8_t*, uint16_t, uint16_t& done, uint16_t& error) override {
    done = 0;
    error = kAccessDenied;  // opened for reading only
    return false;
  }

  bool Seek(SeekOrigin origin, int32_t distance, uint32_t& position, uint16_t& error) override {
    if (!Current()) {
      error = kSeekError;
      return false;
    }
    int64_t base = 0;
    if (origin == SeekOrigin::Current) base = static_cast<int64_t>(position_);
    if (origin == SeekOrigin::End) base = static_cast<int64_t>(bytes_.size());
    if (!SeekTarget(base, distance, position, error)) return false;
    position_ = position;
    return true;
  }

  bool Close(uint16_t& error) override {
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again, even
    // when this close fails.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      error = kAccessDenied;
      return false;
    }
    return true;
  }

 private:
  // Takes the copy again when the program has written the file since.
  bool Current() {
    // On failure generation_ keeps its old value, so the next call tries again. The position is
    // kept across a new copy.
    const uint64_t generation = writes_->Generation(device_, inode_);
    if (generation == generation_) return true;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !ReadWhole(fd_, st.st_size, bytes_)) return false;
    generation_ = generation;
    return true;
  }

  int fd_;
  dev_t device_;
  ino_t inode_;
  std::shared_ptr<FileWrites> writes_;
  uint64_t generation_;
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace

uint64_t FileWrites::Generation(dev_t device, ino_t inode) const {
  // A file never noted has generation 0, and looking it up adds no entry; the first Note makes it
  // 1.
  const auto it = generations_.find({device, inode});
  return it == generations_.end() ? 0 : it->second;
}

void FileWrites::Note(dev_t device, ino_t inode) { ++generations_[{device, inode}]; }

std::unique_ptr<HostFile> OpenSnapshot(int fd, std::shared_ptr<FileWrites> writes) {
  struct stat st {};
  // A file of exactly 256 MiB is still copied. Anything but a regular file is left to the caller,
  // as its st_size does not tell how much can be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kSnapshotLimit) return nullptr;
  std::vector<uint8_t> bytes;
  if (!ReadWhole(fd, st.st_size, bytes)) return nullptr;
  return std::make_unique<SnapshotFile>(fd, st, std::move(writes), std::move(bytes));
}

}  // namespace nk::host
