// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/country.h"

#include <gtest/gtest.h>

#include "host/dos/locale.h"
#include "support/le.h"

namespace nk::host {
namespace {

// Checks how a country's settings are laid into the 34-byte country information block, and how a
// locale name leads to a country number and a character set. The country tests look up an entry,
// fill a buffer through a code page and read fields back at fixed offsets. The locale tests pass
// names in as strings, so the environment of the test run plays no part.
TEST(Country, TableFillsTheCountryInformation) {
  struct Case {
    int code;
    uint16_t dateOrder;
    char dateSeparator;
    char timeSeparator;
    bool clock24;
  };
  const Case cases[] = {
      {1, 0, '-', ':', false}, {44, 1, '/', ':', true}, {49, 1, '.', ':', true},
      {33, 1, '/', ':', true}, {81, 2, '-', ':', true},
  };
  for (const Case& c : cases) {
    const Country* country = FindCountry(c.code);
    ASSERT_NE(country, nullptr) << c.code;
    std::array<uint8_t, 34> buffer;
    // A nonzero fill makes the later checks for zero prove that FillCountryInfo wrote those bytes,
    // not that the buffer began empty.
    buffer.fill(0xEE);
    FillCountryInfo(*country, *OpenCodePage437(), buffer);
    EXPECT_EQ(loadLe16(&buffer[0x00]), c.dateOrder) << c.code;
    EXPECT_EQ(buffer[0x0B], c.dateSeparator) << c.code;
    EXPECT_EQ(buffer[0x0D], c.timeSeparator) << c.code;
    EXPECT_EQ(buffer[0x11] & 1, c.clock24 ? 1 : 0) << c.code;
    // No case-map routine: the program keeps its own code page 437 table.
    EXPECT_EQ(loadLe32(&buffer[0x12]), 0u) << c.code;
    EXPECT_EQ(buffer[0x0C], 0) << "separators are zero-terminated";
    EXPECT_EQ(buffer[0x0E], 0);
  }
  EXPECT_EQ(FindCountry(2), nullptr);
  EXPECT_EQ(FindCountry(0), nullptr);
  EXPECT_EQ(KnownCountryCodes(), "1, 33, 44, 49, 81");
}

TEST(Locale, TerritoryPicksTheCountry) {
  struct Case {
    const char* name;
    int country;
  };
  // The territory decides, not the language: fr_FR gives 33 but fr_CA gives 1, and de_AT shares 49
  // with de_DE. Names with no territory, such as C, or with an unlisted one, such as nl_NL, fall
  // back to 1.
  const Case cases[] = {
      {"en_US.UTF-8", 1},  {"en_GB.UTF-8", 44}, {"en_GB", 44},         {"de_DE.UTF-8", 49},
      {"de_AT.utf8", 49},  {"de_CH", 49},       {"fr_FR.UTF-8", 33},   {"fr_CA.UTF-8", 1},
      {"ja_JP.eucJP", 81}, {"C", 1},            {"POSIX", 1},          {"C.UTF-8", 1},
      {"", 1},             {"nl_NL", 1},        {"en_GB@euro", 44},    {"sv_SE.UTF-8", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(LocaleCountry(c.name), c.country) << c.name;
}

TEST(Locale, CharacterSet) {
  EXPECT_TRUE(LocaleIsUtf8("en_US.UTF-8"));
  EXPECT_TRUE(LocaleIsUtf8("C.utf8"));
  EXPECT_TRUE(LocaleIsUtf8("de_DE.UTF-8@euro"));
  EXPECT_FALSE(LocaleIsUtf8("C"));
  EXPECT_FALSE(LocaleIsUtf8("POSIX"));
  EXPECT_FALSE(LocaleIsUtf8("de_DE.ISO-8859-1"));
  EXPECT_FALSE(LocaleIsUtf8(""));
}

TEST(Locale, CharacterSetOfANameThatIsNotUtf8) {
  EXPECT_EQ(LocaleCharset("ru_RU.KOI8-R"), "KOI8-R");
  EXPECT_EQ(LocaleCharset("de_DE.ISO-8859-1@euro"), "ISO-8859-1");
  EXPECT_EQ(LocaleCharset("C"), "ASCII");
  EXPECT_EQ(LocaleCharset("POSIX"), "ASCII");
  EXPECT_EQ(LocaleCharset("xx_NOWHERE"), "ASCII");  // no such locale
}

TEST(Country, TheCountryInformationIsInTheCodePage) {
  struct Case {
    int codePage;
    int country;
    std::string currency;
    bool caseMapRoutine;
  };
  // The same currency sign can have a different byte in each code page: the yen is 0x9D in 437 and
  // 0xBE in 850. Page 866 has no pound sign, so country 44 gets the letters GBP.
  const Case cases[] = {
      {437, 44, "\x9C", false}, {437, 81, "\x9D", false}, {850, 44, "\x9C", true},
      {850, 81, "\xBE", true},  {866, 44, "GBP", true},    {866, 1, "$", true},
  };
  for (const Case& c : cases) {
    std::string problem;
    const std::unique_ptr<CodePage> page = CodePage::Open(c.codePage, problem);
    ASSERT_TRUE(page) << problem;
    std::array<uint8_t, 34> buffer;
    FillCountryInfo(*FindCountry(c.country), *page, buffer);
    // The currency is read as a C string from offset 2, so the comparison also relies on the zero
    // that ends it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer[0x02])), c.currency) << c.codePage;
    // Code page 437 names no routine, so the program keeps its own table;
    // any other names one, which the CaseMap service answers for.
    EXPECT_EQ(loadLe32(&buffer[0x12]) != 0, c.caseMapRoutine) << c.codePage;
  }
}

TEST(Locale, NameComesFromTheFirstVariableSet) {
  EXPECT_EQ(LocaleName("de_DE.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8"), "de_DE.UTF-8");
  EXPECT_EQ(LocaleName("", "en_GB.UTF-8", "fr_FR.UTF-8"), "en_GB.UTF-8");
  EXPECT_EQ(LocaleName(nullptr, nullptr, "fr_FR.UTF-8"), "fr_FR.UTF-8");
  // Null and empty both count as unset; with nothing set the name is C.
  EXPECT_EQ(LocaleName(nullptr, "", ""), "C");
}

}  // namespace
}  // namespace nk::host
