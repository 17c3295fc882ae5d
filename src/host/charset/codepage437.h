// SPDX-License-Identifier: GPL-3.0-or-later
// The charset room: the character set of the program's text and its
// conversions (codepage437).
//
// Code page 437, the character set of the program's text: short names in the
// disk's own bytes, long names as the low bytes of their characters, all the
// program's messages. The host console and the host folder drives convert
// between it and UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace nk::host {

// The Unicode character that a code page 437 byte shows. Bytes below 80h are
// ASCII and stand for themselves, control characters included (the console
// shows text through Cp437ScreenCharacter below).
char32_t Cp437ToUnicode(uint8_t byte);

// The Unicode character that a DOS screen shows for a code page 437 byte
// written to the console. The console acts on a bell, a backspace, a tab and
// the line ends; every other control byte, and 7Fh, shows its picture (1Bh
// the arrow left), so that bytes from a disk or a backup file can never make
// up a control sequence of the terminal.
char32_t Cp437ScreenCharacter(uint8_t byte);

// The code page 437 byte of a Unicode character, or '?' when it has none.
uint8_t UnicodeToCp437(char32_t character);

// Code page 437 text as UTF-8.
std::string Cp437ToUtf8(const std::string& text);
// Code page 437 text as a DOS screen shows it (Cp437ScreenCharacter), in
// UTF-8.
std::string Cp437ScreenToUtf8(const std::string& text);

// UTF-8 text as code page 437: a character without a code page 437 form, and
// every byte of a malformed sequence, becomes '?'. `lossless` (when given)
// tells whether every character found its own form.
std::string Utf8ToCp437(const std::string& text, bool* lossless = nullptr);

// The upper case of a code page 437 byte as DOS maps it for the United
// States: a to z, and from 80h to A5h the letters with a capital form in the
// code page to it, the other accented small letters to their plain capital.
uint8_t UpCase437(uint8_t byte);
std::string UpCase437(const std::string& text);

}  // namespace nk::host
