// SPDX-License-Identifier: GPL-3.0-or-later
// Whether an 8.3 name could stand for a long name: the name itself when it
// is a valid 8.3 name, or an alias of it as Windows 95 and mtools make them.
// The rescue attaches a long name found in a directory to a file of that
// directory only when the two agree, so that a checksum that matches by
// chance (one name in 256) never attaches a wrong name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nk {

// The disk's byte for a character in the code page in use, or -1 when the
// code page has none. The front end knows the code page.
using CodePageByte = std::function<int(char16_t)>;

// True when the 11 name and extension bytes `shortName` agree with the long
// name: the long name upper-cased character by character in the code page
// (ß stays ß), blanks and every period but the last left out, a character
// that the code page cannot hold or that 8.3 names do not allow taken as
// "_", its unaccented letter or nothing, cut to 8 and 3 characters, gives
// the 8.3 name; the name part may end in "~N" (and digits before the "~",
// as mtools numbers its aliases) in place of its last characters.
bool LongNameAgrees(const std::u16string& longName, const uint8_t* shortName, const CodePageByte& codePage);

// The 11-byte names an 8.3 tool could have given the long name's file: the
// name itself upper-cased when it fits, and the aliases with the tails ~1 to
// ~9. Used to tell a rename by an 8.3 tool from a loss.
std::vector<std::string> LikelyAliases(const std::u16string& longName, const CodePageByte& codePage);

}  // namespace nk
