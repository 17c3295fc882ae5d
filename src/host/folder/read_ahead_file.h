// SPDX-License-Identifier: GPL-3.0-or-later
// Files of a host drive opened for reading only, read ahead through a window
// of kReadAheadBytes: the backup stream asks for 2048 bytes at a time, and
// one host read serves many of its loads. Memory stays bounded whatever the
// file's size; a seek inside the window costs no system call, and neither
// does a seek to the end once the size was taken since the window was last
// read (the size is taken again after each new read of the window and after
// the program's own writes to the file).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "host/drive/drive.h"

namespace nk::host {

// The writes the program has made to the files of one drive, so that a
// window over a file the program writes through another handle is read
// again.
class FileWrites {
 public:
  uint64_t Generation(dev_t device, ino_t inode) const;
  void Note(dev_t device, ino_t inode);

 private:
  std::map<std::pair<dev_t, ino_t>, uint64_t> generations_;
};

// The window of one file opened for reading.
constexpr size_t kReadAheadBytes = size_t{64} << 10;

// A file opened for reading (fd, owned from here on) served through a
// window, or null when it is not a plain file or the window cannot be had
// (the caller then reads it from the host; fd is left open for that).
std::unique_ptr<HostFile> OpenReadAhead(int fd, std::shared_ptr<FileWrites> writes);

}  // namespace nk::host
