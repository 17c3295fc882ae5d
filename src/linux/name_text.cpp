// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/name_text.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "support/le.h"
#include "support/unicode_rules.h"

namespace nk::linux_front_end {

namespace {

constexpr size_t kMostLongChars = 255;
constexpr char32_t kReplacement = 0xFFFD;

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A character becomes one to four bytes, the lead byte carrying the top bits and each later byte
// six more. U+20AC, for example, takes the three-byte branch: 2 gives E2, 02 gives 82, 2C gives
// AC.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The UCS-2 units of one slot, in name order.
void AppendSlotUnits(const uint8_t* slot, std::u16string& units) {
  for (uint16_t unit : CharactersOfSlot(slot)) units += static_cast<char16_t>(unit);
}

// Surrogates are joined here because the slots hold 16-bit units. D83D DE00 becomes 10000h + (3Dh
// << 10) + 200h = 1F600h. The test on i + 1 keeps a lead surrogate at the very end from reading
// past the string; it falls through to the replacement character.
std::u32string CharsOfUnits(const std::u16string& units) {
  std::u32string chars;
  chars.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      chars += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      chars += kReplacement;
    } else {
      chars += static_cast<char32_t>(u);
    }
  }
  return chars;
}

// DOS packed date: bits 15-9 year - 1980, 8-5 month, 4-0 day; packed time:
// bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2.
std::string IsoOf(const uint8_t* shortEntry, const char* format, bool seconds) {
  // The fields are printed as stored, without a range check, so a date of zero reads 1980-00-00.
  // Date 2067h and time 7465h give 1996, 3, 7 and 14, 35, 10. Even the largest field values fit
  // the buffer.
  const ConstDirEntry entry(shortEntry);
  const uint16_t date = entry.writeDate();
  const uint16_t time = entry.writeTime();
  char text[32];
  // The flag has to agree with the format: one with seconds consumes six values, the other five.
  if (seconds)
    std::snprintf(text, sizeof text, format, 1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11,
                  (time >> 5) & 0x3F, 2 * (time & 0x1F));
  else
    std::snprintf(text, sizeof text, format, 1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11,
                  (time >> 5) & 0x3F);
  return text;
}

}  // namespace

std::u32string LongNameChars(const GroupAt& group) {
  const DirImage& image = group.image;
  // The slot number comes from the entry itself, so it is capped by the entries left in the image.
  // With 10 entries, a group starting at index 8 and a slot number of 5, two slots are read.
  const uint32_t index = static_cast<uint32_t>(group.start - image.buffer) / kEntryBytes;
  const uint32_t inside = index < image.count ? image.count - index : 0;
  const uint32_t slots = std::min<uint32_t>(SlotNumber(group.start), inside);
  std::u16string units;
  units.reserve(size_t{slots} * kSlotChars);
  // The highest slot, the end of the name, comes first in the directory.
  for (uint32_t i = slots; i > 0; --i) AppendSlotUnits(group.start + (i - 1) * kEntryBytes, units);
  // What follows the terminator is filler and must go before decoding. The cap below counts 16-bit
  // units, so a surrogate pair cut in half by it ends as U+FFFD.
  const size_t terminator = units.find(u'\0');
  if (terminator != std::u16string::npos) units.resize(terminator);
  if (units.size() > kMostLongChars) units.resize(kMostLongChars);
  return CharsOfUnits(units);
}

namespace {

// Blank-padded bytes without their padding.
std::string Unpadded(const uint8_t* bytes, size_t count) {
  while (count > 0 && bytes[count - 1] == ' ') --count;
  // Blanks inside the name stay, and a field of nothing but blanks gives an empty string.
  return std::string(bytes, bytes + count);
}

// One part of an 8.3 name as characters, in lower case when `small`.
std::u32string PartChars(const std::string& bytes, bool small, const host::CodePage& codePage) {
  std::u32string chars;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = codePage.CharacterLength(bytes, i);
    const std::u32string c = codePage.Decode(std::string_view(bytes).substr(i, length));
    // A byte's case may change only when it is a whole character by itself, hence the test on the
    // length next to the flag.
    for (char32_t one : c) chars += small && length == 1 ? codePage.SmallOf(one) : one;
    i += length;
  }
  return chars;
}

}  // namespace

std::u32string ShortNameChars(const uint8_t* shortEntry, const host::CodePage& codePage) {
  std::string name = Unpadded(shortEntry + kNameOffset, kNameBytes);
  const std::string extension = Unpadded(shortEntry + kExtensionOffset, kExtensionBytes);
  // E5h in first place marks a deleted entry, so a live name stores 05h instead. The byte is put
  // back before decoding, since in a double-byte code page it decides how long the first character
  // is.
  if (!name.empty() && static_cast<uint8_t>(name[0]) == kDeletedStandIn) name[0] = static_cast<char>(kDeletedMark);
  const uint8_t caseFlags = shortEntry[kCaseFlagsOffset];
  std::u32string chars = PartChars(name, (caseFlags & kLowerNameFlag) != 0, codePage);
  if (!extension.empty()) chars += U"." + PartChars(extension, (caseFlags & kLowerExtensionFlag) != 0, codePage);
  return chars;
}

std::u32string ShortComponentChars(const std::string& component, const host::CodePage& codePage) {
  std::string bytes = component;
  // The change is made on a copy, so the caller's component keeps its stored form.
  if (!bytes.empty() && static_cast<uint8_t>(bytes[0]) == kDeletedStandIn) bytes[0] = static_cast<char>(kDeletedMark);
  return codePage.Decode(bytes);
}

std::vector<std::string> ShortPathComponents(const std::string& shortPath, const host::CodePage& codePage) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i < shortPath.size();) {
    const size_t length = codePage.CharacterLength(shortPath, i);
    if (length == 1 && shortPath[i] == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.append(shortPath, i, length);
    }
    i += length;
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string ForTerminal(const std::u32string& text, bool utf8, const host::LocaleText* charset) {
  std::string out;
  std::u32string run;  // characters beyond ASCII, for the locale's set
  // Must run before anything is appended directly to the output, and once after the loop;
  // otherwise the held characters would come out late or be lost.
  const auto flush = [&] {
    if (run.empty()) return;
    if (charset != nullptr) {
      out += charset->Encode(run);
    } else {
      out += host::LocaleText("ASCII").Encode(run);
    }
    run.clear();
  };
  for (char32_t c : text) {
    if (IsControl(c)) {
      flush();
      // Control characters end at 9Fh, so two hex digits always suffice and the text fits.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
      out += escape;
    } else if (c < 0x80 || utf8) {
      flush();
      AppendUtf8(c, out);
    } else {
      run += c;
    }
  }
  flush();
  return out;
}

std::string Utf8Of(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) AppendUtf8(c, out);
  return out;
}

std::u32string CharsOfUtf8(const std::string& text) {
  std::u32string chars;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot begin a
    // sequence.
    const int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    char32_t c = more == 0 ? b : more == 1 ? (b & 0x1F) : more == 2 ? (b & 0x0F) : (b & 0x07);
    bool valid = more >= 0;
    for (int k = 1; valid && k <= more; ++k) {
      if (i + static_cast<size_t>(k) >= text.size()) {
        valid = false;
        break;
      }
      const auto next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      chars += kReplacement;
      // Just one byte is skipped, so the byte that broke the sequence is read afresh: E2 41 gives
      // U+FFFD and then A.
      ++i;
      continue;
    }
    chars += c;
    i += static_cast<size_t>(more) + 1;
  }
  return chars;
}

std::u32string FoldedName(const std::u32string& name) {
  std::u32string folded;
  bool unicodeRules = false;
  for (char32_t c : name) {
    if (c >= 'a' && c <= 'z') {
      folded += static_cast<char32_t>(c - 'a' + 'A');
    } else if (c < 0x80) {
      folded += c;
    } else {
      // towupper follows the process's current locale, so the rules are set before its first use,
      // and once per call. Pure ASCII names never need them.
      if (!unicodeRules) {
        FollowUnicodeRules();
        unicodeRules = true;
      }
      folded += static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
    }
  }
  return folded;
}

std::string IsoMinute(const uint8_t* shortEntry) { return IsoOf(shortEntry, "%04d-%02d-%02d %02d:%02d", false); }

std::string IsoSecond(const uint8_t* shortEntry) {
  return IsoOf(shortEntry, "%04d-%02d-%02dT%02d:%02d:%02d", true);
}

std::string Grouped(int64_t number) {
  const std::string digits = std::to_string(number < 0 ? -number : number);
  std::string text;
  if (number < 0) text += '-';
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: in 21040 at i = 2, with three
    // left. The test i > 0 keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

size_t DisplayWidth(const std::string& shown, bool utf8) {
  if (!utf8) return shown.size();
  size_t width = 0;
  bool unicodeRules = false;
  for (const char32_t c : CharsOfUtf8(shown)) {
    if (c >= 0x80 && !unicodeRules) {
      FollowUnicodeRules();
      unicodeRules = true;
    }
    const int columns = ::wcwidth(static_cast<wchar_t>(c));
    // A width of zero, as for a combining mark, is kept; only the negative answer counts as one
    // column.
    width += columns < 0 ? 1 : static_cast<size_t>(columns);
  }
  return width;
}

}  // namespace nk::linux_front_end
