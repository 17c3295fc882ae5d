// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/charset/codepage437.h"

#include <array>

namespace nk::host {

namespace {

// The characters of 80h to FFh.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The pictures of the control bytes 00h to 1Fh on a DOS screen; 00h shows
// as a blank.
constexpr std::array<char16_t, 32> kControlPictures = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// Kept apart from kControlPictures because that table ends at 1Fh, while 7Fh lies among the
// printable ASCII bytes.
constexpr char16_t kDeletePicture = 0x2302;

// Upper case of 80h to A5h.
constexpr std::array<uint8_t, 38> kUpperHigh = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49,
    0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99,
    0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5,
};

// Writes one, two or three bytes, the first carrying the high bits and the others six bits each:
// U+2190 becomes E2 86 90. The caller must pass a character below 10000h, as there is no four-byte
// branch; the tables here hold 16-bit values, so their characters fit.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; advances i. A malformed sequence
// (bad lead byte, missing continuation, overlong form, surrogate) yields no
// character and advances by one byte.
bool DecodeUtf8(const std::string& text, size_t& i, char32_t& c) {
  const auto lead = static_cast<uint8_t>(text[i]);
  size_t length = 0;
  char32_t value = 0;
  // The smallest character that needs this length; a smaller value means the sequence was
  // overlong.
  char32_t least = 0;
  if (lead < 0x80) {
    c = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    ++i;
    return false;
  }
  // Tested before the loop reads text[i + k], so a sequence cut off by the end of the text is
  // never read past it.
  if (i + length > text.size()) {
    ++i;
    return false;
  }
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      // Steps over the lead byte alone, so the byte that broke the sequence is looked at afresh:
      // after E2 41, the 41h still comes out as A.
      ++i;
      return false;
    }
    // Six bits join at each step: E2 86 90 starts at 2, becomes 86h, then 2190h.
    value = (value << 6) | (next & 0x3F);
  }
  // C0 80 has the right shape but gives 0, below its least of 80h, and is refused here.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += length;
  c = value;
  return true;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) { return byte < 0x80 ? byte : kHighHalf[byte - 0x80]; }

char32_t Cp437ScreenCharacter(uint8_t byte) {
  switch (byte) {
    case '\a':
    case '\b':
    case '\t':
    case '\n':
    case '\r':
      return byte;
    case 0x7F:
      return kDeletePicture;
    default:
      // The five bytes handled above have entries in kControlPictures too, but those are not
      // reached from here.
      return byte < 0x20 ? kControlPictures[byte] : Cp437ToUnicode(byte);
  }
}

// Searches only kHighHalf, not the control pictures: U+2190, which the screen shows for 1Bh, comes
// back as '?'. Text made by Cp437ScreenToUtf8 therefore does not convert back to its bytes.
uint8_t UnicodeToCp437(char32_t character) {
  if (character < 0x80) return static_cast<uint8_t>(character);
  for (size_t k = 0; k < kHighHalf.size(); ++k)
    if (kHighHalf[k] == character) return static_cast<uint8_t>(0x80 + k);
  return '?';
}

std::string Cp437ToUtf8(const std::string& text) {
  std::string out;
  // A lower bound only: a byte from 80h up takes two or three bytes in UTF-8, and the string grows
  // as needed.
  out.reserve(text.size());
  for (char ch : text) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(ch)));
  return out;
}

std::string Cp437ScreenToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) AppendUtf8(out, Cp437ScreenCharacter(static_cast<uint8_t>(ch)));
  return out;
}

std::string Utf8ToCp437(const std::string& text, bool* lossless) {
  std::string out;
  out.reserve(text.size());
  bool exact = true;
  size_t i = 0;
  while (i < text.size()) {
    // Set to 0 on each turn, since DecodeUtf8 leaves it alone on failure; the test below relies on
    // that to tell a malformed byte from a real question mark.
    char32_t c = 0;
    uint8_t byte = '?';
    if (DecodeUtf8(text, i, c)) byte = UnicodeToCp437(c);
    // A '?' counts as a loss unless the text itself held one, so "a?" is exact and empty text is
    // too.
    if (byte == '?' && c != U'?') exact = false;
    out += static_cast<char>(byte);
  }
  if (lossless != nullptr) *lossless = exact;
  return out;
}

uint8_t UpCase437(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return static_cast<uint8_t>(byte - 0x20);
  // The table's 38 entries end at A5h, so the upper bound guards the index. 82h takes entry 2 and
  // becomes 45h, a plain E, while A4h takes entry 36 and becomes A5h.
  if (byte >= 0x80 && byte <= 0xA5) return kUpperHigh[byte - 0x80];
  return byte;
}

// Works byte by byte, which is enough because each character here is one byte; the length never
// changes.
std::string UpCase437(const std::string& text) {
  std::string out = text;
  for (char& ch : out) ch = static_cast<char>(UpCase437(static_cast<uint8_t>(ch)));
  return out;
}

}  // namespace nk::host
