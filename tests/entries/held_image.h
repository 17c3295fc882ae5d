// SPDX-License-Identifier: GPL-3.0-or-later
// A directory image built in memory from raw entries, its buffer exactly as
// long as its entries, so that the sanitizer build catches any read past the
// image's last entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backup_file_writer.h"
#include "volume/dir_image.h"

namespace nk::test {

class HeldImage {
 public:
  explicit HeldImage(const Entries& entries) { Set(entries); }
  // An image whose count is smaller than the entries its buffer holds.
  HeldImage(const Entries& entries, uint16_t count) {
    Set(entries);
    image_.count = count;
  }

  DirImage& image() { return image_; }
  uint8_t* at(uint32_t index) { return image_.buffer + index * 32; }
  uint32_t IndexOf(const uint8_t* entry) const {
    return static_cast<uint32_t>(entry - image_.buffer) / 32;
  }

 private:
  void Set(const Entries& entries) {
    const size_t bytes = entries.size() * 32;
    bytes_ = std::make_unique<uint8_t[]>(bytes == 0 ? 1 : bytes);
    for (size_t i = 0; i < entries.size(); ++i)
      for (size_t b = 0; b < 32; ++b) bytes_[i * 32 + b] = entries[i][b];
    image_.buffer = bytes == 0 ? nullptr : bytes_.get();
    image_.count = static_cast<uint16_t>(entries.size());
  }

  std::unique_ptr<uint8_t[]> bytes_;
  DirImage image_;
};

inline RawEntry File(const char* name) { return ShortEntry(name); }
inline RawEntry Dir(const char* name) { return ShortEntry(name, {.attributes = 0x10}); }
inline RawEntry Deleted(const char* name) {
  RawEntry e = ShortEntry(name);
  e[0] = 0xE5;
  return e;
}
inline RawEntry EndMarker() { return RawEntry{}; }
inline RawEntry Label(const char* name, uint8_t attributes = 0x08) {
  return ShortEntry(name, {.attributes = attributes});
}
inline RawEntry SlotSeq(uint8_t sequence) { return Slot(sequence, "x"); }

}  // namespace nk::test
