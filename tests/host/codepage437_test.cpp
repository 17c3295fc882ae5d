// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/charset/codepage437.h"

#include <gtest/gtest.h>

namespace nk::host {
namespace {

TEST(Codepage437, KnownCharactersBothWays) {
  struct Case {
    uint8_t byte;
    char32_t unicode;
  };
  const Case cases[] = {
      {0x41, U'A'},      {0x09, U'\t'},     {0x7F, 0x7F},      {0x80, U'Ç'},  {0x81, U'ü'},
      {0x82, U'é'},      {0x84, U'ä'},      {0x8E, U'Ä'},      {0x99, U'Ö'},  {0x9C, U'£'},
      {0x9D, U'¥'},      {0x9E, U'₧'},      {0xA5, U'Ñ'},      {0xB3, U'│'},  {0xC9, U'╔'},
      {0xDB, U'█'},      {0xE1, U'ß'},      {0xE3, U'π'},      {0xE6, U'µ'},  {0xF8, U'°'},
      {0xFE, U'■'},      {0xFF, 0x00A0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.unicode) << std::hex << int(c.byte);
    EXPECT_EQ(UnicodeToCp437(c.unicode), c.byte) << std::hex << int(c.byte);
  }
}

TEST(Codepage437, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  bool lossless = false;
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all), &lossless), all);
  EXPECT_TRUE(lossless);
}

TEST(Codepage437, Utf8Encoding) {
  EXPECT_EQ(Cp437ToUtf8("caf\x82"), "café");
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "╔═╗");
  EXPECT_EQ(Cp437ToUtf8("plain\r\n"), "plain\r\n");
}

TEST(Codepage437, CharactersWithoutAFormBecomeQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string cp437;
  };
  const Case cases[] = {
      {"€", "?"},                      // no euro sign in code page 437
      {"日本", "??"},                  // one mark per character, not per byte
      {"a😀b", "a?b"},                 // four-byte sequence
      {"x\xFFy", "x?y"},               // a byte that starts no sequence
      {"\xC3", "?"},                   // a sequence cut short
      {"\xC0\xAF", "??"},              // an overlong form of '/'
      {"\xED\xA0\x80", "???"},         // a surrogate
      {"Grüße", "Gr\x81\xE1" "e"},
  };
  for (const Case& c : cases) {
    bool lossless = true;
    EXPECT_EQ(Utf8ToCp437(c.utf8, &lossless), c.cp437) << c.utf8;
  }
  bool lossless = true;
  Utf8ToCp437("€", &lossless);
  EXPECT_FALSE(lossless);
  Utf8ToCp437("what?", &lossless);
  EXPECT_TRUE(lossless);  // a real question mark is its own form
}

TEST(Codepage437, UpperCaseFollowsTheDosTable) {
  EXPECT_EQ(UpCase437("abc xyz"), "ABC XYZ");
  EXPECT_EQ(UpCase437(std::string("\x82\x84\x81\x87\xA4\x94")), "E\x8E\x9A\x80\xA5\x99");
  EXPECT_EQ(UpCase437(0xA6), 0xA6);  // beyond the table: unchanged
  EXPECT_EQ(UpCase437(0xE1), 0xE1);
  EXPECT_EQ(UpCase437('{'), '{');
}

}  // namespace
}  // namespace nk::host
