// SPDX-License-Identifier: GPL-3.0-or-later
#include "entries/entry_names.h"

#include <algorithm>
#include <cstring>

#include "entries/dir_entry.h"
#include "support/program_values.h"
#include "support/text_format.h"

namespace nk {

namespace {

constexpr size_t kMaxText = 255;

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string CutAtBlank(std::string s) {
  const size_t blank = s.find(' ');
  if (blank != std::string::npos) s.resize(blank);
  return s;
}

bool ExtensionBlank(const uint8_t* entry) {
  return std::memcmp(entry + kExtensionOffset, "   ", kExtensionBytes) == 0;
}

std::string LongName(const DirImage& image, const uint8_t* start) {
  // A damaged directory or record may claim more slots than follow the
  // start inside the image; the name is built only from those that do.
  const uint32_t index = static_cast<uint32_t>(start - image.buffer) / kEntryBytes;
  const uint32_t inside = index < image.count ? image.count - index : 0;
  const uint32_t slots = std::min<uint32_t>(SlotNumber(start), inside);
  std::string text;
  const uint8_t* slot = start;
  for (uint32_t i = 0; i < slots; ++i, slot += kEntryBytes) {
    // The program's text keeps the low byte of each character.
    std::string piece;
    for (uint16_t character : CharactersOfSlot(slot)) piece += static_cast<char>(character & 0xFF);
    // The highest slot, the end of the name, comes first; what would run
    // past 255 characters is the end of the name and is dropped.
    text = piece + text;
    if (text.size() > kMaxText) text.resize(kMaxText);
  }
  const size_t terminator = text.find('\0');
  if (terminator != std::string::npos) text.resize(terminator);
  return text;
}

}  // namespace

std::string SlotText(const uint8_t* characters, uint32_t count) {
  std::string text(count, '\0');
  for (uint32_t i = 0; i < count; ++i) text[i] = static_cast<char>(characters[2 * i]);
  return text;
}

std::string EntryName(const DirImage& image, const uint8_t* entry) {
  if (IsSlot(entry) && (entry[0] & kLastSlotFlag) != 0) return LongName(image, entry);
  if (IsVolumeLabel(entry)) return TrimBlanks(Bytes(entry, kShortNameBytes));
  std::string text = CutAtBlank(Bytes(entry + kNameOffset, kNameBytes));
  if (!ExtensionBlank(entry)) text = CutAtBlank(text + "." + Bytes(entry + kExtensionOffset, kExtensionBytes));
  return text;
}

std::string StoredShortName(const uint8_t* entry, char separator) {
  return Bytes(entry + kNameOffset, kNameBytes) + separator +
         Bytes(entry + kExtensionOffset, kExtensionBytes);
}

bool SameShortName(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, kShortNameBytes) == 0;
}

void MarkDeleted(uint8_t* first, uint8_t* last) {
  if (first > last) first = last;
  for (uint8_t* entry = first; entry <= last; entry += kEntryBytes) entry[0] = kDeletedMark;
}

void AppendToCurrentPath(const uint8_t* entry) {
  std::string& path = Program().currentPath;
  path += CutAtBlank(Bytes(entry + kNameOffset, kNameBytes));
  if (!ExtensionBlank(entry)) {
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about
    // "." + string when it optimises hard, as a release build does.
    path += '.';
    path += CutAtBlank(Bytes(entry + kExtensionOffset, kExtensionBytes));
  }
  path += '\\';
  if (path.size() > kMaxText) path.resize(kMaxText);
}

}  // namespace nk
