// SPDX-License-Identifier: GPL-3.0-or-later
// Upper-casing of DOS text. Letters a to z become A to Z; the characters 80h
// to A5h go through the case table, which holds the code page 437 capitals
// until InitCaseTable takes DOS's own country case map.
#pragma once

#include <cstdint>
#include <string>

namespace nk {

// The built-in upper case of a character from 80h to A5h (code page 437).
uint8_t BuiltInUpperCase(uint8_t character);

// Start-up step: fills the case table with the built-in values, then with
// those of DOS's country case-map routine when DOS offers one.
void InitCaseTable();
char UpCaseChar(char c);
std::string UpCaseString(const std::string& s);

}  // namespace nk
