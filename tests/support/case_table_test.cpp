// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/case_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fake_dos.h"
#include "support/le.h"
#include "support/program_values.h"
#include "support/text_format.h"

namespace nk {
namespace {

// The code page 437 capitals of 80h..A5h, as the built-in table must hold them.
const std::map<uint8_t, uint8_t> kCodePage437 = {
    {0x80, 0x80}, {0x81, 0x9A}, {0x82, 0x45}, {0x83, 0x41}, {0x84, 0x8E}, {0x85, 0x41},
    {0x86, 0x8F}, {0x87, 0x80}, {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45}, {0x8B, 0x49},
    {0x8C, 0x49}, {0x8D, 0x49}, {0x8E, 0x8E}, {0x8F, 0x8F}, {0x90, 0x90}, {0x91, 0x92},
    {0x92, 0x92}, {0x93, 0x4F}, {0x94, 0x99}, {0x95, 0x4F}, {0x96, 0x55}, {0x97, 0x55},
    {0x98, 0x59}, {0x99, 0x99}, {0x9A, 0x9A}, {0x9B, 0x9B}, {0x9C, 0x9C}, {0x9D, 0x9D},
    {0x9E, 0x9E}, {0x9F, 0x9F}, {0xA0, 0x41}, {0xA1, 0x49}, {0xA2, 0x4F}, {0xA3, 0x55},
    {0xA4, 0xA5}, {0xA5, 0xA5},
};

// The upper case every character must have with the built-in table.
uint8_t ExpectedBuiltIn(unsigned c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  auto it = kCodePage437.find(static_cast<uint8_t>(c));
  return it == kCodePage437.end() ? static_cast<uint8_t>(c) : it->second;
}

// A DOS whose country information names no case-map routine even though a
// routine would answer: the table must then not be asked for.
class NoRoutineDos : public test::FakeDos {
 public:
  bool CountryInfo(std::array<uint8_t, 34>& buffer, uint16_t& error) override {
    const bool ok = FakeDos::CountryInfo(buffer, error);
    storeLe32(&buffer[0x12], 0);
    return ok;
  }
};

class CaseTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramValues(&dos); }
  // A country case map that is told apart from the built-in one: every
  // character maps to itself + 1, and each call is counted.
  void InstallShiftingMap() {
    dos.caseMap = [this](uint8_t c) {
      ++mapCalls;
      return static_cast<uint8_t>(c + 1);
    };
  }
  void ExpectBuiltInTable() {
    for (unsigned c = 0; c < 256; ++c)
      EXPECT_EQ(static_cast<uint8_t>(UpCaseChar(static_cast<char>(c))), ExpectedBuiltIn(c)) << c;
  }

  test::FakeDos dos;
  int mapCalls = 0;
};

TEST_F(CaseTableTest, BuiltInTableCoversEveryCharacter) {
  InitCaseTable();  // the fake's country names no routine
  ExpectBuiltInTable();
  for (unsigned c = 0; c < 256; ++c)
    EXPECT_EQ(BuiltInUpperCase(static_cast<uint8_t>(c)), c >= 0x80 && c <= 0xA5 ? ExpectedBuiltIn(c) : c);
}

TEST_F(CaseTableTest, AccentedLettersTakeTheirCapitals) {
  InitCaseTable();
  // "caf" and e acute: the acute has no capital of its own in code page 437.
  EXPECT_EQ(UpCaseString("\x63\x61\x66\x82"), "\x43\x41\x46\x45");
  // a umlaut has one.
  EXPECT_EQ(UpCaseString("\x84"), "\x8E");
  EXPECT_EQ(UpCaseString("readme.txt"), "README.TXT");
  EXPECT_EQ(UpCaseString("C:\\Program Files\\x~1"), "C:\\PROGRAM FILES\\X~1");
  EXPECT_EQ(UpCaseString(""), "");
  // Beyond A5h nothing changes (box drawing, Greek).
  EXPECT_EQ(UpCaseString("\xA6\xB3\xE0\xFF"), "\xA6\xB3\xE0\xFF");
}

TEST_F(CaseTableTest, CountryCaseMapReplacesTheBuiltInValues) {
  InstallShiftingMap();
  InitCaseTable();
  EXPECT_EQ(mapCalls, 0xA5 - 0x80 + 1);  // asked once for each of 80h..A5h
  for (unsigned c = 0x80; c <= 0xA5; ++c)
    EXPECT_EQ(static_cast<uint8_t>(UpCaseChar(static_cast<char>(c))), c + 1) << c;
  // Outside the table the case map plays no part.
  EXPECT_EQ(UpCaseChar('q'), 'Q');
  EXPECT_EQ(UpCaseChar('\xA6'), '\xA6');
  EXPECT_EQ(UpCaseChar('\x7F'), '\x7F');
}

TEST_F(CaseTableTest, BuiltInTableStaysWhenDosOffersNoCaseMap) {
  struct Case {
    const char* what;
    DosVersion version;
    bool countryOk;
  };
  const Case cases[] = {
      {"DOS 2", {2, 11}, true},
      {"DOS 1", {1, 0}, true},
      {"country information refused", {7, 10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetProgramValues(&dos);
    dos.version = c.version;
    dos.countryOk = c.countryOk;
    InstallShiftingMap();
    mapCalls = 0;
    InitCaseTable();
    EXPECT_EQ(mapCalls, 0);
    ExpectBuiltInTable();
  }
}

TEST_F(CaseTableTest, DosTwoIsNotAskedForCountryInformation) {
  dos.version = {2, 0};
  InitCaseTable();
  EXPECT_TRUE(dos.CallsStartingWith("country").empty());
  dos.version = {3, 30};
  InitCaseTable();
  EXPECT_EQ(dos.CallsStartingWith("country").size(), 1u);
}

TEST(CaseTableNoRoutineTest, NullRoutineAddressKeepsTheBuiltInTable) {
  NoRoutineDos dos;
  ResetProgramValues(&dos);
  int calls = 0;
  dos.caseMap = [&calls](uint8_t c) {
    ++calls;
    return static_cast<uint8_t>(c + 1);
  };
  InitCaseTable();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(UpCaseChar('\x84'), '\x8E');
  EXPECT_EQ(UpCaseChar('\x81'), '\x9A');
}

TEST_F(CaseTableTest, SecondInitStartsAgainFromTheBuiltInValues) {
  InstallShiftingMap();
  InitCaseTable();
  EXPECT_EQ(UpCaseChar('\x84'), '\x85');
  dos.version = {2, 11};
  InitCaseTable();
  EXPECT_EQ(UpCaseChar('\x84'), '\x8E');
}

TEST_F(CaseTableTest, UnfilledTableStillGivesCapitalsNotZeroBytes) {
  // The program values were just set back and InitCaseTable has not run.
  ExpectBuiltInTable();
  EXPECT_EQ(UpCaseString("caf\x82"), "CAFE");
}

// Code page 932: 81h to 9Fh and E0h to FCh begin two-byte characters.
void SetJapaneseLeadBytes(test::FakeDos& dos) {
  for (unsigned b = 0x81; b <= 0x9F; ++b) dos.leadBytes[b] = true;
  for (unsigned b = 0xE0; b <= 0xFC; ++b) dos.leadBytes[b] = true;
}

TEST_F(CaseTableTest, DoubleByteCharactersAreNotUpperCased) {
  SetJapaneseLeadBytes(dos);
  InitCaseTable();
  // 83h 61h is a katakana whose trail byte looks like a small a; 95h 5Ch
  // one whose trail byte is the backslash.
  EXPECT_EQ(UpCaseString("a\x83\x61z\x95\x5C"), "A\x83\x61Z\x95\x5C");
  EXPECT_TRUE(EndsWithBackslash("C:\\\x95\x5C\\"));
  EXPECT_FALSE(EndsWithBackslash("C:\\\x95\x5C"));
  EXPECT_EQ(FindBackslash("\x95\x5C\\X", 0), 2u);
  EXPECT_EQ(FindBackslash("\x95\x5C", 1), std::string::npos);
  // Without double-byte support (DOS reports none) the byte is a backslash.
  ResetProgramValues(&dos);
  dos.leadBytes.fill(false);
  InitCaseTable();
  EXPECT_EQ(UpCaseString("a\x83\x61"), "AAA");  // 83h is â of code page 437
  EXPECT_TRUE(EndsWithBackslash("C:\\\x95\x5C"));
}

TEST_F(CaseTableTest, PathsSplitIntoWordsByCharacter) {
  SetJapaneseLeadBytes(dos);
  InitCaseTable();
  EXPECT_EQ(WordCount("\\\x83\x5C\x83\x74\\\x95\x5C\\", "\\"), 2);
  EXPECT_EQ(ExtractWord(1, "\\\x83\x5C\x83\x74\\\x95\x5C\\", "\\"), "\x83\x5C\x83\x74");
  EXPECT_EQ(ExtractWord(2, "\\\x83\x5C\x83\x74\\\x95\x5C\\", "\\"), "\x95\x5C");
  EXPECT_FALSE(HasExtension("C:\\A.B\\NAME"));
  EXPECT_TRUE(HasExtension("C:\\\x95\x5C.LFN"));
  EXPECT_TRUE(HasExtension("NAME.\x95\x5C"));  // the 5Ch after the dot is no backslash
}

}  // namespace
}  // namespace nk
