// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/text_format.h"

#include <algorithm>

#include "support/case_table.h"

namespace nk {

namespace {

bool IsDelimiter(char c, const std::string& delimiters) {
  // A path's one backslash is the common set.
  if (delimiters.size() == 1) return c == delimiters[0];
  return delimiters.find(c) != std::string::npos;
}

// Characters of code 20h or below: blanks, tabs and the other control
// characters. Code page 437 letters above 7Fh are no blanks, so the byte is
// compared unsigned.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string HexWord(uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kDigits[value & 0x0F];
    value = static_cast<uint16_t>(value >> 4);
  }
  return text;
}

std::string HexAddress(uint32_t value) {
  return HexWord(static_cast<uint16_t>(value >> 16)) + ":" + HexWord(static_cast<uint16_t>(value));
}

std::string LongToText(int32_t value) { return std::to_string(value); }

std::string PadRight(const std::string& s, size_t width) {
  if (s.size() >= width) return s;
  return CutTo255(s + std::string(width - s.size(), ' '));
}

std::string TrimBlanks(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && IsBlank(s[end - 1])) --end;
  size_t start = 0;
  while (start < end && IsBlank(s[start])) ++start;
  return s.substr(start, end - start);
}

namespace {

// The end of the word that starts at s[i]: a double-byte character is
// taken whole, so its trail byte never ends a word.
size_t WordEnd(const std::string& s, size_t i, const std::string& delimiters) {
  while (i < s.size() && !IsDelimiter(s[i], delimiters)) i += CharacterBytes(s, i);
  return std::min(i, s.size());
}

}  // namespace

int WordCount(const std::string& s, const std::string& delimiters) {
  int count = 0;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelimiter(s[i], delimiters)) ++i;
    if (i == s.size()) break;
    ++count;
    i = WordEnd(s, i, delimiters);
  }
  return count;
}

std::string ExtractWord(int n, const std::string& s, const std::string& delimiters) {
  int count = 0;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelimiter(s[i], delimiters)) ++i;
    if (i == s.size()) break;
    const size_t start = i;
    i = WordEnd(s, i, delimiters);
    if (++count == n) return s.substr(start, i - start);
  }
  return std::string();
}

std::vector<std::string> Words(const std::string& s, const std::string& delimiters) {
  std::vector<std::string> words;
  words.reserve(8);  // the levels of most paths
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelimiter(s[i], delimiters)) ++i;
    if (i == s.size()) break;
    const size_t start = i;
    i = WordEnd(s, i, delimiters);
    words.push_back(s.substr(start, i - start));
  }
  return words;
}

bool HasExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && FindBackslash(name, dot) == std::string::npos;
}

std::string DefaultExtension(const std::string& name, const std::string& extension) {
  if (HasExtension(name)) return name;
  if (name.empty()) return std::string();
  return CutTo255(name + "." + extension.substr(0, 4));
}

std::string CutTo255(std::string s) {
  if (s.size() > kMaxStringLength) s.resize(kMaxStringLength);
  return s;
}

std::string ChooseByCount(int32_t count, const std::string& singular, const std::string& plural) {
  return count == 1 ? singular : plural;
}

}  // namespace nk
