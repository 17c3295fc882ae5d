// SPDX-License-Identifier: GPL-3.0-or-later
// Directory entries as the image kit writes them: short 8.3 entries and the
// long-name slots that Windows 95 puts in front of them.
//
// Short entry (32 bytes): 0 name (8), 8 extension (3), 11 attributes,
// 12 case flags, 13 creation time fine, 14 creation time, 16 creation date,
// 18 access date, 20 reserved word, 22 write time, 24 write date,
// 26 first cluster, 28 file size.
// Long-name slot: 0 sequence (number, 40h on the last slot), 1 characters
// 1-5, 11 attributes 0Fh, 12 type 0, 13 checksum of the short name,
// 14 characters 6-11, 26 cluster 0, 28 characters 12-13 (UCS-2, low byte
// first). After the last character of a name comes 0000h, then FFFFh to the
// end of the slot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit_bytes.h"

namespace nk::kit {

namespace offset {
constexpr int kName = 0;
constexpr int kExtension = 8;
constexpr int kAttributes = 11;
constexpr int kCaseFlags = 12;
constexpr int kCreationTimeFine = 13;
constexpr int kCreationTime = 14;
constexpr int kCreationDate = 16;
constexpr int kAccessDate = 18;
constexpr int kReservedWord = 20;
constexpr int kWriteTime = 22;
constexpr int kWriteDate = 24;
constexpr int kFirstCluster = 26;
constexpr int kFileSize = 28;
constexpr int kSlotChars1 = 1;
constexpr int kSlotChecksum = 13;
constexpr int kSlotChars2 = 14;
constexpr int kSlotCluster = 26;
constexpr int kSlotChars3 = 28;
}  // namespace offset

namespace attr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolumeLabel = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
constexpr uint8_t kLongName = 0x0F;
}  // namespace attr

constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kLastSlotFlag = 0x40;
constexpr int kSlotChars = 13;

// The kit's time stamp for every entry unless a caller gives another:
// 9 September 2001, 01:46:40 (the moment the mtools of the tests use too).
constexpr uint16_t kKitDate = ((2001 - 1980) << 9) | (9 << 5) | 9;
constexpr uint16_t kKitTime = (1 << 11) | (46 << 5) | (40 / 2);

// "README.TXT" -> README  TXT; "COMMAND" -> COMMAND and three blanks. The
// bytes are taken as given (no upper-casing), a name part is cut at 8 and an
// extension at 3 bytes. "." and ".." give the dot entries' names.
ShortName MakeShortName(std::string_view text);
// Exactly 11 bytes as given (for names with inner blanks or odd bytes).
ShortName RawShortName(std::string_view eleven);

// The 8.3 alias Windows would give a long name, numbered: blanks and
// leading dots dropped, upper case, characters that 8.3 names cannot hold
// (and any beyond ASCII) as "_", the name part cut so that "~N" fits in 8,
// the extension from the last dot cut to 3. "My Letters.doc", 1 ->
// "MYLETT~1.DOC". Callers keep the numbers unique within a directory.
std::string ShortAlias(std::u16string_view longName, int number);

// The checksum that every slot of a group carries: the rotate-right-and-add
// sum over the 11 bytes of the short name.
uint8_t ShortNameChecksum(const ShortName& name);

// UCS-2 from UTF-8 (characters beyond the 16-bit range become U+FFFD) and
// from bytes taken one by one (ASCII, or code page bytes as their values).
std::u16string Utf8ToUcs2(std::string_view utf8);
std::u16string BytesToUcs2(std::string_view bytes);
std::string Ucs2ToUtf8(std::u16string_view text);

struct ShortEntryFields {
  uint8_t attributes = attr::kArchive;
  uint16_t firstCluster = 0;
  uint32_t fileSize = 0;
  uint16_t writeTime = kKitTime;
  uint16_t writeDate = kKitDate;
  uint16_t creationTime = kKitTime;
  uint16_t creationDate = kKitDate;
  uint16_t accessDate = kKitDate;
  uint8_t caseFlags = 0;
  uint8_t creationTimeFine = 0;
};

Entry MakeShortEntry(const ShortName& name, const ShortEntryFields& fields = {});

// The slots of a long name in directory order: the slot with the highest
// number (carrying 40h) first, slot 1 last. A name of 0 characters gives no
// slot; more than 63 slots' worth is cut to 63 slots.
std::vector<Entry> MakeLfnSlots(std::u16string_view name, uint8_t checksum);

// Slots with the checksum of `shortEntry`, then the short entry itself: one
// intact long-name group.
std::vector<Entry> MakeGroup(std::u16string_view longName, const Entry& shortEntry);

// One slot built by hand: any sequence byte, 13 characters (shorter input is
// filled with 0000h then FFFFh), any checksum.
Entry MakeSlot(uint8_t sequence, std::u16string_view chars, uint8_t checksum);

// The volume label entry of the root directory.
Entry MakeVolumeLabel(std::string_view label);

}  // namespace nk::kit
