// SPDX-License-Identifier: GPL-3.0-or-later
// Who else holds an image: processes that have it open for writing (found
// through /proc/PID/fd and the flags of /proc/PID/fdinfo, after a read lease
// has shown that there may be one), the holder of a
// flock on it (/proc/locks) and the mount point of a block device
// (/proc/self/mountinfo). Best effort: processes of other users, a hidepid
// mount of /proc or another PID namespace stay unseen, and an unreadable
// /proc finds no one.
#pragma once

#include <string>
#include <vector>

#include <sys/stat.h>

namespace nk::host {

struct ImageHolder {
  int pid = 0;
  std::string name;  // the process's command name
};

// Processes other than this one that hold `image` (a file, or a block
// device compared by its device number) open for writing; for a loop device
// (or a partition of one), also those that hold the file behind it open for
// writing (its backing_file under `sys`/dev/block, compared by device and
// inode). Another namekeep (the same program, by /proc/PID/exe) is left
// out: the volume lock keeps two runs apart. For an image file that this
// process has open, a read lease asks the kernel first whether anyone has
// it open for writing; only when someone may do, or the kernel cannot say,
// are the processes' descriptors looked at. `ownFd`, when the caller has
// one, is this process's descriptor of the image that the lease is taken
// through (else one is looked for among this process's descriptors).
std::vector<ImageHolder> FindOtherWriters(const struct stat& image, const std::string& proc = "/proc",
                                          const std::string& sys = "/sys", int ownFd = -1);

// "held open for writing by dosbox, pid 4242" (and the others, joined).
std::string WritersText(const std::vector<ImageHolder>& writers);

// The process that holds a flock on `image` (not this one); pid 0 when
// none can be found.
ImageHolder FlockHolder(const struct stat& image, const std::string& proc = "/proc");

// True when process `pid` runs the same program as this one.
bool RunsThisProgram(int pid, const std::string& proc = "/proc");

// Where the kernel has the block device `rdev` mounted; empty when no mount
// of it shows.
std::string MountPointOf(dev_t rdev, const std::string& proc = "/proc");

}  // namespace nk::host
