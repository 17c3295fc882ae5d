// SPDX-License-Identifier: GPL-3.0-or-later
// The on-disk layouts of a FAT12/FAT16 volume with the Windows 95 long-name
// extension: the boot sector's parameter block, the 32-byte short directory
// entry and the 32-byte long-filename slot, each as the byte offsets of its
// fields, with the first-byte marks and attribute bits. Read and written
// through the little-endian accessors (le.h); the program and the host both
// take their offsets from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/le.h"

namespace nk {

// The boot sector: its first 62 bytes (the parameter block the volume
// keeps) and, beyond them, the fields only the host's probe reads.
namespace boot {
constexpr size_t kRecordBytes = 62;
constexpr size_t kJump = 0;                // 3 bytes, carried
constexpr size_t kOemName = 3;             // 8 bytes, carried
constexpr size_t kOemNameBytes = 8;
constexpr size_t kBytesPerSector = 11;     // word
constexpr size_t kSectorsPerCluster = 13;  // byte
constexpr size_t kReservedSectors = 14;    // word: sectors before the first FAT
constexpr size_t kFatCount = 16;           // byte
constexpr size_t kRootEntries = 17;        // word
constexpr size_t kTotalSectors16 = 19;     // word, 0 when kTotalSectors32 holds the count
constexpr size_t kMediaDescriptor = 21;    // byte
constexpr size_t kSectorsPerFat = 22;      // word, 0 on FAT32
constexpr size_t kSectorsPerTrack = 24;    // word, carried
constexpr size_t kHeadCount = 26;          // word, carried
constexpr size_t kHiddenSectors = 28;      // dword, carried
constexpr size_t kTotalSectors32 = 32;     // dword
constexpr size_t kSectorsPerFat32 = 36;    // dword, FAT32 only
// The rest of the FAT32 parameter block (all inside the 62 bytes kept).
constexpr size_t kExtFlags = 40;           // word: bit 7 set, only FAT copy (bits 0-3) is in use
constexpr size_t kFsVersion = 42;          // word, 0
constexpr size_t kRootCluster = 44;        // dword: the root directory's first cluster
constexpr size_t kFsInfoSector = 48;       // word: the FSInfo sector, 0 or FFFFh for none
constexpr size_t kBackupBootSector = 50;   // word: never written by the program
constexpr uint16_t kExtFlagsNoMirroring = 0x0080;
constexpr uint16_t kExtFlagsActiveFat = 0x000F;
constexpr size_t kSignature = 510;         // word 0xAA55
// The extended boot record of a FAT12/FAT16 boot sector: its signature byte
// (29h when the serial number and label that follow are there) and the
// volume's serial number.
constexpr size_t kExtendedSignature = 38;  // byte
constexpr uint8_t kExtendedSignatureMark = 0x29;
constexpr size_t kVolumeSerial = 39;       // dword
static_assert(kVolumeSerial + 4 <= kRecordBytes, "the serial number lies in the parameter block");
}  // namespace boot

// The FAT32 FSInfo sector: the free-cluster count and the next-free hint,
// valid only under its three signatures.
namespace fsinfo {
constexpr size_t kLeadSignature = 0;       // dword 41615252h
constexpr size_t kStructSignature = 484;   // dword 61417272h
constexpr size_t kFreeCount = 488;         // dword, FFFFFFFFh when unknown
constexpr size_t kNextFree = 492;          // dword, FFFFFFFFh when unknown
constexpr size_t kTrailSignature = 508;    // dword AA550000h
constexpr uint32_t kLeadValue = 0x41615252;
constexpr uint32_t kStructValue = 0x61417272;
constexpr uint32_t kTrailValue = 0xAA550000;
constexpr uint32_t kUnknown = 0xFFFFFFFF;
constexpr size_t kBytes = 512;
}  // namespace fsinfo

// Every directory entry, short or long-name slot, is this long.
constexpr int32_t kEntryBytes = 32;

// Short entry layout.
constexpr uint32_t kNameOffset = 0;
constexpr uint32_t kNameBytes = 8;
constexpr uint32_t kExtensionOffset = 8;
constexpr uint32_t kExtensionBytes = 3;
constexpr uint32_t kShortNameBytes = kNameBytes + kExtensionBytes;
constexpr uint32_t kAttributesOffset = 11;
constexpr uint32_t kCaseFlagsOffset = 12;
// Bits of the case-flags byte (Windows NT, Linux): the name, the extension
// stored in upper case stands for lower case.
constexpr uint8_t kLowerNameFlag = 0x08;
constexpr uint8_t kLowerExtensionFlag = 0x10;
constexpr uint32_t kCreationTimeFineOffset = 13;
constexpr uint32_t kCreationTimeOffset = 14;
constexpr uint32_t kCreationDateOffset = 16;
constexpr uint32_t kAccessDateOffset = 18;
constexpr uint32_t kReservedWordOffset = 20;
constexpr uint32_t kFirstClusterHighOffset = 20;  // FAT32: the first cluster's high word
constexpr uint32_t kWriteTimeOffset = 22;
constexpr uint32_t kWriteDateOffset = 24;
constexpr uint32_t kFirstClusterOffset = 26;
constexpr uint32_t kFileSizeOffset = 28;

// Long-filename slot layout; 13 UCS-2 characters in three runs.
constexpr uint32_t kSequenceOffset = 0;
constexpr uint32_t kChars1Offset = 1;
constexpr uint32_t kChars1Count = 5;
constexpr uint32_t kSlotAttributesOffset = 11;
constexpr uint32_t kSlotTypeOffset = 12;
constexpr uint32_t kChecksumOffset = 13;
constexpr uint32_t kChars2Offset = 14;
constexpr uint32_t kChars2Count = 6;
constexpr uint32_t kSlotClusterOffset = 26;
constexpr uint32_t kChars3Offset = 28;
constexpr uint32_t kChars3Count = 2;
constexpr uint32_t kSlotChars = kChars1Count + kChars2Count + kChars3Count;

static_assert(kFileSizeOffset + 4 == kEntryBytes, "the short entry is 32 bytes");
static_assert(kChars1Offset + 2 * kChars1Count == kSlotAttributesOffset, "the first run of a slot");
static_assert(kChars2Offset + 2 * kChars2Count == kSlotClusterOffset, "the second run of a slot");
static_assert(kChars3Offset + 2 * kChars3Count == kEntryBytes, "the long-name slot is 32 bytes");

// Where the 13 UCS-2 characters of a slot lie, in the order of the name.
constexpr std::array<uint32_t, kSlotChars> kSlotCharOffsets = {
    kChars1Offset,      kChars1Offset + 2,  kChars1Offset + 4, kChars1Offset + 6, kChars1Offset + 8,
    kChars2Offset,      kChars2Offset + 2,  kChars2Offset + 4, kChars2Offset + 6, kChars2Offset + 8,
    kChars2Offset + 10, kChars3Offset,      kChars3Offset + 2};

// The 13 UCS-2 characters of a long-name slot, in the order of the name:
// every front end and the host take a slot's characters from here.
using SlotCharacters = std::array<uint16_t, kSlotChars>;

inline SlotCharacters CharactersOfSlot(const uint8_t* slot) {
  SlotCharacters characters{};
  for (uint32_t i = 0; i < kSlotChars; ++i) characters[i] = loadLe16(slot + kSlotCharOffsets[i]);
  return characters;
}

// First-byte marks and attribute bits.
constexpr uint8_t kEndMarker = 0x00;
constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kDeletedStandIn = 0x05;  // a name whose first character is E5h starts with this
constexpr uint8_t kDotMark = 0x2E;
constexpr uint8_t kSlotAttributes = 0x0F;  // read-only, hidden, system, label together
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kLastSlotFlag = 0x40;
constexpr uint8_t kSlotNumberMask = 0x3F;

// The checksum that every slot of a long name carries: of the 11 bytes of
// its short entry's name and extension, which lie side by side from the
// entry's first byte.
inline uint8_t ShortNameChecksum(const uint8_t* shortEntry) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < kShortNameBytes; ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + shortEntry[kNameOffset + i]);
  return sum;
}

}  // namespace nk
