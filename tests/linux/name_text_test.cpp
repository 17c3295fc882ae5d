// SPDX-License-Identifier: GPL-3.0-or-later
// Names as the Linux front end shows them: UCS-2 long names with surrogate
// pairs and unpaired halves, 8.3 names from code page 437, control
// characters escaped, the C locale's question marks, case folding, ISO
// dates and grouped numbers.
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
      {U"Köln", false, "K?ln"},
      {U"日本", false, "??"},
      {U"bell\u0007", true, "bell\\x07"},
      {U"esc\u001b[2J", true, "esc\\x1B[2J"},
      {U"del\u007f", false, "del\\x7F"},
      {U"csi\u009b", true, "csi\\x9B"},
      {U"nbsp\u00a0", true, "nbsp\xC2\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ForTerminal(c.text, c.utf8), c.shown) << c.shown;
}

TEST(NameText, ShortNamesDecodeFromCodePage437) {
  EXPECT_EQ(ShortNameChars(test::ShortEntry("README  TXT").data()), U"README.TXT");
  EXPECT_EQ(ShortNameChars(test::ShortEntry("LETTERS    ").data()), U"LETTERS");
  RawEntry accented = test::ShortEntry("STRA E~1DOC");
  accented[4] = 0xE1;  // ß in code page 437
  EXPECT_EQ(ShortNameChars(accented.data()), U"STRAßE~1.DOC");
  RawEntry kanji = test::ShortEntry("xHIRO   TXT");
  kanji[0] = 0x05;  // stands for a first byte E5h
  EXPECT_EQ(ShortNameChars(kanji.data()), U"σHIRO.TXT");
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
