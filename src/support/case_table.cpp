// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/case_table.h"

#include <array>

#include "support/program_values.h"

namespace nk {

namespace {

constexpr uint8_t kFirstMapped = 0x80;
constexpr uint8_t kLastMapped = 0xA5;

// Code page 437, 80h to A5h: a small letter with a capital in the code page
// maps to it, the other accented small letters to their plain capital, every
// other character to itself.
constexpr std::array<uint8_t, 38> kBuiltIn = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80,  // 80h..87h
    0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,  // 88h..8Fh
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55,  // 90h..97h
    0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,  // 98h..9Fh
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5,              // A0h..A5h
};

// Offset of the case-map routine's far address in the country information.
constexpr size_t kCaseMapOffset = 0x12;

}  // namespace

uint8_t BuiltInUpperCase(uint8_t character) {
  if (character < kFirstMapped || character > kLastMapped) return character;
  return kBuiltIn[character - kFirstMapped];
}

void InitCaseTable() {
  std::array<uint8_t, 38>& table = Program().caseTable;
  table = kBuiltIn;
  Program().leadBytes.fill(false);
  if (Dos().Version().major <= 2) return;
  Dos().DbcsLeadBytes(Program().leadBytes);
  std::array<uint8_t, 34> country{};
  uint16_t error = 0;
  if (!Dos().CountryInfo(country, error)) return;
  const bool routine = country[kCaseMapOffset] != 0 || country[kCaseMapOffset + 1] != 0 ||
                       country[kCaseMapOffset + 2] != 0 || country[kCaseMapOffset + 3] != 0;
  if (!routine) return;
  for (unsigned c = kFirstMapped; c <= kLastMapped; ++c)
    table[c - kFirstMapped] = Dos().CaseMap(static_cast<uint8_t>(c));
}

char UpCaseChar(char c) {
  const auto byte = static_cast<uint8_t>(c);
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - ('a' - 'A'));
  if (byte < kFirstMapped || byte > kLastMapped) return c;
  // A table entry of 0 has not been filled yet (the program values were set
  // back and InitCaseTable has not run since): no character of 80h..A5h has
  // the capital 0, so the built-in capital stands in rather than a zero byte
  // appearing in the middle of a name.
  const uint8_t mapped = Program().caseTable[byte - kFirstMapped];
  return static_cast<char>(mapped != 0 ? mapped : BuiltInUpperCase(byte));
}

size_t CharacterBytes(const std::string& s, size_t at) {
  return Program().leadBytes[static_cast<uint8_t>(s[at])] && at + 1 < s.size() ? 2 : 1;
}

size_t FindBackslash(const std::string& s, size_t from) {
  // Characters are counted from the start: only there is it known which
  // bytes are lead bytes.
  for (size_t i = 0; i < s.size(); i += CharacterBytes(s, i))
    if (i >= from && s[i] == '\\' && CharacterBytes(s, i) == 1) return i;
  return std::string::npos;
}

bool EndsWithBackslash(const std::string& s) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < s.size(); i += CharacterBytes(s, i)) last = i;
  return last != std::string::npos && s[last] == '\\' && last + 1 == s.size();
}

std::string UpCaseString(const std::string& s) {
  std::string result = s;
  // A double-byte character has no case; its trail byte may look like a
  // small letter.
  for (size_t i = 0; i < result.size();) {
    const size_t bytes = CharacterBytes(result, i);
    if (bytes == 1) result[i] = UpCaseChar(result[i]);
    i += bytes;
  }
  return result;
}

}  // namespace nk
