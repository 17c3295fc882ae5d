// SPDX-License-Identifier: GPL-3.0-or-later
#include "entries/long_name_rules.h"

#include <array>

#include "support/fat_layout.h"

namespace nk {
namespace {

constexpr uint32_t kMaxSlots = 20;
constexpr uint32_t kMaxCharacters = 255;
constexpr uint16_t kFill = 0xFFFF;

// What a character below 128 is to a long name: the 0 that ends it, one it
// may not hold (the other controls and \ / : * ? " < > |), or an ordinary
// one. Every character from 128 up is ordinary.
constexpr uint8_t kOrdinary = 0;
constexpr uint8_t kEnd = 1;
constexpr uint8_t kRefused = 2;
constexpr std::array<uint8_t, 128> kKindBelow128 = [] {
  std::array<uint8_t, 128> kind{};
  for (uint32_t c = 1; c < 0x20; ++c) kind[c] = kRefused;
  for (const char c : {'\\', '/', ':', '*', '?', '"', '<', '>', '|'}) kind[static_cast<uint8_t>(c)] = kRefused;
  kind[0] = kEnd;
  return kind;
}();

uint8_t KindOf(uint16_t c) { return c < kKindBelow128.size() ? kKindBelow128[c] : kOrdinary; }

// True when every character place after the name's 0 holds the fill: from
// place `i` of the group's entry `k` on, and every place of the entries
// before it (the later slots of the name).
bool FilledFrom(const uint8_t* groupStart, uint32_t k, uint32_t i) {
  for (const uint8_t* slot = groupStart + k * kEntryBytes; i < kSlotChars; ++i)
    if (loadLe16(slot + kSlotCharOffsets[i]) != kFill) return false;
  while (k-- > 0) {
    const uint8_t* later = groupStart + k * kEntryBytes;
    for (const uint32_t offset : kSlotCharOffsets)
      if (loadLe16(later + offset) != kFill) return false;
  }
  return true;
}

}  // namespace

bool IsValidLongName(const uint8_t* groupStart, uint32_t slots) {
  if (slots == 0 || slots > kMaxSlots) return false;
  uint32_t length = 0;
  // Slot 1, the start of the name, is the last entry of the group. The
  // name's characters run up to a 0 or the group's end; every place after
  // the 0 holds the fill.
  uint32_t k = slots;
  while (k-- > 0) {
    const uint8_t* slot = groupStart + k * kEntryBytes;
    uint32_t i = 0;
    uint8_t kind = kOrdinary;
    while (i < kSlotChars && (kind = KindOf(loadLe16(slot + kSlotCharOffsets[i]))) == kOrdinary) ++i;
    length += i;
    if (kind == kRefused) return false;
    if (kind == kEnd) {
      if (!FilledFrom(groupStart, k, i + 1)) return false;
      break;
    }
  }
  if (length == 0 || length > kMaxCharacters) return false;
  // The first two characters lie in slot 1.
  const uint8_t* slotOne = groupStart + (slots - 1) * kEntryBytes;
  const uint16_t first = loadLe16(slotOne + kSlotCharOffsets[0]);
  const uint16_t second = loadLe16(slotOne + kSlotCharOffsets[1]);
  if (first == '.' && (length == 1 || (length == 2 && second == '.'))) return false;
  return true;
}

}  // namespace nk
