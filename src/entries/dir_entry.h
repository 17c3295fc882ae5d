// SPDX-License-Identifier: GPL-3.0-or-later
// The two 32-byte layouts of a FAT directory with the Windows 95 long-name
// extension: the short 8.3 entry and the long-filename slot. Both are views
// over 32 bytes of a directory image or a backup record, at the offsets of
// support/fat_layout.h; they copy nothing, so a view over a mutable position
// changes the entry in place.
#pragma once

#include <cstdint>
#include <type_traits>

#include "support/fat_layout.h"
#include "support/le.h"

namespace nk {

// The entry states, by first byte and attribute byte.
inline bool IsEndMarker(const uint8_t* e) { return e[0] == kEndMarker; }
inline bool IsDeletedEntry(const uint8_t* e) { return e[0] == kDeletedMark; }
inline bool IsSlot(const uint8_t* e) { return e[kAttributesOffset] == kSlotAttributes; }
inline bool IsVolumeLabel(const uint8_t* e) {
  return (e[kAttributesOffset] & static_cast<uint8_t>(~kAttrArchive)) == kAttrVolumeLabel;
}
// Files, subdirectories, "." and "..".
inline bool IsLiveShortEntry(const uint8_t* e) {
  return !IsEndMarker(e) && !IsDeletedEntry(e) && (e[kAttributesOffset] & kAttrVolumeLabel) == 0;
}
inline bool IsSubdirectoryEntry(const uint8_t* e) {
  return IsLiveShortEntry(e) && (e[kAttributesOffset] & kAttrDirectory) != 0 && e[0] != kDotMark;
}
// The first slot of a long name: it carries the last-slot flag.
inline bool IsGroupStart(const uint8_t* e) {
  return !IsEndMarker(e) && !IsDeletedEntry(e) && IsSlot(e) && (e[0] & kLastSlotFlag) != 0;
}
inline uint8_t SlotNumber(const uint8_t* e) { return e[kSequenceOffset] & kSlotNumberMask; }

// Byte is uint8_t for a view that may change the entry, const uint8_t for
// one that only reads it.
template <class Byte>
class BasicDirEntry {
  static_assert(std::is_same_v<std::remove_const_t<Byte>, uint8_t>);
  static constexpr bool kMutable = !std::is_const_v<Byte>;

 public:
  explicit BasicDirEntry(Byte* bytes) : p_(bytes) {}

  Byte* bytes() const { return p_; }
  const uint8_t* name() const { return p_ + kNameOffset; }
  const uint8_t* extension() const { return p_ + kExtensionOffset; }
  uint8_t firstByte() const { return p_[0]; }
  uint8_t attributes() const { return p_[kAttributesOffset]; }
  uint8_t caseFlags() const { return p_[kCaseFlagsOffset]; }
  uint16_t creationTime() const { return loadLe16(p_ + kCreationTimeOffset); }
  uint16_t creationDate() const { return loadLe16(p_ + kCreationDateOffset); }
  uint16_t accessDate() const { return loadLe16(p_ + kAccessDateOffset); }
  uint16_t writeTime() const { return loadLe16(p_ + kWriteTimeOffset); }
  uint16_t writeDate() const { return loadLe16(p_ + kWriteDateOffset); }
  uint16_t firstCluster() const { return loadLe16(p_ + kFirstClusterOffset); }
  uint32_t fileSize() const { return loadLe32(p_ + kFileSizeOffset); }
  bool isDirectory() const { return (attributes() & kAttrDirectory) != 0; }

  // The fields a restore takes over from the live entry.
  void setAttributes(uint8_t v) const requires kMutable { p_[kAttributesOffset] = v; }
  void setCreationTime(uint16_t v) const requires kMutable { storeLe16(p_ + kCreationTimeOffset, v); }
  void setCreationDate(uint16_t v) const requires kMutable { storeLe16(p_ + kCreationDateOffset, v); }
  void setAccessDate(uint16_t v) const requires kMutable { storeLe16(p_ + kAccessDateOffset, v); }
  void setWriteTime(uint16_t v) const requires kMutable { storeLe16(p_ + kWriteTimeOffset, v); }
  void setWriteDate(uint16_t v) const requires kMutable { storeLe16(p_ + kWriteDateOffset, v); }
  void setFirstCluster(uint16_t v) const requires kMutable { storeLe16(p_ + kFirstClusterOffset, v); }
  void setFileSize(uint32_t v) const requires kMutable { storeLe32(p_ + kFileSizeOffset, v); }

 private:
  Byte* p_;
};

using DirEntry = BasicDirEntry<uint8_t>;
using ConstDirEntry = BasicDirEntry<const uint8_t>;

class LfnSlot {
 public:
  explicit LfnSlot(const uint8_t* bytes) : p_(bytes) {}

  const uint8_t* bytes() const { return p_; }
  uint8_t sequence() const { return p_[kSequenceOffset]; }
  uint8_t number() const { return SlotNumber(p_); }
  bool isLast() const { return (sequence() & kLastSlotFlag) != 0; }
  uint8_t attributes() const { return p_[kSlotAttributesOffset]; }
  uint8_t slotType() const { return p_[kSlotTypeOffset]; }
  uint8_t checksum() const { return p_[kChecksumOffset]; }
  const uint8_t* chars1() const { return p_ + kChars1Offset; }
  const uint8_t* chars2() const { return p_ + kChars2Offset; }
  const uint8_t* chars3() const { return p_ + kChars3Offset; }
  uint16_t slotCluster() const { return loadLe16(p_ + kSlotClusterOffset); }

 private:
  const uint8_t* p_;
};

}  // namespace nk
