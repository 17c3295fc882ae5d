// SPDX-License-Identifier: GPL-3.0-or-later
// The code pages through iconv: 437 as the program has always shown it, the
// single-byte pages of Europe and the double-byte ones of East Asia, their
// upper case, and the screen pictures of control bytes.
#include "host/charset/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace nk::host {
namespace {

std::unique_ptr<CodePage> Page(int number) {
  std::string problem;
  std::unique_ptr<CodePage> page = CodePage::Open(number, problem);
  EXPECT_NE(page, nullptr) << problem;
  return page;
}

TEST(CodePage, KnownCharactersBothWays) {
  struct Case {
    int page;
    std::string bytes;
    std::u32string chars;
  };
  const Case cases[] = {
      {437, "A\t\x7F", U"A\t\x7F"},
      {437, "\x80\x81\x82\x84\x8E\x99\x9C\x9D\x9E\xA5", U"ÇüéäÄÖ£¥₧Ñ"},
      {437, "\xB3\xC9\xDB\xE1\xE3\xE6\xF8\xFE\xFF", U"│╔█ßπµ°■\u00A0"},
      {850, "\x82\x90\x9C\xBE\xD0\xE1", U"éÉ£¥ðß"},
      {852, "\xA5\xA4\x9F\xAC", U"ąĄčČ"},
      {737, "\x80\x98\xE0", U"Ααω"},
      {866, "\x8E\x92\x97\xF0\x92\x87", U"ОТЧЁТЗ"},
      {866, "\xA0\xE0\xF1", U"арё"},
      {932, "\x83\x5C\x83\x74\x83\x67", U"ソフト"},
      {932, "\x95\x5C.TXT", U"表.TXT"},
      {932, "\xB1\xB2", U"ｱｲ"},  // half-width katakana: one byte each
      {936, "\xC4\xE3\xBA\xC3", U"你好"},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<CodePage> page = Page(c.page);
    EXPECT_EQ(page->Decode(c.bytes), c.chars) << c.page << " " << c.bytes;
    bool lossless = false;
    EXPECT_EQ(page->Encode(c.chars, &lossless), c.bytes) << c.page;
    EXPECT_TRUE(lossless);
  }
}

TEST(CodePage, EveryByteOf437SurvivesTheRoundTripThroughUtf8) {
  const std::unique_ptr<CodePage> page = Page(437);
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  bool lossless = false;
  EXPECT_EQ(page->FromUtf8(page->ToUtf8(all), &lossless), all);
  EXPECT_TRUE(lossless);
  EXPECT_EQ(page->ToUtf8("caf\x82"), "café");
  EXPECT_EQ(page->ToUtf8("\xC9\xCD\xBB"), "╔═╗");
  EXPECT_EQ(page->ToUtf8("plain\r\n"), "plain\r\n");
}

TEST(CodePage, CharactersWithoutAFormBecomeQuestionMarks) {
  struct Case {
    int page;
    std::string utf8;
    std::string bytes;
  };
  const Case cases[] = {
      {437, "€", "?"},                  // no euro sign in code page 437
      {437, "日本", "??"},              // one mark per character, not per byte
      {437, "a😀b", "a?b"},             // four-byte sequence
      {437, "x\xFFy", "x?y"},           // a byte that starts no sequence
      {437, "\xC3", "?"},               // a sequence cut short
      {437, "\xC0\xAF", "??"},          // an overlong form of '/'
      {437, "\xED\xA0\x80", "???"},     // a surrogate
      {437, "Grüße", "Gr\x81\xE1" "e"},
      {866, "Grüße", "Gr??e"},
      {866, "Привет", "\x8F\xE0\xA8\xA2\xA5\xE2"},
      {932, "日本é", "\x93\xFA\x96\x7B?"},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<CodePage> page = Page(c.page);
    EXPECT_EQ(page->FromUtf8(c.utf8), c.bytes) << c.page << " " << c.utf8;
  }
  const std::unique_ptr<CodePage> page = Page(437);
  bool lossless = true;
  page->FromUtf8("€", &lossless);
  EXPECT_FALSE(lossless);
  page->FromUtf8("what?", &lossless);
  EXPECT_TRUE(lossless);  // a real question mark is its own form
}

TEST(CodePage, BytesThatAreNoCharacterDecodeAsReplacements) {
  const std::unique_ptr<CodePage> page = Page(932);
  EXPECT_EQ(page->Decode("\x80"), U"\uFFFD");
  EXPECT_EQ(page->Decode("A\x83"), U"A\uFFFD");  // a lead byte at the end
  EXPECT_EQ(page->Decode("\x83\x20X"), U"\uFFFD X");  // no trail byte below 40h
}

TEST(CodePage, DoubleBytePagesKnowTheirLeadBytes) {
  EXPECT_FALSE(Page(437)->doubleByte());
  EXPECT_FALSE(Page(866)->doubleByte());
  const std::unique_ptr<CodePage> japanese = Page(932);
  EXPECT_TRUE(japanese->doubleByte());
  EXPECT_TRUE(japanese->IsLeadByte(0x81));
  EXPECT_TRUE(japanese->IsLeadByte(0x9F));
  EXPECT_TRUE(japanese->IsLeadByte(0xE5));
  EXPECT_FALSE(japanese->IsLeadByte(0xB1));  // half-width katakana
  EXPECT_FALSE(japanese->IsLeadByte('A'));
  EXPECT_EQ(japanese->CharacterLength("\x83\x5C", 0), 2u);
  EXPECT_EQ(japanese->CharacterLength("\x83", 0), 1u);
  for (int number : {936, 949, 950}) EXPECT_TRUE(Page(number)->doubleByte()) << number;
}

TEST(CodePage, UpperCaseOf437IsTheProgramsTable) {
  const std::unique_ptr<CodePage> page = Page(437);
  EXPECT_EQ(page->Upper("abc xyz"), "ABC XYZ");
  EXPECT_EQ(page->Upper("\x82\x84\x81\x87\xA4\x94"), "E\x8E\x9A\x80\xA5\x99");
  EXPECT_EQ(page->UpperByte(0xA6), 0xA6);  // beyond the table: unchanged
  EXPECT_EQ(page->UpperByte(0xE1), 0xE1);
  EXPECT_EQ(page->UpperByte('{'), '{');
}

TEST(CodePage, UpperCaseOfOtherPagesIsDerivedFromTheirCharacters) {
  struct Case {
    int page;
    std::string small;
    std::string capital;
  };
  const Case cases[] = {
      {850, "\x82\x84\x87\xA4", "\x90\x8E\x80\xA5"},       // é ä ç ñ to their own capitals
      {850, "\x98", "\x98"},                                // ÿ: no capital in 850
      {866, "\xA0\xAF\xE0\xEF\xF1", "\x80\x8F\x90\x9F\xF0"},  // а п р я ё
      {852, "\xA5", "\xA4"},                                // ą
      {737, "\x98", "\x80"},                                // α
      {857, "i\x8D", "I\x49"},                              // i and dotless ı both to I
  };
  for (const Case& c : cases) EXPECT_EQ(Page(c.page)->Upper(c.small), c.capital) << c.page;
}

TEST(CodePage, UpperCaseLeavesDoubleByteCharactersAlone) {
  const std::unique_ptr<CodePage> page = Page(932);
  // 83h 61h is a katakana whose trail byte is a small a.
  EXPECT_EQ(page->Upper("a\x83\x61z"), "A\x83\x61Z");
  EXPECT_EQ(page->Upper("\x83\x5C\x83\x74"), "\x83\x5C\x83\x74");
}

TEST(CodePage, TheScreenShowsPicturesForControlBytes) {
  const std::unique_ptr<CodePage> page = Page(866);
  EXPECT_EQ(page->ScreenCharacter(0x1B), U'←');
  EXPECT_EQ(page->ScreenCharacter(0x7F), U'⌂');
  EXPECT_EQ(page->ScreenCharacter('\n'), U'\n');
  EXPECT_EQ(page->ScreenCharacter(0x00), U' ');
  EXPECT_EQ(page->ScreenCharacter(0x80), U'А');
  EXPECT_EQ(Page(932)->PairCharacter(0x83, 0x5C), U'ソ');
  EXPECT_EQ(Page(932)->PairCharacter(0x83, 0x0A), U'\uFFFD');
}

std::vector<int> KnownNumbers() {
  std::vector<int> numbers;
  const std::string known = KnownCodePages();
  for (size_t at = 0; at < known.size();) {
    numbers.push_back(std::stoi(known.substr(at)));
    const size_t comma = known.find(", ", at);
    at = comma == std::string::npos ? known.size() : comma + 2;
  }
  return numbers;
}

// What the page answers without its converters (whether it has lead bytes,
// that bytes below 80h are characters alone) is what iconv says of each
// byte, asked here on its own.
TEST(CodePage, WhatIsKnownWithoutConvertersIsWhatIconvSays) {
  const std::vector<int> numbers = KnownNumbers();
  ASSERT_EQ(numbers.size(), 20u);
  for (int number : numbers) {
    SCOPED_TRACE(number);
    const std::string name = "CP" + std::to_string(number);
    const iconv_t converter = iconv_open("UTF-32LE", name.c_str());
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
    bool anyLead = false;
    for (int b = 0; b < 256; ++b) {
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      char in[1] = {static_cast<char>(b)};
      char out[16];
      char* inAt = in;
      char* outAt = out;
      size_t inLeft = 1;
      size_t outLeft = sizeof out;
      const bool lead = iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1) && errno == EINVAL;
      if (b < 0x80) {
        EXPECT_FALSE(lead) << b;
      }
      anyLead = anyLead || lead;
    }
    iconv_close(converter);
    EXPECT_EQ(CodePage::OpenWhenNeeded(number)->doubleByte(), anyLead);
  }
}

// Code page 437 decodes and shows its bytes below 80h without a converter:
// what it answers for them is what iconv's CP437 says of each, asked here on
// its own (control bytes decode as themselves; on the screen 20h to 7Eh are
// themselves).
TEST(CodePage, CodePage437sLowerHalfIsWhatIconvSays) {
  const iconv_t converter = iconv_open("UTF-32LE", "CP437");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  const std::unique_ptr<CodePage> page = CodePage::OpenWhenNeeded(437);
  std::string lowerHalf;
  std::u32string expected;
  for (int b = 0; b < 0x80; ++b) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char in[1] = {static_cast<char>(b)};
    uint8_t out[16];
    char* inAt = in;
    char* outAt = reinterpret_cast<char*>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    ASSERT_NE(iconv(converter, &inAt, &inLeft, &outAt, &outLeft), static_cast<size_t>(-1)) << b;
    ASSERT_EQ(sizeof out - outLeft, 4u) << b;
    const auto c = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    lowerHalf += static_cast<char>(b);
    expected += c;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(page->ScreenCharacter(static_cast<uint8_t>(b)), c) << b;
    }
  }
  iconv_close(converter);
  EXPECT_EQ(page->Decode(lowerHalf), expected);
  EXPECT_EQ(CodePage::OpenWhenNeeded(437)->ToUtf8(lowerHalf), lowerHalf);
}

// A page whose converters are opened when first needed answers every
// question as one whose converters were opened at once.
TEST(CodePage, APageOpenedWhenNeededAnswersAsOneOpenedAtOnce) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::u32string chars = U"Grüße, Привет, 日本, ソフト €½";
  for (int number : KnownNumbers()) {
    SCOPED_TRACE(number);
    const std::unique_ptr<CodePage> now = Page(number);
    // Each question first, on a page of its own, before any other opens it.
    const auto later = [number] { return CodePage::OpenWhenNeeded(number); };
    EXPECT_EQ(later()->Upper(all), now->Upper(all));
    EXPECT_EQ(later()->Decode(all), now->Decode(all));
    EXPECT_EQ(later()->ToUtf8(all), now->ToUtf8(all));
    EXPECT_EQ(later()->Encode(chars), now->Encode(chars));
    EXPECT_EQ(later()->FromUtf8("Grüße \xFF"), now->FromUtf8("Grüße \xFF"));
    EXPECT_EQ(later()->doubleByte(), now->doubleByte());
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<uint8_t>(b);
      EXPECT_EQ(later()->IsLeadByte(byte), now->IsLeadByte(byte)) << b;
      EXPECT_EQ(later()->UpperByte(byte), now->UpperByte(byte)) << b;
      EXPECT_EQ(later()->ScreenCharacter(byte), now->ScreenCharacter(byte)) << b;
      EXPECT_EQ(later()->PairCharacter(byte, 0x5C), now->PairCharacter(byte, 0x5C)) << b;
      EXPECT_EQ(later()->CapitalOf(static_cast<char32_t>(b)), now->CapitalOf(static_cast<char32_t>(b))) << b;
      EXPECT_EQ(later()->SmallOf(static_cast<char32_t>(b)), now->SmallOf(static_cast<char32_t>(b))) << b;
    }
  }
  EXPECT_EQ(CodePage::OpenWhenNeeded(1252), nullptr);
}

// A code page the user names is tried at once; the default one waits.
TEST(CodePage, TheRunsCodePageIsTheOneChosen) {
  std::string problem;
  EXPECT_EQ(OpenRunCodePage(std::nullopt, nullptr, problem)->number(), 437);
  EXPECT_EQ(OpenRunCodePage(std::nullopt, "", problem)->number(), 437);
  EXPECT_EQ(OpenRunCodePage(std::nullopt, "866", problem)->number(), 866);
  EXPECT_EQ(OpenRunCodePage(932, "866", problem)->number(), 932);
  EXPECT_EQ(OpenRunCodePage(std::nullopt, "cp866", problem), nullptr);
  EXPECT_NE(problem.find("NAMEKEEP_CODEPAGE"), std::string::npos) << problem;
}

TEST(CodePage, OnlyDosCodePagesAreTaken) {
  int number = 0;
  std::string problem;
  EXPECT_TRUE(ParseCodePage("866", "--codepage", number, problem));
  EXPECT_EQ(number, 866);
  for (const char* bad : {"", "1252", "65001", "8x6", "-437", "utf8"}) {
    EXPECT_FALSE(ParseCodePage(bad, "--codepage", number, problem)) << bad;
    EXPECT_NE(problem.find("--codepage needs one of the DOS code pages 437, 737"), std::string::npos) << problem;
  }
  EXPECT_TRUE(ChooseCodePage(std::nullopt, nullptr, number, problem));
  EXPECT_EQ(number, 437);
  EXPECT_TRUE(ChooseCodePage(std::nullopt, "850", number, problem));
  EXPECT_EQ(number, 850);
  EXPECT_TRUE(ChooseCodePage(932, "850", number, problem));  // the option wins
  EXPECT_EQ(number, 932);
  EXPECT_FALSE(ChooseCodePage(std::nullopt, "cp866", number, problem));
  EXPECT_NE(problem.find("NAMEKEEP_CODEPAGE"), std::string::npos) << problem;
}

TEST(LocaleText, TransliteratesWhatTheCharacterSetLacks) {
  EXPECT_EQ(LocaleText("ASCII").Encode(U"Café½£"), "Cafe 1/2 GBP");
  EXPECT_EQ(LocaleText("ISO-8859-1").Encode(U"Köln€"), "K\xF6lnEUR");
  EXPECT_EQ(LocaleText("KOI8-R").Encode(U"Ж"), "\xF6");
  EXPECT_EQ(LocaleText("ASCII").Encode(U"日"), "?");
}

}  // namespace
}  // namespace nk::host
