// SPDX-License-Identifier: GPL-3.0-or-later
#include "entries/long_name_rules.h"

#include "support/fat_layout.h"

namespace nk {
namespace {

constexpr uint32_t kMaxSlots = 20;
constexpr uint32_t kMaxCharacters = 255;
constexpr uint16_t kFill = 0xFFFF;

bool RefusedCharacter(uint16_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsValidLongName(const uint8_t* groupStart, uint32_t slots) {
  if (slots == 0 || slots > kMaxSlots) return false;
  uint32_t length = 0;
  bool ended = false;
  uint16_t first = 0;
  uint16_t second = 0;
  // Slot 1, the start of the name, is the last entry of the group.
  for (uint32_t k = slots; k-- > 0;) {
    for (uint16_t c : CharactersOfSlot(groupStart + k * kEntryBytes)) {
      if (ended) {
        if (c != kFill) return false;
        continue;
      }
      if (c == 0) {
        ended = true;
        continue;
      }
      if (RefusedCharacter(c)) return false;
      if (length == 0) first = c;
      if (length == 1) second = c;
      ++length;
    }
  }
  if (length == 0 || length > kMaxCharacters) return false;
  if (first == '.' && (length == 1 || (length == 2 && second == '.'))) return false;
  return true;
}

}  // namespace nk
