// SPDX-License-Identifier: GPL-3.0-or-later
// The guard room: who else may touch an image (image_lock: the volume lock;
// writer_scan: other writers, the lock's holder, loop devices, mount points).
//
// The volume lock of an image drive. The DOS levels map onto flock on the
// image: levels 0 and 3 are exclusive, levels 1 and 2 shared. The drive keeps
// the stack of levels it was given; the flock held follows the strongest of
// them. A lock is refused while another open of the image holds a flock
// that conflicts, while the kernel has the volume in use (mounted from the
// block device, or through a loop device over the image file), and while an
// emulator has the image open; an exclusive level is also refused while
// another process holds the image open for writing (writer_scan.h). Each
// refusal keeps its reason, for the line that says why a write was refused.
// While the drive holds writes that are not yet committed, its pager asks
// for the exclusive flock to be kept whatever the levels (`keepExclusive`),
// until the commit is done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace nk::host {

// A block device that another holder has claimed (a mounted file system, a
// device mapper or md device on it, ...) cannot be opened with O_EXCL.
bool KernelHoldsBlockDevice(const std::string& devicePath);

// True when `image` (an image file) is the backing file of a loop device:
// `sysBlock/loop*/loop/backing_file` names a file with the same device and
// inode. The loop device and every partition the kernel found on it are
// then the kernel's to mount.
bool ImageBacksLoopDevice(const struct stat& image, const std::string& sysBlock = "/sys/block");
// The loop device ("/dev/loop3") over `image`; empty when there is none.
std::string LoopDeviceOver(const struct stat& image, const std::string& sysBlock = "/sys/block");

// True when another open file description holds one of the byte-range locks
// that QEMU takes on the images it has open: from byte 100 for what it uses
// them for, from byte 200 for what it does not let others do.
bool EmulatorHoldsImage(int fd);

class ImageLock {
 public:
  // `fd` is the drive's open image (not owned); `devicePath` its name, for
  // the O_EXCL test of a block device.
  ImageLock(int fd, bool blockDevice, std::string devicePath, std::string sysBlock = "/sys/block");
  ~ImageLock();
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;

  // Takes one more level (0 to 3). False with error 5 when the lock is
  // refused; the levels held before stay held. With `keepExclusive` an
  // exclusive flock already held stays held whatever the levels ask for.
  bool Lock(uint8_t level, uint16_t& error, bool keepExclusive = false);
  // Gives the last level back. False with error 1 when none is held.
  bool Unlock(uint16_t& error, bool keepExclusive = false);

  // The levels held, oldest first.
  const std::vector<uint8_t>& levels() const { return levels_; }
  // The levels held include 0 or 3 and the exclusive flock is in force:
  // the drive may be written.
  bool exclusive() const { return Wanted(levels_) == Held::Exclusive && held_ == Held::Exclusive; }
  // True while the exclusive flock is held, whatever the levels.
  bool holdsExclusiveFlock() const { return held_ == Held::Exclusive; }
  // Gives up the flock and every level.
  void Release();
  // For a run that writes nothing to the image (a dry run): a level is
  // granted even where the lock is refused, and the flock is then simply
  // not held; the refusal's reason is kept all the same.
  void GrantWithoutLock() { grantWithoutLock_ = true; }
  // Why the last lock was refused ("it is mounted at /mnt"); empty when
  // none was.
  const std::string& lastRefusal() const { return lastRefusal_; }

 private:
  enum class Held { None, Shared, Exclusive };
  static Held Wanted(const std::vector<uint8_t>& levels);
  bool Apply(Held wanted, bool keepExclusive);
  // Why the image may not be locked now; empty when it may.
  std::string InUseElsewhere(bool exclusive) const;

  int fd_;
  bool blockDevice_;
  std::string devicePath_;
  std::string sysBlock_;
  std::vector<uint8_t> levels_;
  Held held_ = Held::None;
  bool grantWithoutLock_ = false;
  std::string lastRefusal_;
};

}  // namespace nk::host
