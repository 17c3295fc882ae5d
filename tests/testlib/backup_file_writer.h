// SPDX-License-Identifier: GPL-3.0-or-later
// Builds backup files byte by byte for tests: records of path, count and raw
// 32-byte entries, and the entries themselves (short entries with date, time
// and size; long-name slots with the checksum of their short entry). Damaged
// files are made by giving a count that does not match the entries, by raw
// bytes, or by cutting the result.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nk::test {

using RawEntry = std::array<uint8_t, 32>;
using Entries = std::vector<RawEntry>;

// DOS packed date and time.
uint16_t PackDate(int year, int month, int day);
uint16_t PackTime(int hours, int minutes, int seconds);

struct ShortEntrySpec {
  uint8_t attributes = 0x20;
  uint32_t size = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t cluster = 0;
};

// A short entry from an 11-byte name as it stands on disk ("README  TXT"),
// or from "NAME.EXT" / "NAME" (blank-padded into place); "." and ".." stand
// in the name field.
RawEntry ShortEntry(const std::string& name, const ShortEntrySpec& spec = {});
// The checksum of a short entry's 11 name bytes that its slots carry.
uint8_t ShortNameChecksum(const RawEntry& shortEntry);
// The slots of a long name in directory order (highest number first, with
// the last-slot flag), each character a UCS-2 value; a name that does not
// fill its last slot is ended by 0000h and filled with FFFFh.
Entries LongNameSlots(const std::u16string& longName, const RawEntry& shortEntry);
// The same for a name of single bytes, each the low byte of its character.
Entries LongNameSlots(const std::string& longName, const RawEntry& shortEntry);
// Slots then short entry: one whole group.
Entries Group(const std::string& longName, const RawEntry& shortEntry);
// A slot with any sequence byte, the 13 characters of `text` (cut or filled
// with FFFFh), and the given checksum.
RawEntry Slot(uint8_t sequence, const std::string& text, uint8_t checksum = 0);

Entries Concat(const std::vector<Entries>& parts);

class BackupFileWriter {
 public:
  // A record whose count is the number of entries given.
  BackupFileWriter& Record(const std::string& path, const Entries& entries = {});
  // A record with any count, followed by the entries given (which may be
  // more or fewer than the count says).
  BackupFileWriter& RawRecord(const std::string& path, uint16_t count, const Entries& entries);
  BackupFileWriter& Bytes(const std::vector<uint8_t>& bytes);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The bytes cut to their first `length`.
  std::vector<uint8_t> CutTo(size_t length) const;
  std::string AsString() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace nk::test
