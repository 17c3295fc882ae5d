// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/directory_names.h"

namespace nk::linux_front_end {

// Keeps a stack of frames, one per noted parent directory, over two shared buffers that grow and
// shrink with it. Note pushes a frame when the parent changes, Entered pops frames until the top
// one's path is a prefix of the new path, and Find searches from the top down.
void DirectoryNames::Entered(std::string_view path) {
  while (depth_ > 0) {
    const Frame& top = frames_[depth_ - 1];
    if (path.substr(0, top.path.size()) == top.path) return;
    entries_.resize(top.firstEntry);
    bytes_.resize(top.firstByte);
    --depth_;
  }
}

void DirectoryNames::Note(std::string_view parent, std::string_view name, std::string_view slots) {
  if (depth_ == 0 || frames_[depth_ - 1].path != parent) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.path.assign(parent);
    frame.firstEntry = entries_.size();
    frame.firstByte = bytes_.size();
  }
  entries_.push_back(Entry{bytes_.size(), static_cast<uint16_t>(name.size()), static_cast<uint16_t>(slots.size())});
  bytes_.append(name).append(slots);
}

bool DirectoryNames::Find(std::string_view path, std::string_view& slots) const {
  if (path.empty() || path.back() != '\\') return false;
  // The latest frame of the parent first, and in it the latest note.
  for (size_t d = depth_; d-- > 0;) {
    const Frame& frame = frames_[d];
    if (path.size() <= frame.path.size() + 1 || path.substr(0, frame.path.size()) != frame.path) continue;
    const std::string_view name = path.substr(frame.path.size(), path.size() - frame.path.size() - 1);
    // A frame's entries end where the next frame's begin: with 5 entries and frames starting at 0
    // and 3, frame 0 owns 0 to 2 and frame 1 owns 3 and 4.
    const size_t end = d + 1 < depth_ ? frames_[d + 1].firstEntry : entries_.size();
    for (size_t e = end; e-- > frame.firstEntry;) {
      const Entry& entry = entries_[e];
      if (entry.nameLength != name.size() || std::string_view(bytes_).substr(entry.from, entry.nameLength) != name)
        continue;
      // The view points into bytes_, so a later Note or Entered may invalidate it.
      slots = std::string_view(bytes_).substr(entry.from + entry.nameLength, entry.slotsLength);
      return true;
    }
  }
  return false;
}

}  // namespace nk::linux_front_end
