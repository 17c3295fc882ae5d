// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/text_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace nk {
namespace {

// Pins the exact results of small text helpers: hex and decimal numbers, padding, trimming,
// splitting at delimiters, file extensions, the 255-character limit and singular or plural
// endings. Most tests run a table of inputs and expected outputs through one loop and stream the
// input into the failure message, so that a failing row can be found. The rows cover the edge
// cases a rewrite would most easily change, such as empty strings, extreme integers and bytes
// above 7Fh. The tests share no state and can run in any order.
TEST(HexWordTest, FourUpperCaseDigitsOfTheSixteenBitValue) {
  struct Case {
    uint16_t value;
    const char* text;
  };
  // The cast wraps -2 modulo 65536 to 65534, which is FFFE.
  const std::vector<Case> cases = {
      {0x0000, "0000"}, {0x8006, "8006"}, {static_cast<uint16_t>(-2), "FFFE"},
      {0x00AF, "00AF"}, {0x070A, "070A"}, {0xFFFF, "FFFF"}, {0x4003, "4003"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexWord(c.value), c.text) << c.value;
}

TEST(HexAddressTest, HighHalfColonLowHalf) {
  EXPECT_EQ(HexAddress(0x00400100u), "0040:0100");
  EXPECT_EQ(HexAddress(0xFFFF0000u), "FFFF:0000");
  EXPECT_EQ(HexAddress(0x0000ABCDu), "0000:ABCD");
  EXPECT_EQ(HexAddress(0u), "0000:0000");
}

TEST(LongToTextTest, SignedDecimalWithoutPadding) {
  struct Case {
    int32_t value;
    const char* text;
  };
  // INT32_MIN has no positive counterpart in 32 bits, so its row catches a conversion that negates
  // the value before taking digits.
  const std::vector<Case> cases = {
      {0, "0"},           {-2, "-2"},
      {7, "7"},           {65536, "65536"},
      {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(LongToText(c.value), c.text) << c.value;
}

TEST(PadRightTest, BlanksUpToTheWidthAndNeverCuts) {
  struct Case {
    std::string s;
    size_t width;
    std::string padded;
  };
  const std::vector<Case> cases = {
      {"README.TXT", 15, "README.TXT     "},
      {"ABCDEFGHIJKLMNOPQRST", 15, "ABCDEFGHIJKLMNOPQRST"},
      {"", 3, "   "},
      {"EXACTLY15CHARS!", 15, "EXACTLY15CHARS!"},
      {"A", 0, "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(PadRight(c.s, c.width), c.padded) << c.s;
}

TEST(PadRightTest, ResultStopsAt255Characters) {
  // One "X" and 254 blanks make 255 characters, although 400 were asked for.
  EXPECT_EQ(PadRight("X", 400), "X" + std::string(254, ' '));
}

TEST(TrimBlanksTest, ControlCharactersAtBothEndsGoInnerBlanksStay) {
  struct Case {
    std::string s;
    std::string trimmed;
  };
  // The row starting with a NUL passes its length, 3, because std::string would otherwise stop at
  // that first byte. The FFh row catches signed comparisons: as a signed char it is -1 and would
  // seem to lie below the blank.
  const std::vector<Case> cases = {
      {"  VOLUME  LABEL   ", "VOLUME  LABEL"},
      {"\t\r\n a b \t\x01", "a b"},
      {std::string("\0X\x1F", 3), "X"},
      {"", ""},
      {"     ", ""},
      {"\x7F", "\x7F"},
      // Code page 437 letters lie above 7Fh: they are no blanks.
      {" \xA0\x82 ", "\xA0\x82"},
      {"\xFF", "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimBlanks(c.s), c.trimmed) << c.s;
}

TEST(WordsTest, CountAndExtractWithADelimiterSet) {
  struct Case {
    std::string s;
    std::string delimiters;
    std::vector<std::string> words;
  };
  // Neighbouring delimiters yield no empty word between them, and an empty delimiter set leaves
  // the whole string as one word.
  const std::vector<Case> cases = {
      {"\\DIR\\SUB\\", "\\", {"DIR", "SUB"}},
      {"\\", "\\", {}},
      {"", "\\", {}},
      {"WORD", "\\", {"WORD"}},
      {"A\\\\B", "\\", {"A", "B"}},
      {"\\WINDOWS\\SYSTEM", "\\", {"WINDOWS", "SYSTEM"}},
      {"a, b,,c ", ", ", {"a", "b", "c"}},
      {"no delimiters here", "", {"no delimiters here"}},
  };
  for (const Case& c : cases) {
    // A wrong count ends the test here, before the loop compares words that may not exist.
    ASSERT_EQ(WordCount(c.s, c.delimiters), static_cast<int>(c.words.size())) << c.s;
    for (size_t i = 0; i < c.words.size(); ++i)
      EXPECT_EQ(ExtractWord(static_cast<int>(i) + 1, c.s, c.delimiters), c.words[i]) << c.s;
    // Beyond the last word, and before the first, the word is empty.
    EXPECT_EQ(ExtractWord(static_cast<int>(c.words.size()) + 1, c.s, c.delimiters), "") << c.s;
    EXPECT_EQ(ExtractWord(0, c.s, c.delimiters), "") << c.s;
    EXPECT_EQ(ExtractWord(-1, c.s, c.delimiters), "") << c.s;
    EXPECT_EQ(Words(c.s, c.delimiters), c.words) << c.s;
  }
}

TEST(ExtensionTest, DefaultExtensionOnlyWhereNoDotEndsTheName) {
  struct Case {
    std::string name;
    bool hasExtension;
    std::string withDefault;  // DefaultExtension(name, "LFN")
  };
  // Only a dot after the last backslash counts, so "C:\A.B\NAME" still gets ".LFN", while the bare
  // final dot of "FILE." is enough to prevent it.
  const std::vector<Case> cases = {
      {"MYBACK", false, "MYBACK.LFN"},
      {"MY.BAK", true, "MY.BAK"},
      {"C:\\A.B\\NAME", false, "C:\\A.B\\NAME.LFN"},
      {"FILE.", true, "FILE."},
      {"", false, ""},
      {"..\\NAME", false, "..\\NAME.LFN"},
      {"C:\\DIR\\NAME.TXT", true, "C:\\DIR\\NAME.TXT"},
      {"A.B\\", false, "A.B\\.LFN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasExtension(c.name), c.hasExtension) << c.name;
    EXPECT_EQ(DefaultExtension(c.name, "LFN"), c.withDefault) << c.name;
  }
}

TEST(ExtensionTest, ExtensionIsCutToFourAndTheNameTo255) {
  EXPECT_EQ(DefaultExtension("NAME", "ABCDEFG"), "NAME.ABCD");
  // 253 letters and the dot leave room for one character of "LFN" within 255.
  const std::string longName(253, 'N');
  EXPECT_EQ(DefaultExtension(longName, "LFN"), longName + ".L");
}

TEST(CutTo255Test, KeepsTheFirst255Characters) {
  EXPECT_EQ(CutTo255(std::string(300, 'x') + "y"), std::string(255, 'x'));
  EXPECT_EQ(CutTo255(std::string(255, 'z')), std::string(255, 'z'));
  EXPECT_EQ(CutTo255("short"), "short");
  EXPECT_EQ(CutTo255(""), "");
}

TEST(ChooseByCountTest, OnlyExactlyOneIsSingular) {
  // 65537 and INT32_MIN + 1 both have 1 in their low 16 bits, so they catch a count that is cut to
  // a word before the comparison.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {1, "y"}, {0, "ies"}, {2, "ies"}, {-1, "ies"}, {65537, "ies"}, {INT32_MIN + 1, "ies"},
  };
  for (const auto& [count, word] : cases) EXPECT_EQ(ChooseByCount(count, "y", "ies"), word) << count;
}

}  // namespace
}  // namespace nk
