// SPDX-License-Identifier: GPL-3.0-or-later
// Whether an 8.3 name agrees with a long name: the aliases that Windows (as
// the image kit makes them) and mtools give the test names must all agree,
// and 8.3 names of other files must not.
#include "backup/rescue_alias.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "host/charset/code_page.h"
#include "kit_entries.h"
#include "lfn_reader.h"

namespace nk::test {
namespace {

// Code page 437, as the Linux front end hands it to the rescue.
const CodePageByte kCp437 = [](char16_t c) {
  static const std::unique_ptr<host::CodePage> codePage = [] {
    std::string problem;
    return host::CodePage::Open(437, problem);
  }();
  bool lossless = false;
  const std::string bytes = codePage->Encode(std::u32string(1, c), &lossless);
  return lossless && bytes.size() == 1 ? int{static_cast<uint8_t>(bytes[0])} : -1;
};

const std::vector<std::string> kNames = {
    "My Letters from 1996.doc", "Straße nach Köln.doc", "Ελληνικά.txt",      "日本語.txt",
    "Notes for today.txt",      "a.b.c.d.txt",          "readme.markdown",   "  spaced  name .txt",
    "x+y=z;[1].txt",            "Größe und Maß.txt",    "Café crème.txt",    "UPPER CASE.TXT",
    "verylongnamewithoutspaces", "Budget 2024.xls",     ".hidden settings",  "ÆØÅ æøå.txt",
};

bool Agrees(const std::u16string& longName, const std::string& eleven) {
  return LongNameAgrees(longName, reinterpret_cast<const uint8_t*>(eleven.data()), kCp437);
}

std::string Eleven(const kit::ShortName& name) { return std::string(name.begin(), name.end()); }

TEST(RescueAliasTest, TheAliasesWindowsGivesAgree) {
  for (const std::string& name : kNames) {
    const std::u16string chars = kit::Utf8ToUcs2(name);
    for (int n : {1, 2, 9}) {
      const std::string alias = kit::ShortAlias(chars, n);
      EXPECT_TRUE(Agrees(chars, Eleven(kit::MakeShortName(alias)))) << name << " " << alias;
    }
  }
}

TEST(RescueAliasTest, TheAliasesMtoolsGivesAgree) {
  TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(MakeFat16(image, 16384));
  std::vector<std::string> names = kNames;
  // Names alike in their first characters get numbered tails up to ~12.
  for (int n = 1; n <= 12; ++n) names.push_back("Report number " + std::to_string(n) + ".doc");
  for (const std::string& name : names) ASSERT_TRUE(PutFile(image, dir.path(), "/" + name, "x")) << name;
  const VolumeScan scan = ScanVolume(image);
  ASSERT_TRUE(scan.ok);
  size_t checked = 0;
  for (const FoundGroup& group : scan.directories.front().groups) {
    EXPECT_TRUE(Agrees(group.longName, group.shortName)) << group.longNameUtf8 << " " << group.shortName;
    ++checked;
  }
  EXPECT_EQ(checked, names.size());
}

TEST(RescueAliasTest, OtherNamesDoNotAgree) {
  struct Case {
    std::u16string longName;
    const char* eleven;
  };
  const Case cases[] = {
      {u"Holiday photos.jpg", "REPORT~1DOC"},  // another name
      {u"Holiday photos.jpg", "HOLIDA~1TXT"},  // another extension
      {u"Holiday photos.jpg", "HOLIDAY JPG"},  // cut without a tail: would be HOLIDAYP
      {u"notes.txt", "NOTES   TX "},           // extension cut short
      {u"notes.txt", "NOTE    TXT"},           // name cut short without a tail
      {u"notes.txt", "NOTES~  TXT"},           // a tail without a number
      {u"ab.txt", "Q1234567TXT"},
      {u"Budget.xls", "BUDGET  XLS"},          // agrees: the name itself
  };
  for (const Case& c : cases) {
    const bool expected = std::string(c.eleven) == "BUDGET  XLS";
    EXPECT_EQ(Agrees(c.longName, c.eleven), expected) << c.eleven;
  }
}

TEST(RescueAliasTest, LikelyAliasesHoldTheWindowsAliases) {
  for (const std::string& name : {std::string("Annual report.doc"), std::string("Budget.xls")}) {
    const std::u16string chars = kit::Utf8ToUcs2(name);
    const std::vector<std::string> aliases = LikelyAliases(chars, kCp437);
    const std::string first = Eleven(kit::MakeShortName(kit::ShortAlias(chars, 1)));
    EXPECT_NE(std::find(aliases.begin(), aliases.end(), first), aliases.end()) << name;
  }
}

}  // namespace
}  // namespace nk::test
