// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/charset/code_page.h"

#include <wctype.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "support/case_table.h"

namespace nk::host {

namespace {

// The DOS (OEM) code pages the C library converts. The number names the
// iconv converter "CP<number>".
constexpr int kKnownCodePages[] = {437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863,
                                   864, 865, 866, 869, 874, 932, 936, 949, 950};
// The ones of them whose characters may take two bytes.
constexpr int kDoubleBytePages[] = {932, 936, 949, 950};

// Stands for bytes that have no character. PairCharacter() also returns it as its failure sign,
// and Decode() relies on that to choose its step.
constexpr char32_t kReplacement = 0xFFFD;
// iconv_open() reports failure as -1 cast to its handle type, not as null, so handles are compared
// with this value throughout.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The pictures a DOS screen shows for the control bytes 00h to 1Fh (00h
// shows as a blank) and for 7Fh: the glyphs of the display's character
// generator, the same under every code page.
constexpr char32_t kControlPictures[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t kDeletePicture = 0x2302;

bool Known(int number) {
  for (int known : kKnownCodePages)
    if (known == number) return true;
  return false;
}

bool DoubleBytePage(int number) {
  for (int page : kDoubleBytePages)
    if (page == number) return true;
  return false;
}

std::string ConverterName(int number) { return "CP" + std::to_string(number); }

}  // namespace

std::string KnownCodePages() {
  std::string text;
  for (int number : kKnownCodePages) {
    if (!text.empty()) text += ", ";
    text += std::to_string(number);
  }
  return text;
}

// On failure `number` keeps its old value and `problem` names `source`, so the message tells where
// the bad text came from.
bool ParseCodePage(const std::string& text, const std::string& source, int& number, std::string& problem) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  // from_chars() stops at the first character that is no digit, so the p != end test is what
  // refuses "850x". Blanks in front are refused too, while "0850" still reads as 850.
  if (text.empty() || ec != std::errc() || p != end || !Known(value)) {
    problem = source + " needs one of the DOS code pages " + KnownCodePages() + ", not '" + text + "'";
    return false;
  }
  number = value;
  return true;
}

// The given number wins over the environment, and the environment over the default. A given number
// is taken over unchecked here; Open() does the refusing. An empty variable counts as one not set.
bool ChooseCodePage(const std::optional<int>& given, const char* environment, int& number, std::string& problem) {
  if (given) {
    number = *given;
    return true;
  }
  if (environment != nullptr && *environment != '\0')
    return ParseCodePage(environment, "NAMEKEEP_CODEPAGE", number, problem);
  number = kDefaultCodePage;
  return true;
}

// Opens both directions at once, so a page the system cannot convert is reported now and not at
// the first character. The number is tested only after the opening, which is why the failure
// branch closes whichever handle was obtained.
std::unique_ptr<CodePage> CodePage::Open(int number, std::string& problem) {
  const std::string name = ConverterName(number);
  iconv_t toUnicode = ::iconv_open("UTF-32LE", name.c_str());
  iconv_t fromUnicode = ::iconv_open(name.c_str(), "UTF-32LE");
  if (!Known(number) || toUnicode == kNoConverter || fromUnicode == kNoConverter) {
    if (toUnicode != kNoConverter) ::iconv_close(toUnicode);
    if (fromUnicode != kNoConverter) ::iconv_close(fromUnicode);
    problem = "code page " + std::to_string(number) + " cannot be converted on this system";
    return nullptr;
  }
  return std::unique_ptr<CodePage>(new CodePage(number, toUnicode, fromUnicode));
}

// Opens nothing yet and so cannot report a missing converter. Null means an unlisted number, and
// no problem text goes with it.
std::unique_ptr<CodePage> CodePage::OpenWhenNeeded(int number) {
  if (!Known(number)) return nullptr;
  return std::unique_ptr<CodePage>(new CodePage(number, kNoConverter, kNoConverter));
}

// Takes ownership of both handles. Passing kNoConverter leaves opened_ false, which lets
// OpenConverters() try later.
CodePage::CodePage(int number, iconv_t toUnicode, iconv_t fromUnicode)
    : number_(number),
      doubleByte_(DoubleBytePage(number)),
      opened_(toUnicode != kNoConverter),
      toUnicode_(toUnicode),
      fromUnicode_(fromUnicode) {}

CodePage::~CodePage() {
  if (toUnicode_ != kNoConverter) ::iconv_close(toUnicode_);
  if (fromUnicode_ != kNoConverter) ::iconv_close(fromUnicode_);
  if (unicode_ != nullptr) ::freelocale(unicode_);
}

// Const because lookups call it on first need. opened_ is set before the attempt, so a failed
// opening is not tried again for each character; the handles then stay kNoConverter, which the
// callers test for.
void CodePage::OpenConverters() const {
  if (opened_) return;
  opened_ = true;
  const std::string name = ConverterName(number_);
  toUnicode_ = ::iconv_open("UTF-32LE", name.c_str());
  fromUnicode_ = ::iconv_open(name.c_str(), "UTF-32LE");
}

// Builds the byte tables once and keeps them, so the returned reference stays good for the
// object's life. The two steps below must not call Learnt() themselves: bytes_ is still null while
// they run, and the call would recurse without end.
const CodePage::Bytes& CodePage::Learnt() const {
  if (bytes_) return *bytes_;
  auto bytes = std::make_unique<Bytes>();
  OpenConverters();
  // Has to come before DeriveUpperCase(), which reads the characters and defined marks filled in
  // here.
  LearnSingleBytes(*bytes);
  DeriveUpperCase(*bytes);
  bytes_ = std::move(bytes);
  return *bytes_;
}

// Null is a possible answer and is remembered like any other, so newlocale() is asked only once.
// SmallOf() and CapitalOf() then fall back on the process's current locale.
locale_t CodePage::Unicode() const {
  if (!unicodeOpened_) {
    unicodeOpened_ = true;
    unicode_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  }
  return unicode_;
}

std::unique_ptr<CodePage> OpenRunCodePage(const std::optional<int>& given, const char* environment,
                                          std::string& problem) {
  int number = kDefaultCodePage;
  if (!ChooseCodePage(given, environment, number, problem)) return nullptr;
  // A page that somebody named must work at once or be reported, while the default may wait for
  // its first use. The test for an empty variable has to match the one in ChooseCodePage().
  const bool named = given || (environment != nullptr && *environment != '\0');
  return named ? CodePage::Open(number, problem) : CodePage::OpenWhenNeeded(number);
}

std::shared_ptr<const CodePage> OpenCodePage437() { return CodePage::OpenWhenNeeded(437); }

// ASCII is handled by arithmetic, so no locale can alter it: 'A' (41h) plus 20h is 'a' (61h).
char32_t CodePage::SmallOf(char32_t c) const {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  const auto wide = static_cast<wint_t>(c);
  const locale_t unicode = Unicode();
  return static_cast<char32_t>(unicode != nullptr ? ::towlower_l(wide, unicode) : ::towlower(wide));
}

char32_t CodePage::CapitalOf(char32_t c) const {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
  const auto wide = static_cast<wint_t>(c);
  const locale_t unicode = Unicode();
  return static_cast<char32_t>(unicode != nullptr ? ::towupper_l(wide, unicode) : ::towupper(wide));
}

// Converts one character of one or two bytes; a larger `count` would overrun `in`. `c` is written
// only on success.
bool CodePage::Convert(const uint8_t* bytes, size_t count, char32_t& c) const {
  if (toUnicode_ == kNoConverter) return false;
  ::iconv(toUnicode_, nullptr, nullptr, nullptr, nullptr);
  char in[2] = {};
  std::memcpy(in, bytes, count);
  // Room for four UTF-32 characters, so that a sequence giving more than one shows up in the
  // length test below.
  char out[16];
  char* inAt = in;
  char* outAt = out;
  size_t inLeft = count;
  size_t outLeft = sizeof out;
  const size_t done = ::iconv(toUnicode_, &inAt, &inLeft, &outAt, &outLeft);
  // Success means all input used and exactly one character of 4 bytes out. The name UTF-32LE keeps
  // iconv from putting a byte order mark in front, which would make it 8.
  if (done == static_cast<size_t>(-1) || inLeft != 0 || sizeof out - outLeft != 4) return false;
  uint8_t unit[4];
  std::memcpy(unit, out, 4);
  // Put together from the low byte up, as the converter writes it, whatever the host's own byte
  // order.
  c = static_cast<char32_t>(unit[0] | (unit[1] << 8) | (unit[2] << 16) | (unit[3] << 24));
  return true;
}

// Each byte alone: a character, a lead byte (iconv waits for more input),
// or nothing the code page defines.
void CodePage::LearnSingleBytes(Bytes& learnt) const {
  // The marks exclude each other: a byte that converts alone is defined and never reaches the
  // lead-byte test.
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    char32_t c = 0;
    if (Convert(&byte, 1, c)) {
      learnt.single[b] = c;
      learnt.defined[b] = true;
      continue;
    }
    // Without a converter the bytes below 80h stand for themselves.
    if (toUnicode_ == kNoConverter) {
      if (b < 0x80) {
        learnt.single[b] = b;
        learnt.defined[b] = true;
      }
      continue;
    }
    ::iconv(toUnicode_, nullptr, nullptr, nullptr, nullptr);
    // Asks again because Convert() tells only that it failed, not why. EINVAL means an incomplete
    // sequence, so a lead byte; another error leaves the byte with neither mark.
    char in[1] = {static_cast<char>(byte)};
    char out[16];
    char* inAt = in;
    char* outAt = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    if (::iconv(toUnicode_, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1) && errno == EINVAL)
      learnt.lead[b] = true;
  }
}

// The capital of each one-byte small letter, where the code page holds it:
// the character, its Unicode upper case, and back through iconv.
void CodePage::DeriveUpperCase(Bytes& learnt) const {
  // Starts with each byte as its own capital, so whatever finds no better answer below stays
  // unchanged.
  for (unsigned b = 0; b < 256; ++b) learnt.upper[b] = static_cast<uint8_t>(b);
  for (unsigned b = 'a'; b <= 'z'; ++b) learnt.upper[b] = static_cast<uint8_t>(b - ('a' - 'A'));
  if (number_ == 437) {
    // The same table that UpperByte() uses directly for this page, so both ways agree.
    for (unsigned b = 0x80; b < 0x100; ++b) learnt.upper[b] = BuiltInUpperCase(static_cast<uint8_t>(b));
    return;
  }
  for (unsigned b = 0x80; b < 0x100; ++b) {
    if (!learnt.defined[b]) continue;
    const char32_t capital = CapitalOf(learnt.single[b]);
    std::string bytes;
    // The capital must exist in the page and take one byte, as it replaces the letter in place. In
    // page 850, 82h (é) becomes 90h (É), but 98h (ÿ) stays, since the page has no capital for it.
    if (capital != learnt.single[b] && EncodeOne(capital, bytes) && bytes.size() == 1)
      learnt.upper[b] = static_cast<uint8_t>(bytes[0]);
  }
}

// Code page 437, the IBM PC's own, holds ASCII in its lower half, control
// bytes included, as its converter tells too: its names and the program's
// messages need no converter while they are ASCII. The other code pages are
// asked, since some differ there (864 has a percent sign of its own).
bool CodePage::AsciiBelow80h() const { return number_ == 437; }

// ASCII and page 437 are answered without Learnt(), so they never cause a converter to be opened.
uint8_t CodePage::UpperByte(uint8_t byte) const {
  if (byte < 0x80) return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - ('a' - 'A')) : byte;
  if (number_ == 437) return BuiltInUpperCase(byte);
  return Learnt().upper[byte];
}

// Encodes one character as one or more bytes. The reset before the conversion drops any shift
// state left by an earlier call, failed ones included. `out` is untouched when iconv fails.
bool CodePage::EncodeOne(char32_t c, std::string& out) const {
  OpenConverters();
  if (fromUnicode_ == kNoConverter) return false;
  ::iconv(fromUnicode_, nullptr, nullptr, nullptr, nullptr);
  // Lowest byte first, to match the UTF-32LE that the converter was opened with.
  char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF), static_cast<char>((c >> 16) & 0xFF),
                static_cast<char>((c >> 24) & 0xFF)};
  char bytes[8];
  char* inAt = in;
  char* outAt = bytes;
  size_t inLeft = sizeof in;
  size_t outLeft = sizeof bytes;
  if (::iconv(fromUnicode_, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1)) return false;
  // A stateful converter may owe a closing sequence.
  if (::iconv(fromUnicode_, nullptr, nullptr, &outAt, &outLeft) == static_cast<size_t>(-1)) return false;
  out.assign(bytes, sizeof bytes - outLeft);
  return !out.empty();
}

// A lead byte that ends the text counts as one byte, so callers may read text[at + 1] whenever the
// answer is 2.
size_t CodePage::CharacterLength(std::string_view text, size_t at) const {
  return IsLeadByte(static_cast<uint8_t>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

char32_t CodePage::PairCharacter(uint8_t lead, uint8_t trail) const {
  const uint8_t pair[2] = {lead, trail};
  char32_t c = 0;
  return IsLeadByte(lead) && Convert(pair, 2, c) ? c : kReplacement;
}

// Never fails: what cannot be decoded becomes U+FFFD. Each round moves on by at least one byte, so
// the loop ends on any input.
std::u32string CodePage::Decode(std::string_view text) const {
  std::u32string chars;
  chars.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    // Keeps plain ASCII text in page 437 from building the tables and opening the converters.
    if (byte < 0x80 && AsciiBelow80h()) {
      chars += static_cast<char32_t>(byte);
      ++i;
      continue;
    }
    const Bytes& learnt = Learnt();
    if (CharacterLength(text, i) == 2) {
      const char32_t c = PairCharacter(byte, static_cast<uint8_t>(text[i + 1]));
      // A pair the code page lacks gives up its first byte only: the second
      // may begin a character of its own.
      chars += c;
      i += c == kReplacement ? 1 : 2;
      continue;
    }
    // A lead byte left alone at the text's end is not marked defined, so it gives U+FFFD as well.
    chars += learnt.defined[byte] ? learnt.single[byte] : kReplacement;
    ++i;
  }
  return chars;
}

std::string CodePage::ToUtf8(std::string_view text) const { return utf8_.Encode(Decode(text)); }

// Each character that the page lacks becomes one '?', and `lossless` then turns false. It may be
// null when the caller does not ask.
std::string CodePage::Encode(const std::u32string& chars, bool* lossless) const {
  std::string out;
  out.reserve(chars.size());
  bool exact = true;
  for (char32_t c : chars) {
    std::string bytes;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (EncodeOne(c, bytes)) {
      out += bytes;
    } else {
      out += '?';
      exact = false;
    }
  }
  if (lossless != nullptr) *lossless = exact;
  return out;
}

// Lossless only when the UTF-8 was well formed and every character found its place in the page. A
// genuine U+FFFD in the input counts as a loss too.
std::string CodePage::FromUtf8(std::string_view utf8, bool* lossless) const {
  bool wellFormed = true;
  const std::u32string chars = utf8_.Decode(utf8, &wellFormed);
  bool exact = true;
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    // A malformed byte came out as U+FFFD, which no code page holds.
    if (c == kReplacement) {
      out += '?';
      exact = false;
      continue;
    }
    bool one = true;
    // Encode() sets `one` afresh on each call, so the results are gathered in `exact`; passing
    // `exact` itself would let a later character hide an earlier loss.
    out += Encode(std::u32string(1, c), &one);
    exact = exact && one;
  }
  if (lossless != nullptr) *lossless = exact && wellFormed;
  return out;
}

char32_t CodePage::ScreenCharacter(uint8_t byte) const {
  // These five keep their control meaning and are returned as they are, although the picture table
  // has entries for them. The other bytes below 20h take their picture, so 01h gives U+263A.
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
      if (byte < 0x20) return kControlPictures[byte];
      if (byte < 0x80 && AsciiBelow80h()) return byte;
      return Learnt().defined[byte] ? Learnt().single[byte] : kReplacement;
  }
}

// Steps by whole characters, since the second byte of a pair may have the value of a small letter:
// in page 932 the 61h of 83h 61h is no 'a' and must stay. The length never changes.
std::string CodePage::Upper(std::string_view text) const {
  std::string out(text);
  for (size_t i = 0; i < out.size();) {
    const size_t length = CharacterLength(out, i);
    if (length == 1) out[i] = static_cast<char>(UpperByte(static_cast<uint8_t>(out[i])));
    i += length;
  }
  return out;
}

}  // namespace nk::host
