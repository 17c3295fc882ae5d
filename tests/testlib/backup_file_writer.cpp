// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup_file_writer.h"

#include <algorithm>

#include "kit_entries.h"

namespace nk::test {

namespace {

// Builds FAT directory entries and backup records as raw little-endian bytes in memory. A short
// entry comes first, because the long-name slots carry a checksum computed from its name bytes;
// the slots and the entry then form a group that goes into a record. The writer appends everything
// to one buffer in call order, and its appending methods return the writer so that calls can be
// chained.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Character offsets of a slot's 13 UCS-2 characters.
constexpr int kCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Reads 13 characters without checking, so callers must fill `chars` up first. Attribute 0Fh marks
// a long-name slot, and the offset table jumps over bytes 11 to 13 and 26 to 27, which hold no
// characters.
RawEntry SlotOf(uint8_t sequence, const std::u16string& chars, uint8_t checksum) {
  RawEntry slot{};
  slot[0] = sequence;
  slot[11] = 0x0F;
  slot[13] = checksum;
  for (int i = 0; i < 13; ++i) Put16(&slot[kCharOffsets[i]], static_cast<uint16_t>(chars[i]));
  return slot;
}

std::u16string Widen(const std::string& s) {
  std::u16string w;
  // The unsigned loop variable keeps high bytes from being sign-extended: E9h becomes 00E9h, not
  // FFE9h.
  for (unsigned char c : s) w.push_back(static_cast<char16_t>(c));
  return w;
}

}  // namespace

uint16_t PackDate(int year, int month, int day) {
  // 24 August 1995 gives 15 << 9 | 8 << 5 | 24 = 1F18h. The parts are not checked, so one that is
  // out of range would spill into its neighbour's bits.
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t PackTime(int hours, int minutes, int seconds) {
  // Seconds are stored in steps of two, so an odd second is lost: 12:30:45 packs 22 and reads back
  // as 44 seconds.
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

RawEntry ShortEntry(const std::string& name, const ShortEntrySpec& spec) {
  RawEntry e{};
  std::fill(e.begin(), e.begin() + 11, ' ');
  // "." and ".." need this branch because the other one would split them at their first dot.
  if ((name.size() == 11 && name.find('.') == std::string::npos) || name == "." || name == "..") {
    std::copy(name.begin(), name.end(), e.begin());
  } else {
    const size_t dot = name.find('.');
    // Without a dot, find returns npos, and the minimum then cuts the base to eight characters.
    const std::string base = name.substr(0, std::min<size_t>(dot, 8));
    std::copy(base.begin(), base.end(), e.begin());
    if (dot != std::string::npos) {
      const std::string ext = name.substr(dot + 1, 3);
      std::copy(ext.begin(), ext.end(), e.begin() + 8);
    }
  }
  e[11] = spec.attributes;
  Put16(&e[22], spec.time);
  Put16(&e[24], spec.date);
  Put16(&e[26], spec.cluster);
  Put32(&e[28], spec.size);
  return e;
}

uint8_t ShortNameChecksum(const RawEntry& shortEntry) {
  kit::ShortName name;
  std::copy_n(shortEntry.begin(), name.size(), name.begin());
  return kit::ShortNameChecksum(name);
}

Entries LongNameSlots(const std::u16string& longName, const RawEntry& shortEntry) {
  const uint8_t checksum = ShortNameChecksum(shortEntry);
  // Rounds up: 13 characters need one slot and 14 need two. An empty name still gets one.
  const size_t slots = std::max<size_t>(1, (longName.size() + 12) / 13);
  std::u16string chars = longName;
  // A name that fills its last slot exactly, such as one of 13 characters, gets no terminator.
  if (chars.size() < slots * 13) chars.push_back(u'\0');
  while (chars.size() < slots * 13) chars.push_back(u'\xFFFF');
  Entries out;
  // Counts down because the highest slot comes first on disk. A 20-character name yields sequence
  // 42h with characters 14 to 20, then 01h with the first 13.
  for (size_t n = slots; n >= 1; --n) {
    const uint8_t sequence = static_cast<uint8_t>(n | (n == slots ? 0x40 : 0));
    out.push_back(SlotOf(sequence, chars.substr((n - 1) * 13, 13), checksum));
  }
  return out;
}

Entries LongNameSlots(const std::string& longName, const RawEntry& shortEntry) {
  return LongNameSlots(Widen(longName), shortEntry);
}

Entries Group(const std::string& longName, const RawEntry& shortEntry) {
  Entries out = LongNameSlots(longName, shortEntry);
  out.push_back(shortEntry);
  return out;
}

RawEntry Slot(uint8_t sequence, const std::string& text, uint8_t checksum) {
  std::u16string chars = Widen(text.substr(0, 13));
  while (chars.size() < 13) chars.push_back(u'\xFFFF');
  return SlotOf(sequence, chars, checksum);
}

Entries Concat(const std::vector<Entries>& parts) {
  Entries out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

BackupFileWriter& BackupFileWriter::Record(const std::string& path, const Entries& entries) {
  return RawRecord(path, static_cast<uint16_t>(entries.size()), entries);
}

BackupFileWriter& BackupFileWriter::RawRecord(const std::string& path, uint16_t count,
                                              const Entries& entries) {
  // The length is a single byte, so `path` must not exceed 255 characters if the record is to stay
  // readable.
  bytes_.push_back(static_cast<uint8_t>(path.size()));
  bytes_.insert(bytes_.end(), path.begin(), path.end());
  bytes_.push_back(static_cast<uint8_t>(count));
  bytes_.push_back(static_cast<uint8_t>(count >> 8));
  for (const auto& e : entries) bytes_.insert(bytes_.end(), e.begin(), e.end());
  return *this;
}

BackupFileWriter& BackupFileWriter::Bytes(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> BackupFileWriter::CutTo(size_t length) const {
  // The minimum keeps a length beyond the end from running past the buffer; the whole content is
  // returned then.
  return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + std::min(length, bytes_.size()));
}

}  // namespace nk::test
