// SPDX-License-Identifier: GPL-3.0-or-later
// Upper-casing of DOS text. Letters a to z become A to Z; the characters 80h
// to A5h go through the case table, which holds the code page 437 capitals
// until InitCaseTable takes DOS's own country case map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nk {

// The built-in upper case of a character from 80h to A5h (code page 437).
uint8_t BuiltInUpperCase(uint8_t character);

// Start-up step: fills the case table with the built-in values, then with
// those of DOS's country case-map routine when DOS offers one; takes DOS's
// table of double-byte lead bytes.
void InitCaseTable();
char UpCaseChar(char c);
// Every character upper-cased; a double-byte character stays as it is.
std::string UpCaseString(const std::string& s);
// The bytes of the character at s[at]: 2 for a lead byte of DOS's code page
// with a byte after it, else 1.
size_t CharacterBytes(const std::string& s, size_t at);
// True when the last character of s is a backslash (not the trail byte 5Ch
// of a double-byte character).
bool EndsWithBackslash(const std::string& s);
// The position of the first backslash character from `from` on, or npos.
size_t FindBackslash(const std::string& s, size_t from = 0);

}  // namespace nk
