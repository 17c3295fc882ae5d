// Files of a host drive opened for reading only, served from a copy of their
// contents. The restore looks each directory's record up by reading the
// backup file from its start: one pass over the whole file per directory.
// From a copy in memory such a pass costs no system call at all, where a
// plain file would cost a read and a seek for every 2048 bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "host/drive.h"

namespace nk::host {

// The writes the program has made to the files of one drive, so that a copy
// of a file the program writes through another handle is taken again.
class FileWrites {
 public:
  uint64_t Generation(dev_t device, ino_t inode) const;
  void Note(dev_t device, ino_t inode);

 private:
  std::map<std::pair<dev_t, ino_t>, uint64_t> generations_;
};

// Files up to this size are copied; larger ones are read from the host.
constexpr off_t kSnapshotLimit = off_t{256} << 20;

// A file opened for reading (fd, owned from here on) served from a copy, or
// null when it is too large or cannot be read whole (the caller then reads
// it from the host; fd is left open for that).
std::unique_ptr<HostFile> OpenSnapshot(int fd, std::shared_ptr<FileWrites> writes);

}  // namespace nk::host
