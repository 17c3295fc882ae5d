// SPDX-License-Identifier: GPL-3.0-or-later
// The long names of the directories that a walk down the tree may name: for
// each directory on the walk's path, the subdirectories noted while the walk
// was in it (a frame per directory), each as its 8.3 name and the slots of
// its long name, end to end in one buffer. Entering a directory that does
// not lie below a frame's directory ends that frame and those above it: a
// walk that goes down a directory at a time and back up does not come back
// to a branch it has left, so what is held is the walk's path and the
// subdirectories along it, without a node or a string per directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nk::linux_front_end {

class DirectoryNames {
 public:
  // The walk has entered the directory `path` (8.3, drive-relative, ending
  // with a backslash).
  void Entered(std::string_view path);
  // The subdirectory `name` (8.3) of `parent`, the directory the walk is
  // in, has the long name of `slots`.
  void Note(std::string_view parent, std::string_view name, std::string_view slots);
  // The slots noted last for the directory of 8.3 path `path` (parent, name
  // and a backslash); false when none is held.
  bool Find(std::string_view path, std::string_view& slots) const;

 private:
  struct Frame {
    std::string path;
    size_t firstEntry = 0;
    size_t firstByte = 0;
  };
  struct Entry {
    size_t from;  // the name, then the slots, in bytes_
    uint16_t nameLength;
    uint16_t slotsLength;
  };

  std::vector<Frame> frames_;  // the first depth_ are held; the rest keep their room
  size_t depth_ = 0;
  std::vector<Entry> entries_;  // the frames' entries, frame after frame
  std::string bytes_;
};

}  // namespace nk::linux_front_end
