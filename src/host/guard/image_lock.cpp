// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/guard/image_lock.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "host/drive/dos_errors.h"
#include "host/guard/writer_scan.h"
#include "host/posix/folder_names.h"
#include "host/posix/posix_io.h"

namespace nk::host {
namespace {

// QEMU's lock bytes: one byte per permission from these bases, five
// permissions today; the probes cover room for more.
constexpr off_t kEmulatorPermBase = 100;
constexpr off_t kEmulatorSharedBase = 200;
constexpr off_t kEmulatorProbeBytes = 32;

bool OtherHoldsRange(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  probe.l_pid = 0;
  // A file system without these locks cannot show an emulator's either.
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

// The path in a loop device's backing_file (`file`, under the open folder
// `folderFd`), without the line end and the mark that the kernel adds when
// the file has been deleted since; empty when there is none (a loop device
// with no file has no loop folder).
std::string BackingPath(int folderFd, const std::string& file) {
  char text[4096];
  size_t used = 0;
  if (!ReadSmallFileAt(folderFd, file.c_str(), text, sizeof text, used)) return std::string();
  std::string line(text, used);
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  const std::string deleted = " (deleted)";
  if (line.size() > deleted.size() &&
      line.compare(line.size() - deleted.size(), deleted.size(), deleted) == 0) {
    line.resize(line.size() - deleted.size());
  }
  return line;
}

}  // namespace

bool KernelHoldsBlockDevice(const std::string& devicePath) {
  const int fd = open(devicePath.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY;
  close(fd);
  return false;
}

std::string LoopDeviceOver(const struct stat& image, const std::string& sysBlock) {
  const int folderFd = open(sysBlock.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return std::string();
  std::string device;
  // The loop devices a system has are few (/dev/loop0 .. loop255 at most by
  // default); each directory entry is visited once, and a loop device with
  // no file costs one failed open.
  ForEachFolderName(folderFd, [&](const char* name, unsigned char) {
    if (std::strncmp(name, "loop", 4) != 0) return true;
    const std::string backing = BackingPath(folderFd, std::string(name) + "/loop/backing_file");
    struct stat st {};
    if (backing.empty() || stat(backing.c_str(), &st) != 0) return true;
    if (st.st_dev != image.st_dev || st.st_ino != image.st_ino) return true;
    device = std::string("/dev/") + name;
    return false;
  });
  close(folderFd);
  return device;
}

bool ImageBacksLoopDevice(const struct stat& image, const std::string& sysBlock) {
  return !LoopDeviceOver(image, sysBlock).empty();
}

bool EmulatorHoldsImage(int fd) {
  return OtherHoldsRange(fd, kEmulatorPermBase, kEmulatorProbeBytes) ||
         OtherHoldsRange(fd, kEmulatorSharedBase, kEmulatorProbeBytes);
}

ImageLock::ImageLock(int fd, bool blockDevice, std::string devicePath, std::string sysBlock)
    : fd_(fd),
      blockDevice_(blockDevice),
      devicePath_(std::move(devicePath)),
      sysBlock_(std::move(sysBlock)) {}

ImageLock::~ImageLock() {
  if (held_ != Held::None) flock(fd_, LOCK_UN);
}

ImageLock::Held ImageLock::Wanted(const std::vector<uint8_t>& levels) {
  if (levels.empty()) return Held::None;
  for (uint8_t level : levels) {
    if (level == 0 || level == 3) return Held::Exclusive;
  }
  return Held::Shared;
}

std::string ImageLock::InUseElsewhere(bool exclusive) const {
  if (EmulatorHoldsImage(fd_)) return "QEMU or another emulator has it open";
  struct stat st {};
  if (fstat(fd_, &st) != 0) return "it cannot be examined";
  if (blockDevice_ && KernelHoldsBlockDevice(devicePath_)) {
    const std::string point = MountPointOf(st.st_rdev);
    return point.empty() ? std::string("the kernel has it in use") : "it is mounted at " + point;
  }
  if (!blockDevice_) {
    const std::string loop = LoopDeviceOver(st, sysBlock_);
    if (!loop.empty()) return "it is attached to the loop device " + loop;
  }
  if (exclusive && held_ != Held::Exclusive) {
    const std::vector<ImageHolder> writers = FindOtherWriters(st, "/proc", "/sys", fd_);
    if (!writers.empty()) return "it is " + WritersText(writers);
  }
  return std::string();
}

// Changing between shared and exclusive is not atomic with flock: the old
// lock goes before the new one is tried. When the new one is refused, the old
// one is taken back; should even that fail, no lock is in force and the
// drive is no longer writable.
bool ImageLock::Apply(Held wanted, bool keepExclusive) {
  if (wanted == held_) return true;
  if (keepExclusive && held_ == Held::Exclusive) return true;
  if (wanted == Held::None) {
    flock(fd_, LOCK_UN);
    held_ = Held::None;
    return true;
  }
  const int operation = (wanted == Held::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (flock(fd_, operation) == 0) {
    held_ = wanted;
    return true;
  }
  if (held_ != Held::None) {
    const int back = (held_ == Held::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (flock(fd_, back) != 0) held_ = Held::None;
  }
  return false;
}

bool ImageLock::Lock(uint8_t level, uint16_t& error, bool keepExclusive) {
  if (level > 3) {
    error = kInvalidFunction;
    return false;
  }
  std::vector<uint8_t> next = levels_;
  next.push_back(level);
  const Held wanted = Wanted(next);
  std::string reason = InUseElsewhere(wanted == Held::Exclusive);
  if (reason.empty() && !Apply(wanted, keepExclusive)) {
    struct stat st {};
    ImageHolder holder;
    if (fstat(fd_, &st) == 0) holder = FlockHolder(st);
    if (holder.pid == 0) {
      reason = "another process holds its lock";
    } else {
      reason = std::string("it is locked by ") +
               (RunsThisProgram(holder.pid) ? "another namekeep" : holder.name) + ", pid " +
               std::to_string(holder.pid);
    }
  }
  if (!reason.empty()) {
    lastRefusal_ = reason;
    if (grantWithoutLock_) {
      levels_ = std::move(next);
      return true;
    }
    error = kAccessDenied;
    return false;
  }
  levels_ = std::move(next);
  return true;
}

void ImageLock::Release() {
  levels_.clear();
  Apply(Held::None, false);
}

bool ImageLock::Unlock(uint16_t& error, bool keepExclusive) {
  if (levels_.empty()) {
    error = kInvalidFunction;
    return false;
  }
  levels_.pop_back();
  // Going down needs no one's leave; a shared lock that cannot be had back
  // after the exclusive one was dropped leaves the drive unlocked.
  if (!Apply(Wanted(levels_), keepExclusive) && Wanted(levels_) != Held::None) held_ = Held::None;
  return true;
}

}  // namespace nk::host
