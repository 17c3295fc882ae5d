// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/image_checks.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/geometry/volume_probe.h"
#include "host/guard/image_lock.h"

namespace nk::cli {

namespace {

// The mount point of a device in /proc/self/mounts; empty when not mounted.
std::string MountPointOf(const std::string& device) {
  std::ifstream mounts("/proc/self/mounts");
  std::string source;
  std::string target;
  std::string rest;
  // The kernel writes a space in a mount path as \040, so splitting at blanks keeps source and
  // target whole.
  while (mounts >> source >> target && std::getline(mounts, rest)) {
    // The added p catches a loop device's partitions: /dev/loop1 matches /dev/loop1p2 but not
    // /dev/loop10.
    if (source == device || source.rfind(device + "p", 0) == 0) return target;
  }
  return {};
}

// The loop device whose backing file is the image; empty when none.
std::string LoopDeviceOf(const struct stat& image) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/sys/block", ec);
  if (ec) return {};
  for (const auto& device : it) {
    const std::string name = device.path().filename().string();
    if (name.rfind("loop", 0) != 0) continue;
    std::ifstream in(device.path() / "loop" / "backing_file");
    std::string backing;
    // A loop device with nothing attached has no backing_file to read and is passed over.
    if (!std::getline(in, backing)) continue;
    // The kernel adds this suffix to the path of a backing file that was unlinked; it has to come
    // off before the path can be looked up.
    const std::string deleted = " (deleted)";
    if (backing.size() > deleted.size() && backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0)
      backing.resize(backing.size() - deleted.size());
    struct stat st {};
    // Device and inode numbers decide, not the path text, so an image named through a link or a
    // relative path is still recognised.
    if (::stat(backing.c_str(), &st) == 0 && st.st_dev == image.st_dev && st.st_ino == image.st_ino)
      return "/dev/" + name;
  }
  return {};
}

std::string InUse(const std::string& image, const std::string& device) {
  const std::string at = MountPointOf(device);
  return at.empty() ? image + " is in use by the kernel through " + device
                    : image + " is mounted at " + at + " (through " + device + "); unmount it first";
}

}  // namespace

bool CheckImageReadable(const std::string& image, std::string& problem) {
  // Zeroed, so that after a failed stat none of the type tests below matches and the open further
  // down reports the error.
  struct stat st {};
  if (::stat(image.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    problem = image + ": Is a directory, not a disk image";
    return false;
  }
  // Read without waiting below: a FIFO or a socket is no disk image.
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) {
    problem = image + ": " + (S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a character device") +
              ", not a disk image";
    return false;
  }
  std::ifstream in(image, std::ios::binary);
  if (!in) {
    problem = image + ": " + std::strerror(errno);
    return false;
  }
  std::array<char, host::kVirtualDiskHeadBytes> head{};
  // An image shorter than the head is no error here: gcount passes on just the bytes that were
  // read.
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const std::string format =
      host::VirtualDiskFormat(reinterpret_cast<const uint8_t*>(head.data()), static_cast<size_t>(in.gcount()));
  if (format.empty()) return true;
  problem = host::VirtualDiskAdvice(image, format);
  return false;
}

// The tests run from cheap to specific, and ok lets the first problem found stand. Every path
// after the open reaches the close at the end, which also drops the lock taken here: the answer
// holds for this moment, and the caller owns no lock afterwards.
bool CheckImageWritable(const std::string& image, std::string& problem) {
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) {
    problem = image + ": " + std::strerror(errno);
    return false;
  }
  // Opening without O_CREAT or O_TRUNC tests the permission and leaves the image's content
  // untouched.
  const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    problem = image + " cannot be written: " +
              (error == EROFS ? "it lies on a read-only file system"
               : error == EACCES || error == EPERM ? "it is read-only for you (Permission denied)"
                                                   : std::string(std::strerror(error)));
    return false;
  }
  bool ok = true;
  if (S_ISBLK(st.st_mode)) {
    // A block device is asked about directly; any other image can be held by the kernel through a
    // loop device, which the other branch looks for.
    if (host::KernelHoldsBlockDevice(image)) {
      problem = InUse(image, image);
      ok = false;
    }
  } else if (const std::string loop = LoopDeviceOf(st); !loop.empty()) {
    problem = InUse(image, loop);
    ok = false;
  }
  if (ok && host::EmulatorHoldsImage(fd)) {
    problem = image + " is open in an emulator (QEMU); shut the virtual machine down first";
    ok = false;
  }
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for its release.
  if (ok && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    problem = image + " is locked by another program";
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace nk::cli
