// SPDX-License-Identifier: GPL-3.0-or-later
// Small text routines whose exact output the messages, the listing and the
// path walks depend on: numbers in hexadecimal and decimal, padding and
// trimming, splitting a path into words and the default extension of a file
// name. Strings hold DOS text in DOS's code page (437 unless it reports
// another); characters are compared as unsigned bytes, and the words of a
// path are found by character in a double-byte code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nk {

// The most characters a length-counted string of the program holds.
constexpr size_t kMaxStringLength = 255;

// Four upper-case hexadecimal digits, most significant first: 8006h "8006".
std::string HexWord(uint16_t value);
// HexWord of the high half, ":", HexWord of the low half: "0040:0100".
std::string HexAddress(uint32_t value);
// Decimal digits, "-" in front when negative, no padding.
std::string LongToText(int32_t value);
// The string followed by blanks up to the width; unchanged when not shorter.
std::string PadRight(const std::string& s, size_t width);
// Without its trailing and then its leading characters of code 20h or below.
std::string TrimBlanks(const std::string& s);
// A word is a maximal run of characters not in the delimiter set.
int WordCount(const std::string& s, const std::string& delimiters);
// Word number n (from 1), or the empty string when there are fewer words.
std::string ExtractWord(int n, const std::string& s, const std::string& delimiters);
// Every word in order, as ExtractWord gives them from 1 to WordCount.
std::vector<std::string> Words(const std::string& s, const std::string& delimiters);
// True when the name has a "." that no backslash follows.
bool HasExtension(const std::string& name);
// The name unchanged when it has an extension; empty for an empty name;
// otherwise name + "." + the extension (cut to 4 characters).
std::string DefaultExtension(const std::string& name, const std::string& extension);
// The string cut to its first 255 characters.
std::string CutTo255(std::string s);
// The singular text for a count of exactly 1, the plural text otherwise.
std::string ChooseByCount(int32_t count, const std::string& singular, const std::string& plural);

}  // namespace nk
