// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/image_identity.h"

#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/fs.h>

#include "host/posix/posix_io.h"

namespace nk::host {
namespace {

// Turns an open descriptor into an identity made of a kind and a few number words, compares two
// identities and puts one into words for messages. The file type picks the kind, and the kind
// decides what each word means. Taking, comparing and printing an identity must therefore change
// together.
constexpr size_t kFirstSectorBytes = 512;

// The first half of f_fsid goes into the low 32 bits: halves 1 and 2 give 0x200000001. A failed
// lookup gives 0, which SameImage does not accept as a match.
uint64_t FileSystemId(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return 0;
  uint32_t halves[2] = {0, 0};
  static_assert(sizeof fs.f_fsid == sizeof halves);
  std::memcpy(halves, &fs.f_fsid, sizeof halves);
  return static_cast<uint64_t>(halves[0]) | static_cast<uint64_t>(halves[1]) << 32;
}

}  // namespace

bool IdentifyImage(int fd, ImageIdentity& identity) {
  identity = ImageIdentity{};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    identity.kind = IdentityKind::File;
    identity.words[0] = st.st_dev;
    identity.words[1] = st.st_ino;
    identity.words[2] = FileSystemId(fd);
    return true;
  }
  if (!S_ISBLK(st.st_mode)) {
    errno = ENOTBLK;
    return false;
  }
  // A loop device is the file behind it: a journal of the file serves the
  // device and the other way round.
  struct loop_info64 loop {};
  // The ioctl fails on a device that is not a loop device, which then goes on as a plain disk. No
  // file system id is taken here: fstatfs would describe the file system that holds the device
  // node, not the one of the backing file.
  if (::ioctl(fd, LOOP_GET_STATUS64, &loop) == 0 && loop.lo_inode != 0) {
    identity.kind = IdentityKind::File;
    identity.words[0] = loop.lo_device;
    identity.words[1] = loop.lo_inode;
    return true;
  }
  std::array<uint8_t, kFirstSectorBytes> first{};
  bool ended = false;
  uint64_t bytes = 0;
  if (!ReadAll(fd, 0, first.data(), first.size(), ended) || ::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    // A device that ends within its first 512 bytes is reported as EIO, so that the caller finds a
    // reason in errno.
    if (ended) errno = EIO;
    return false;
  }
  identity.kind = IdentityKind::Disk;
  identity.words[0] = Checksum(first.data(), first.size());
  identity.words[1] = bytes;
  return true;
}

bool SameImage(const ImageIdentity& named, const ImageIdentity& image) {
  if (named.kind != image.kind) return false;
  if (named.kind == IdentityKind::Disk) return named.words[0] == image.words[0] && named.words[1] == image.words[1];
  if (named.kind != IdentityKind::File || named.words[1] != image.words[1]) return false;
  // Inode numbers are unique only within one file system, so the inode alone proves nothing. Two
  // ids of 0 must not match, as they would only mean that both lookups failed.
  return named.words[0] == image.words[0] || (named.words[2] != 0 && named.words[2] == image.words[2]);
}

std::string IdentityText(const ImageIdentity& identity) {
  // The longest text, a disk with a 20-digit size and 16 hex digits, takes 80 characters.
  char text[96];
  if (identity.kind == IdentityKind::File) {
    const dev_t device = static_cast<dev_t>(identity.words[0]);
    std::snprintf(text, sizeof text, "the file of device %u:%u, inode %llu", major(device), minor(device),
                  static_cast<unsigned long long>(identity.words[1]));
  } else if (identity.kind == IdentityKind::Disk) {
    std::snprintf(text, sizeof text, "a disk of %llu bytes whose first sector sums to %08llX",
                  static_cast<unsigned long long>(identity.words[1]),
                  static_cast<unsigned long long>(identity.words[0]));
  } else {
    std::snprintf(text, sizeof text, "an image it does not name");
  }
  return text;
}

}  // namespace nk::host
