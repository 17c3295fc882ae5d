// SPDX-License-Identifier: GPL-3.0-or-later
// Names as the Linux front end shows them: UCS-2 long names with surrogate
// pairs and unpaired halves, 8.3 names from the code page their DOS wrote
// them in (double-byte ones too) with the lower-case flags, control
// characters escaped, other locales' character sets transliterated, case
// folding, ISO dates and grouped numbers.
#include "linux/name_text.h"

#include <gtest/gtest.h>

#include <clocale>

#include "backup_file_writer.h"
#include "volume/dir_image.h"

namespace nk::cli {
namespace {

using test::Entries;
using test::RawEntry;

// The long name of a group built from UCS-2 characters, read back.
std::u32string ReadBack(const std::u16string& name) {
  const RawEntry shortEntry = test::ShortEntry("NAME~1.TXT");
  Entries entries = test::LongNameSlots(name, shortEntry);
  entries.push_back(shortEntry);
  std::vector<uint8_t> bytes;
  for (const RawEntry& e : entries) bytes.insert(bytes.end(), e.begin(), e.end());
  DirImage image;
  image.buffer = bytes.data();
  image.count = static_cast<uint16_t>(entries.size());
  return LongNameChars({image, image.buffer, image.buffer + (entries.size() - 1) * 32});
}

TEST(NameText, LongNamesComeFromTheirUcs2Characters) {
  struct Case {
    std::u16string stored;
    std::u32string shown;
  };
  const Case cases[] = {
      {u"Straße nach Köln.doc", U"Straße nach Köln.doc"},
      {u"Ελληνικά.txt", U"Ελληνικά.txt"},
      {u"日本語.txt", U"日本語.txt"},
      {u"exactly 13 ch", U"exactly 13 ch"},
      {u"a \U0001F600 face", U"a \U0001F600 face"},
      {u"lone \xD800 high", U"lone \uFFFD high"},
      {u"lone \xDC00 low", U"lone \uFFFD low"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadBack(c.stored), c.shown);
}

TEST(NameText, TheTerminalSeesControlsEscapedAndTheCLocaleQuestionMarks) {
  struct Case {
    std::u32string text;
    bool utf8;
    std::string shown;
  };
  const Case cases[] = {
      {U"Köln", true, "K\xC3\xB6ln"},
      {U"Köln", false, "Koln"},  // the C locale: ASCII, transliterated
      {U"Straße ½", false, "Strasse  1/2 "},
      {U"日本", false, "??"},
      {U"bell\u0007", true, "bell\\x07"},
      {U"esc\u001b[2J", true, "esc\\x1B[2J"},
      {U"del\u007f", false, "del\\x7F"},
      {U"csi\u009b", true, "csi\\x9B"},
      {U"nbsp\u00a0", true, "nbsp\xC2\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ForTerminal(c.text, c.utf8), c.shown) << c.shown;
}

std::unique_ptr<host::CodePage> Page(int number) {
  std::string problem;
  std::unique_ptr<host::CodePage> page = host::CodePage::Open(number, problem);
  EXPECT_TRUE(page) << problem;
  return page;
}

// A short entry of the 11 bytes given, with the case flags of byte 12.
RawEntry Entry(const std::string& eleven, uint8_t caseFlags = 0) {
  RawEntry entry = test::ShortEntry("X");
  std::copy(eleven.begin(), eleven.end(), entry.begin());
  entry[12] = caseFlags;
  return entry;
}

TEST(NameText, ShortNamesDecodeFromTheirCodePage) {
  struct Case {
    int page;
    std::string eleven;
    std::u32string shown;
  };
  const Case cases[] = {
      {437, "README  TXT", U"README.TXT"},
      {437, "LETTERS    ", U"LETTERS"},
      {437, "STRA\xE1" "E~1DOC", U"STRAßE~1.DOC"},
      {437, "\x05HIRO   TXT", U"σHIRO.TXT"},  // 05h stands for a first byte E5h
      {850, "STRA\xE1" "E~1DOC", U"STRAßE~1.DOC"},
      {850, "\x90T\x90     TXT", U"ÉTÉ.TXT"},
      {866, "\x8E\x92\x97\xF0\x92\x87~1TXT", U"ОТЧЁТЗ~1.TXT"},
      {866, "\x05\x8A\x8E  ~1   ", U"хКО  ~1"},  // E5h is х in 866
      {932, "\x83\x5C\x83\x74\x83\x67  TXT", U"ソフト.TXT"},
      {932, "\xB1\xB2\xB3     ", U"ｱｲｳ"},
      // A name that begins with the lead byte E5h keeps it as 05h; it shows
      // as the character E5h begins.
      {932, "\x05\x5C\x95\x5C    DOC", U"藹表.DOC"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortNameChars(Entry(c.eleven).data(), *Page(c.page)), c.shown) << c.page;
}

TEST(NameText, TheLowerCaseFlagsShowTheirPartsInLowerCase) {
  struct Case {
    int page;
    std::string eleven;
    uint8_t flags;
    std::u32string shown;
  };
  const Case cases[] = {
      {437, "README  TXT", 0x00, U"README.TXT"}, {437, "README  TXT", 0x08, U"readme.TXT"},
      {437, "README  TXT", 0x10, U"README.txt"}, {437, "README  TXT", 0x18, U"readme.txt"},
      {437, "LOWER      ", 0x18, U"lower"},      {437, "README  TXT", 0x04, U"README.TXT"},  // other bits: none
      {866, "\x8E\x92\x97\xF0\x92   TXT", 0x18, U"отчёт.txt"},
      {850, "\x90T\x90     TXT", 0x08, U"été.TXT"},
      // Double-byte characters have no case: the full-width Ａ stays.
      {932, "\x82\x60" "A     TXT", 0x18, U"Ａa.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShortNameChars(Entry(c.eleven, c.flags).data(), *Page(c.page)), c.shown) << c.page << " " << int(c.flags);
}

TEST(NameText, ShortPathsSplitByCharacter) {
  const std::unique_ptr<host::CodePage> japanese = Page(932);
  EXPECT_EQ(ShortPathComponents("\\\x83\x5C\x83\x74\\\x95\x5C\\SUB\\", *japanese),
            (std::vector<std::string>{"\x83\x5C\x83\x74", "\x95\x5C", "SUB"}));
  EXPECT_EQ(ShortPathComponents("\\", *japanese), std::vector<std::string>{});
  // Under a single-byte code page 5Ch is a backslash wherever it stands.
  EXPECT_EQ(ShortPathComponents("\\\x83\\\x95\\", *Page(866)), (std::vector<std::string>{"\x83", "\x95"}));
  EXPECT_EQ(ShortComponentChars("\x05\x5C\x95\x5C", *japanese), U"藹表");
}

TEST(NameText, CaseFoldingMatchesAsWindowsDoes) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  EXPECT_EQ(FoldedName(U"My Documents"), FoldedName(U"MY DOCUMENTS"));
  EXPECT_EQ(FoldedName(U"ελληνικά"), FoldedName(U"ΕΛΛΗΝΙΚΆ"));
  EXPECT_NE(FoldedName(U"Letters"), FoldedName(U"Letter"));
}

TEST(NameText, UtfEightArgumentsDecodeWithReplacementsForBadBytes) {
  EXPECT_EQ(CharsOfUtf8("Stra\xC3\x9F" "e"), U"Straße");
  EXPECT_EQ(CharsOfUtf8("bad \xFF byte"), U"bad \uFFFD byte");
  EXPECT_EQ(CharsOfUtf8("cut \xE6\x97"), U"cut \uFFFD\uFFFD");
  EXPECT_EQ(Utf8Of(U"日本"), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST(NameText, DatesInIsoFormAndNumbersGrouped) {
  const RawEntry e = test::ShortEntry("A.TXT", {.date = test::PackDate(1996, 3, 7), .time = test::PackTime(14, 35, 10)});
  EXPECT_EQ(IsoMinute(e.data()), "1996-03-07 14:35");
  EXPECT_EQ(IsoSecond(e.data()), "1996-03-07T14:35:10");
  EXPECT_EQ(Grouped(0), "0");
  EXPECT_EQ(Grouped(999), "999");
  EXPECT_EQ(Grouped(21040), "21,040");
  EXPECT_EQ(Grouped(1234567), "1,234,567");
}

}  // namespace
}  // namespace nk::cli
