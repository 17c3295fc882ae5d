// SPDX-License-Identifier: GPL-3.0-or-later
// Which file or disk an image is, for a journal to name it: an image file
// (or a loop device, through its backing file) by its device, inode and
// file system id; any other block device by the checksum of its first
// sector and its size, which survive a re-plug under another name (namekeep
// never writes the first sector of a disk: it holds the partition table or
// the boot sector).
#pragma once

#include <string>

#include "host/transaction/rollback_journal.h"

namespace nk::host {

// The identity of the image open as `fd`; false with errno set when it
// cannot be taken.
bool IdentifyImage(int fd, ImageIdentity& identity);

// True when a journal that names `named` belongs to the image `image`. A
// file is the same when its inode is, on the same device or the same file
// system (a device number may change across a reboot).
bool SameImage(const ImageIdentity& named, const ImageIdentity& image);

// "device 8:1, inode 1234" or "a disk whose first sector sums to 1A2B3C4D",
// for messages.
std::string IdentityText(const ImageIdentity& identity);

}  // namespace nk::host
