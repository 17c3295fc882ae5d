// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/charset/utf8_text.h"

#include <cerrno>

namespace nk::host {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// The value iconv_open returns on failure. It also marks a converter not opened yet, so one
// comparison covers both cases.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// One character's UTF-32LE bytes.
void Units(char32_t c, char (&in)[4]) {
  // Lowest byte first whatever the host's own order, to match the "UTF-32LE" the converters are
  // opened with: U+20AC gives AC 20 00 00.
  in[0] = static_cast<char>(c & 0xFF);
  in[1] = static_cast<char>((c >> 8) & 0xFF);
  in[2] = static_cast<char>((c >> 16) & 0xFF);
  in[3] = static_cast<char>((c >> 24) & 0xFF);
}

// Converts one character through `converter` onto `out`; false when the
// character has no form there (or the converter is none).
bool ConvertOne(iconv_t converter, char32_t c, std::string& out) {
  if (converter == kNoConverter) return false;
  ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char in[4];
  Units(c, in);
  char bytes[32];
  char* inAt = in;
  char* outAt = bytes;
  size_t inLeft = sizeof in;
  size_t outLeft = sizeof bytes;
  // The result goes to a local buffer first, so a failure here or in the flush leaves `out` as it
  // was and the caller can append a substitute.
  if (::iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1)) return false;
  // A call without input writes what a stateful character set needs to return to its initial
  // state, so each character's bytes stand on their own.
  if (::iconv(converter, nullptr, nullptr, &outAt, &outLeft) == static_cast<size_t>(-1)) return false;
  out.append(bytes, sizeof bytes - outLeft);
  return true;
}

}  // namespace

Utf8Text::Utf8Text() : toUtf8_(kNoConverter), fromUtf8_(kNoConverter) {}

iconv_t Utf8Text::ToUtf8() const {
  if (!toOpened_) {
    // Set before the attempt, so a failed open is not tried again for each character.
    toOpened_ = true;
    toUtf8_ = ::iconv_open("UTF-8", "UTF-32LE");
  }
  return toUtf8_;
}

iconv_t Utf8Text::FromUtf8() const {
  if (!fromOpened_) {
    fromOpened_ = true;
    fromUtf8_ = ::iconv_open("UTF-32LE", "UTF-8");
  }
  return fromUtf8_;
}

Utf8Text::~Utf8Text() {
  // kNoConverter is no descriptor and must not reach iconv_close.
  if (toUtf8_ != kNoConverter) ::iconv_close(toUtf8_);
  if (fromUtf8_ != kNoConverter) ::iconv_close(fromUtf8_);
}

std::string Utf8Text::Encode(const std::u32string& chars) const {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    // ASCII is copied directly, so text of ASCII alone opens no converter.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (!ConvertOne(ToUtf8(), c, out)) {
      ConvertOne(ToUtf8(), kReplacement, out);
    }
  }
  return out;
}

std::u32string Utf8Text::Decode(std::string_view utf8, bool* wellFormed) const {
  std::u32string chars;
  chars.reserve(utf8.size());
  bool clean = true;
  size_t i = 0;
  // ASCII stands for itself; a run of other bytes goes through iconv, which
  // stops at a malformed byte: that byte becomes U+FFFD and the run goes on
  // after it.
  while (i < utf8.size()) {
    const auto byte = static_cast<uint8_t>(utf8[i]);
    if (byte < 0x80) {
      chars += static_cast<char32_t>(byte);
      ++i;
      continue;
    }
    // Bytes of a multi-byte UTF-8 sequence are all 80h or above, so ending the run at an ASCII
    // byte cannot split a well-formed one.
    size_t end = i;
    while (end < utf8.size() && static_cast<uint8_t>(utf8[end]) >= 0x80) ++end;
    const iconv_t fromUtf8 = FromUtf8();
    std::string in(utf8.substr(i, end - i));
    // A character takes at least one byte of input and four of output, so the conversion cannot
    // stop for lack of room.
    std::string out(4 * in.size() + 4, '\0');
    char* inAt = in.data();
    char* outAt = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    // Starts as a failure, so that without a converter each byte of the run becomes U+FFFD through
    // the same path as a malformed one.
    size_t done = static_cast<size_t>(-1);
    if (fromUtf8 != kNoConverter) {
      ::iconv(fromUtf8, nullptr, nullptr, nullptr, nullptr);
      done = ::iconv(fromUtf8, &inAt, &inLeft, &outAt, &outLeft);
    }
    // What was converted before a malformed byte is kept: C3 A9 FF yields U+00E9 first, then
    // U+FFFD for the FF.
    const size_t produced = (out.size() - outLeft) / 4;
    for (size_t k = 0; k < produced; ++k) {
      const auto* u = reinterpret_cast<const uint8_t*>(out.data() + 4 * k);
      chars += static_cast<char32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24));
    }
    const size_t used = in.size() - inLeft;
    i += used;
    if (done == static_cast<size_t>(-1) || inLeft != 0) {
      chars += kReplacement;
      clean = false;
      // Guarantees progress: when the first byte of the run is the bad one, `used` is 0 and the
      // loop would otherwise never end.
      ++i;
    }
  }
  if (wellFormed != nullptr) *wellFormed = clean;
  return chars;
}

LocaleText::LocaleText(const std::string& charset) : charset_(charset), converter_(kNoConverter) {}

LocaleText::~LocaleText() {
  if (converter_ != kNoConverter) ::iconv_close(converter_);
  if (rules_ != nullptr) ::freelocale(rules_);
}

std::string LocaleText::Encode(const std::u32string& chars) const {
  std::string out;
  out.reserve(chars.size());
  size_t ascii = 0;
  while (ascii < chars.size() && chars[ascii] < 0x80) out += static_cast<char>(chars[ascii++]);
  // Text that is ASCII throughout returns before any converter or locale is opened.
  if (ascii == chars.size()) return out;
  if (!opened_) {
    opened_ = true;
    // With //TRANSLIT iconv may put a similar character for one the character set lacks; the '?'
    // below is for those it still refuses.
    converter_ = ::iconv_open((charset_ + "//TRANSLIT").c_str(), "UTF-32LE");
    rules_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  }
  // iconv transliterates by the tables of the thread's locale.
  const locale_t before = rules_ != nullptr ? ::uselocale(rules_) : nullptr;
  for (char32_t c : std::u32string_view(chars).substr(ascii)) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (!ConvertOne(converter_, c, out)) {
      out += '?';
    }
  }
  // uselocale changed the whole thread's locale, so the earlier one is put back before returning;
  // `before` is null only when no switch took effect.
  if (before != nullptr) ::uselocale(before);
  return out;
}

}  // namespace nk::host
