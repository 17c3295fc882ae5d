// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/rescue_alias.h"

#include <array>
#include <cstring>
#include <vector>

#include "support/case_table.h"
#include "support/fat_layout.h"

namespace nk {

namespace {

constexpr size_t kNameBytes83 = 8;
constexpr size_t kExtBytes = 3;

// The plain capital of the accented Latin-1 letters U+00C0 to U+00FF; '-'
// where a character has none.
constexpr char kUnaccented[] = "AAAAAA-CEEEEIIIIDNOOOOO-OUUUUY--AAAAAA-CEEEEIIIIDNOOOOO-OUUUUY-Y";

constexpr int kLeftOut = -1;
constexpr int kAnyHighByte = -2;

bool AllowedIn83(uint8_t byte) {
  if (byte >= 0x80) return true;
  if ((byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", byte) != nullptr && byte != 0;
}

// The bytes a character of a long name may become in an 8.3 name
// (kLeftOut: none, kAnyHighByte: any byte beyond ASCII); at most five.
struct CharChoices {
  std::array<int, 5> byte{};
  int count = 0;
  void Add(int b) { byte[count++] = b; }
};

CharChoices Choices(char16_t c, const CodePageByte& codePage) {
  CharChoices choices;
  if (c < 0x80) {
    const uint8_t upper = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (c > 0x20 && AllowedIn83(upper)) {
      choices.Add(upper);
    } else {
      choices.Add('_');
      choices.Add(kLeftOut);
    }
    return choices;
  }
  const int byte = codePage ? codePage(c) : -1;
  if (byte >= 0x80) choices.Add(static_cast<uint8_t>(UpCaseChar(static_cast<char>(byte))));
  // The disk may have been written under another code page (mtools takes
  // 850 by default): any byte beyond ASCII may stand for the character.
  choices.Add(kAnyHighByte);
  choices.Add('_');
  if (c >= 0xC0 && c <= 0xFF && kUnaccented[c - 0xC0] != '-') choices.Add(kUnaccented[c - 0xC0]);
  choices.Add(kLeftOut);
  return choices;
}

// The long name split as an 8.3 name is made from it: the characters before
// its last period and those after it, blanks and other periods left out.
void Split(const std::u16string& name, std::u16string& base, std::u16string& extension) {
  // Leading periods and blanks are dropped before the last period is looked
  // for: ".hidden settings" has no extension.
  size_t first = 0;
  while (first < name.size() && (name[first] == u'.' || name[first] == u' ')) ++first;
  size_t lastDot = name.rfind(u'.');
  if (lastDot != std::u16string::npos && lastDot < first) lastDot = std::u16string::npos;
  for (size_t i = first; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == u' ' || c == u'.') continue;
    (lastDot != std::u16string::npos && i > lastDot ? extension : base).push_back(c);
  }
}

// Whether the characters can become `target` (at most 8 bytes): exactly,
// or (when `cutAllowed`) as its first characters with the rest cut off.
// Bit j of `reach` says that the first j bytes of the target can be made
// from the characters so far.
bool CanBecome(const std::u16string& chars, const std::string& target, bool cutAllowed,
               const CodePageByte& codePage) {
  const uint32_t length = static_cast<uint32_t>(target.size());
  if (length > kNameBytes83) return false;
  const uint32_t full = 1u << length;
  uint32_t highBytes = 0;  // positions that hold a byte beyond ASCII
  for (uint32_t j = 0; j < length; ++j)
    if (static_cast<uint8_t>(target[j]) >= 0x80) highBytes |= 1u << j;
  uint32_t reach = 1;
  for (const char16_t c : chars) {
    const CharChoices choices = Choices(c, codePage);
    uint32_t next = 0;
    for (int k = 0; k < choices.count; ++k) {
      const int choice = choices.byte[k];
      if (choice == kLeftOut) {
        next |= reach;
        continue;
      }
      uint32_t matches = highBytes;
      if (choice != kAnyHighByte) {
        matches = 0;
        for (uint32_t j = 0; j < length; ++j)
          if (static_cast<uint8_t>(target[j]) == choice) matches |= 1u << j;
      }
      next |= (reach & matches) << 1;
      if (cutAllowed) next |= reach & full;
    }
    reach = next;
    if (reach == 0) return false;
  }
  return (reach & full) != 0;
}

std::string Trimmed(const uint8_t* bytes, size_t count) {
  std::string text(reinterpret_cast<const char*>(bytes), count);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool LongNameAgrees(const std::u16string& longName, const uint8_t* shortName, const CodePageByte& codePage) {
  std::u16string base;
  std::u16string extension;
  Split(longName, base, extension);
  std::string shortBase = Trimmed(shortName, kNameBytes83);
  const std::string shortExtension = Trimmed(shortName + kNameBytes83, kExtBytes);
  if (shortBase.empty() || base.empty()) return false;
  if (static_cast<uint8_t>(shortBase[0]) == kDeletedStandIn) shortBase[0] = static_cast<char>(kDeletedMark);
  if (!CanBecome(extension, shortExtension, shortExtension.size() == kExtBytes, codePage)) return false;
  if (CanBecome(base, shortBase, shortBase.size() == kNameBytes83, codePage)) return true;
  // A numbered alias: the first characters of the name, then "~" and digits
  // (mtools may put digits before the "~" too).
  const size_t tilde = shortBase.rfind('~');
  if (tilde == std::string::npos || tilde + 1 == shortBase.size()) return false;
  for (size_t i = tilde + 1; i < shortBase.size(); ++i)
    if (!IsDigit(shortBase[i])) return false;
  for (size_t end = tilde; end >= 1; --end) {
    if (CanBecome(base, shortBase.substr(0, end), true, codePage)) return true;
    if (!IsDigit(shortBase[end - 1])) break;
  }
  return false;
}

std::vector<std::string> LikelyAliases(const std::u16string& longName, const CodePageByte& codePage) {
  std::u16string baseChars;
  std::u16string extensionChars;
  Split(longName, baseChars, extensionChars);
  auto mapped = [&](const std::u16string& chars, bool& lossy) {
    std::string text;
    for (const char16_t c : chars) {
      const CharChoices choices = Choices(c, codePage);
      lossy = lossy || choices.count > 1;
      const int first = choices.byte[0] == kAnyHighByte ? '_' : choices.byte[0];
      if (first >= 0) text.push_back(static_cast<char>(first));
    }
    return text;
  };
  bool lossy = false;
  std::string base = mapped(baseChars, lossy);
  std::string extension = mapped(extensionChars, lossy).substr(0, kExtBytes);
  std::vector<std::string> aliases;
  if (base.empty()) return aliases;
  auto padded = [&](const std::string& b) {
    std::string name = b.substr(0, kNameBytes83);
    name.resize(kNameBytes83, ' ');
    std::string ext = extension;
    ext.resize(kExtBytes, ' ');
    return name + ext;
  };
  if (!lossy && base.size() <= kNameBytes83) aliases.push_back(padded(base));
  for (int n = 1; n <= 9; ++n) aliases.push_back(padded(base.substr(0, kNameBytes83 - 2) + "~" + std::to_string(n)));
  return aliases;
}

}  // namespace nk
