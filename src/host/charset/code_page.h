// SPDX-License-Identifier: GPL-3.0-or-later
// The charset room: the character set of the program's text and its
// conversions (code_page, utf8_text).
//
// The DOS code page of the program's text: 8.3 names in the bytes the DOS
// that wrote them used, long names as the low bytes of their characters,
// the program's messages. Every conversion goes through the C library's
// iconv; the upper case of the code page is derived from its characters,
// except that code page 437 keeps the program's own table byte for byte.
//
// What iconv tells of the code page's bytes is learnt the first time a
// question needs it: a run whose names and text are all ASCII opens no
// converter. In every DOS code page the bytes below 80h are characters of
// one byte, their upper case is A to Z for a to z, and whether the page has
// lead bytes at all is known by its number; those answers need no iconv.
//
// Double-byte code pages (932, 936, 949, 950) hold characters of two bytes,
// a lead byte and a trail byte; the trail byte may be any byte from 40h up,
// 5Ch (the backslash) among them, so DOS text is taken apart by character,
// never inside one.
#pragma once

#include <iconv.h>
#include <locale.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/charset/utf8_text.h"

namespace nk::host {

// The code page of a run when neither --codepage nor NAMEKEEP_CODEPAGE says
// otherwise.
constexpr int kDefaultCodePage = 437;

// The DOS code pages that can be chosen: "437, 737, 775, ...".
std::string KnownCodePages();

// Reads a code page number as typed (--codepage N, NAMEKEEP_CODEPAGE). False
// with `problem` (one line, naming `source`) for a number that is no DOS code
// page the C library knows.
bool ParseCodePage(const std::string& text, const std::string& source, int& number, std::string& problem);

// The code page of a run: the one given (--codepage), else the one the
// environment names (NAMEKEEP_CODEPAGE, `environment` null when unset),
// else 437. False with `problem` for an environment value that is no code
// page.
bool ChooseCodePage(const std::optional<int>& given, const char* environment, int& number, std::string& problem);

class CodePage {
 public:
  // The code page `number`; null with `problem` when the C library cannot
  // convert it (its converters are opened here, to find out).
  static std::unique_ptr<CodePage> Open(int number, std::string& problem);
  // The code page `number`, one of the known ones, without trying its
  // converters: they are opened when a character first needs them. Where
  // the C library cannot convert it then, every byte from 80h up is a
  // character the code page does not define.
  static std::unique_ptr<CodePage> OpenWhenNeeded(int number);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  int number() const { return number_; }
  bool doubleByte() const { return doubleByte_; }
  bool IsLeadByte(uint8_t byte) const { return doubleByte_ && byte >= 0x80 && Learnt().lead[byte]; }

  // The bytes of the character that starts at text[at]: 2 for a lead byte
  // with a byte after it, else 1.
  size_t CharacterLength(std::string_view text, size_t at) const;

  // The characters of DOS text; a byte or a pair the code page does not
  // define is U+FFFD. Control bytes stand for themselves.
  std::u32string Decode(std::string_view text) const;
  std::string ToUtf8(std::string_view text) const;

  // DOS text of characters: a character without a form in the code page is
  // '?'. `lossless` (when given) tells whether every character found its own
  // form.
  std::string Encode(const std::u32string& chars, bool* lossless = nullptr) const;
  // The same from UTF-8; every byte of a malformed sequence is '?'.
  std::string FromUtf8(std::string_view utf8, bool* lossless = nullptr) const;

  // UTF-8, the host's text, to and from characters.
  const Utf8Text& utf8() const { return utf8_; }

  // The character a DOS screen shows for a single byte written to the
  // console: a bell, a backspace, a tab and the line ends act; every other
  // control byte, and 7Fh, shows its picture (1Bh the arrow left), so that
  // bytes from a disk or a backup file can never make up a control sequence
  // of the terminal. A lead byte alone is U+FFFD.
  char32_t ScreenCharacter(uint8_t byte) const;
  // The character of a lead byte and its trail byte; U+FFFD when the pair
  // is none.
  char32_t PairCharacter(uint8_t lead, uint8_t trail) const;

  // The upper case of a one-byte character: a to z become A to Z; code page
  // 437 maps 80h to A5h as the program's own table does; every other code
  // page maps a small letter to its capital where the code page has one.
  // Lead bytes and everything else stay.
  uint8_t UpperByte(uint8_t byte) const;
  // DOS text upper-cased character by character; double-byte characters
  // stay as they are.
  std::string Upper(std::string_view text) const;

  // The Unicode capital of a character, by rules that do not hang on the
  // user's locale (a Turkish one would give i a dotted capital).
  char32_t CapitalOf(char32_t c) const;
  // The small letter of a character, by the same rules.
  char32_t SmallOf(char32_t c) const;

 private:
  // What the converters tell of each byte.
  struct Bytes {
    std::array<char32_t, 256> single{};  // the character of each one-byte character
    std::bitset<256> defined;            // bytes that are a character alone
    std::bitset<256> lead;               // bytes that begin a two-byte character
    std::array<uint8_t, 256> upper{};
  };

  CodePage(int number, iconv_t toUnicode, iconv_t fromUnicode);
  // The converters, opened on first need (kNoConverter where they cannot
  // be).
  void OpenConverters() const;
  const Bytes& Learnt() const;
  // True when the bytes below 80h are the ASCII characters of their value.
  bool AsciiBelow80h() const;
  void LearnSingleBytes(Bytes& bytes) const;
  void DeriveUpperCase(Bytes& bytes) const;
  locale_t Unicode() const;
  // One character's bytes through iconv to UTF-32; false when they are none.
  bool Convert(const uint8_t* bytes, size_t count, char32_t& c) const;
  bool EncodeOne(char32_t c, std::string& out) const;

  int number_;
  bool doubleByte_;
  // The run is one thread: what is learnt late is kept here, in the const
  // object that asked.
  mutable bool opened_ = false;
  mutable iconv_t toUnicode_;
  mutable iconv_t fromUnicode_;
  mutable std::unique_ptr<Bytes> bytes_;
  Utf8Text utf8_;
  mutable bool unicodeOpened_ = false;
  mutable locale_t unicode_ = nullptr;  // C.UTF-8; null where the system lacks it
};

// The code page of a run, chosen as ChooseCodePage chooses it. One that was
// named (--codepage, NAMEKEEP_CODEPAGE) has its converters tried at once:
// null with `problem` when the C library cannot convert it, or when the
// environment names no code page. The default one's converters are opened
// when a name first needs them.
std::unique_ptr<CodePage> OpenRunCodePage(const std::optional<int>& given, const char* environment,
                                          std::string& problem);

// Code page 437, for the parts of the machine that are built before the
// run's own code page is known (they take it later); null when the C library
// cannot convert it.
std::shared_ptr<const CodePage> OpenCodePage437();

}  // namespace nk::host
