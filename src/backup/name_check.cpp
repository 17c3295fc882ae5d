// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/name_check.h"

#include <cwctype>
#include <set>

#include "backup/run_reporter.h"
#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "entries/lfn_walks.h"
#include "support/fat_layout.h"
#include "support/le.h"

namespace nk {
namespace {

// Decodes the long name held in a group of slots, and marks deleted in the saved image the groups
// whose name is refused or already in use. Both passes get their names from ReadValidLongName,
// which walks back from the short entry and stops at the first broken rule. The live image is only
// read.
constexpr uint8_t kMostSlots = 20;
constexpr size_t kMostCharacters = 255;
constexpr char16_t kEndMark = 0x0000;
constexpr char16_t kPadding = 0xFFFF;

bool RefusedCharacter(char16_t c) {
  if (c < 0x20) return true;
  for (char16_t refused : u"\\/:*?\"<>|")
    if (refused != 0 && c == refused) return true;
  return false;
}

// The name folded for a comparison without regard to case.
std::u16string Folded(const std::u16string& name) {
  std::u16string folded = name;
  // Folds one code unit at a time by the C locale, which decides what letters beyond ASCII compare
  // equal.
  for (char16_t& c : folded) c = static_cast<char16_t>(std::towupper(static_cast<wint_t>(c)));
  return folded;
}

}  // namespace

bool ReadValidLongName(const uint8_t* groupStart, const uint8_t* shortEntry, std::u16string& name) {
  name.clear();
  const uint8_t slots = SlotNumber(groupStart);
  if (slots == 0 || slots > kMostSlots) return false;
  // With 3 slots the short entry must start 3 * kEntryBytes past groupStart; this keeps the
  // backward reads below inside the group.
  if (shortEntry != groupStart + static_cast<size_t>(slots) * kEntryBytes) return false;
  // Carries over from slot to slot: once the name ends in slot 1, slot 2 may hold only NULs or
  // FFFFh. A name that fills its slots exactly has no end mark and leaves this false.
  bool ended = false;
  // Slot 1, the name's beginning, stands last before the short entry.
  for (uint8_t k = 1; k <= slots; ++k) {
    const uint8_t* slot = shortEntry - static_cast<size_t>(k) * kEntryBytes;
    const struct {
      uint32_t offset;
      uint32_t count;
    } parts[] = {{kChars1Offset, kChars1Count}, {kChars2Offset, kChars2Count}, {kChars3Offset, kChars3Count}};
    for (const auto& part : parts) {
      for (uint32_t i = 0; i < part.count; ++i) {
        const char16_t c = static_cast<char16_t>(loadLe16(slot + part.offset + 2 * i));
        if (ended) {
          // Something after the end: a NUL inside the name.
          if (c != kPadding && c != kEndMark) return false;
          continue;
        }
        if (c == kEndMark || c == kPadding) {
          ended = true;
          continue;
        }
        name.push_back(c);
      }
    }
  }
  // Twenty slots hold 260 characters, so the slot limit alone would let 256 to 260 through.
  if (name.empty() || name.size() > kMostCharacters) return false;
  if (name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (RefusedCharacter(c)) return false;
  return true;
}

void DropInvalidNames(DirImage& savedImage) {
  ForEachGroup(savedImage, [&](uint8_t* start, uint8_t* shortEntry) {
    std::u16string name;
    if (ReadValidLongName(start, shortEntry, name)) return;
    // Reported before the marking, while the entries still hold their saved bytes.
    Reporter().DamagedGroup({savedImage, start, shortEntry});
    MarkDeleted(start, shortEntry);
  });
}

void DropTakenNames(const DirImage& liveImage, DirImage& savedImage) {
  std::set<std::u16string> taken;
  ForEachGroup(liveImage, [&](uint8_t* start, uint8_t* shortEntry) {
    std::u16string name;
    if (ReadValidLongName(start, shortEntry, name)) taken.insert(Folded(name));
  });
  ForEachGroup(savedImage, [&](uint8_t* start, uint8_t* shortEntry) {
    std::u16string name;
    if (!ReadValidLongName(start, shortEntry, name)) return;
    // The insertion is test and record in one: the first saved group keeps the name, and a later
    // one differing only in case fails here.
    if (taken.insert(Folded(name)).second) return;
    Reporter().NameTaken({savedImage, start, shortEntry});
    MarkDeleted(start, shortEntry);
  });
}

}  // namespace nk
