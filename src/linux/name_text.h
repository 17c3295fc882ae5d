// SPDX-License-Identifier: GPL-3.0-or-later
// Names and dates of directory entries as a Linux user reads them: long
// names from the UCS-2 characters of their slots, 8.3 names decoded from
// the code page of the DOS that wrote them, dates and times in ISO 8601, and the conversions between
// characters and the text a terminal, a JSON line or a command line holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/run_reporter.h"
#include "host/charset/code_page.h"
#include "host/charset/utf8_text.h"

namespace nk::cli {

// The long name of a group: the UCS-2 characters of its slots, highest slot
// last in the name, up to the first 0000h, at most 255 characters, from the
// slots that lie inside the image. A surrogate pair is one character; an
// unpaired surrogate is U+FFFD.
std::u32string LongNameChars(const GroupAt& group);

// The 8.3 name of a short entry as NAME.EXT (or NAME), decoded from the
// code page its DOS wrote it in; a first byte 05h stands for E5h (and, in a
// double-byte code page, begins the character E5h leads). The lower-case
// flags of Windows NT and Linux (byte 12: bit 3 the name, bit 4 the
// extension) show those parts in lower case, as mtools and the vfat driver
// show them; double-byte characters have no case.
std::u32string ShortNameChars(const uint8_t* shortEntry, const host::CodePage& codePage);

// The characters of one component of an 8.3 path as the walks carry it
// (raw bytes, a first byte 05h standing for E5h).
std::u32string ShortComponentChars(const std::string& component, const host::CodePage& codePage);

// The components of an 8.3 path ("\DIR\SUB\"), split by character: a
// trail byte 5Ch of a double-byte character separates nothing.
std::vector<std::string> ShortPathComponents(const std::string& shortPath, const host::CodePage& codePage);

// Text for the terminal: UTF-8 when `utf8`; else the locale's character set
// through `charset`, transliterated where it lacks a character (ASCII with
// transliteration when none is given). Control characters (C0, DEL, C1) are
// written \xNN so that no name moves the cursor or breaks a line.
std::string ForTerminal(const std::u32string& text, bool utf8, const host::LocaleText* charset = nullptr);

// Text for JSON and for comparisons: plain UTF-8.
std::string Utf8Of(const std::u32string& text);

// UTF-8 (a command-line argument) to characters; a byte that is no part of
// a valid sequence is U+FFFD.
std::u32string CharsOfUtf8(const std::string& text);

// The case-insensitive form of a name, as Windows matches long and 8.3
// names: every character upper-cased.
std::u32string FoldedName(const std::u32string& name);

// The write date and time of a short entry: "1996-03-07 14:35" for the
// terminal, "1996-03-07T14:35:10" for JSON.
std::string IsoMinute(const uint8_t* shortEntry);
std::string IsoSecond(const uint8_t* shortEntry);

// 21040 as "21,040".
std::string Grouped(int64_t number);

// The columns that text as ForTerminal gives it takes on a terminal: in a
// UTF-8 locale the width of each character (wcwidth; two for a wide one,
// one for what it cannot tell), else one a byte.
size_t DisplayWidth(const std::string& shown, bool utf8);

}  // namespace nk::cli
