// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/date_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_dos.h"
#include "support/program_values.h"

namespace nk {
namespace {

// Checks date and time text from the bottom up: day numbers and weekdays first, then the filling
// of letter pictures, then the pictures built from the country information of a fake DOS. A date
// travels as a day number counted from 1 January 1600, with -1 for no date, and a time as seconds
// since midnight. The separators are shared state in the program values: DatePicture and
// TimePicture each store the country's one, and the formatting functions read them later. So the
// program values must be set back, with the fake DOS attached, before a country is tried, or the
// separators of the one before would remain.
class DateFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramValues(&dos); }
  test::FakeDos dos;
};

// --- the calendar ---------------------------------------------------------

TEST(CalendarTest, LeapYears) {
  // Besides the Gregorian rules for 100 and 400, years divisible by 4000 are expected not to be
  // leap years. Day numbers stop at the end of 3999, so this extra rule never shifts one of them.
  struct Case {
    int year;
    bool leap;
  };
  const std::vector<Case> cases = {
      {1600, true},  {1700, false}, {1900, false}, {1996, true}, {1997, false},
      {2000, true},  {2100, false}, {2400, true},  {3996, true}, {4000, false},
      {8000, false}, {12000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
}

// DayNumber both converts and validates: a date that does not exist or lies outside 1600 to 3999
// gives -1. Years 0 to 99 have 1900 added before the range check, so 96 means 1996 while 100 is
// refused. Example: 1 January 1900 is 300 * 365 days plus 73 leap days after the origin, which is
// 109573.
TEST(CalendarTest, DayNumbersAndInvalidDates) {
  struct Case {
    int day, month, year;
    int32_t number;
  };
  const std::vector<Case> cases = {
      {1, 1, 1600, 0},
      {2, 1, 1600, 1},
      {1, 3, 1600, 60},  // 1600 is a leap year
      {31, 12, 1600, 365},
      {1, 1, 1601, 366},
      {1, 1, 1980, 138792},
      {29, 2, 1996, 144695},
      {29, 2, 96, 144695},  // two-digit years lie in the 1900s
      {1, 1, 0, 109573},    // year 0 is 1900
      {29, 2, 2000, 146156},
      {31, 12, 3999, 876581},
      {29, 2, 1900, -1},
      {29, 2, 1997, -1},
      {30, 2, 1996, -1},
      {31, 4, 1980, -1},
      {0, 1, 1980, -1},
      {32, 1, 1980, -1},
      {1, 0, 1980, -1},
      {1, 13, 1980, -1},
      {31, 12, 1599, -1},
      {1, 1, 4000, -1},
      {1, 1, 100, -1},  // year 100 is no two-digit year
      {0, 0, 1980, -1},  // a FAT date of 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(DayNumber(c.day, c.month, c.year), c.number) << c.day << "." << c.month << "." << c.year;
}

// Every day of 1600 to 3999 against the standard library's Gregorian
// calendar: the day number, its weekday, and the date it formats back to.
TEST(CalendarTest, AgreesWithTheGregorianCalendarThroughoutItsRange) {
  using namespace std::chrono;
  // There is no fixture here, and FormatDate reads the date separator from the program values, so
  // they are set up by hand. The reset leaves the slash that the wanted text below relies on.
  test::FakeDos dos;
  ResetProgramValues(&dos);
  const sys_days origin = sys_days{year{1600} / January / 1};
  const sys_days last = sys_days{year{3999} / December / 31};
  int32_t expected = 0;
  int failures = 0;
  // The loop gives up once ten failures are counted, so one wrong rule does not flood the log with
  // hundreds of thousands of messages. The expected number simply grows by one a day, which also
  // proves that the numbering has no gaps or repeats.
  for (sys_days d = origin; d <= last && failures < 10; d += days{1}, ++expected) {
    const year_month_day ymd{d};
    const int day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const int month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int y = static_cast<int>(ymd.year());
    const int32_t n = DayNumber(day, month, y);
    if (n != expected) {
      ADD_FAILURE() << y << "-" << month << "-" << day << ": " << n << " instead of " << expected;
      ++failures;
    }
    // Both sides count from Sunday as 0 to Saturday as 6, so they compare without conversion.
    if (Weekday(n) != static_cast<int>(weekday{d}.c_encoding())) {
      ADD_FAILURE() << "weekday of " << y << "-" << month << "-" << day;
      ++failures;
    }
    // Formatting every day would be slow; the first and last day of every
    // month and 29 February carry the calendar's turns.
    const bool monthEdge = day == 1 || ymd == year_month_day{year_month_day_last{ymd.year(), month_day_last{ymd.month()}}};
    if (monthEdge) {
      char want[32];
      std::snprintf(want, sizeof want, "%04d/%02d/%02d", y, month, day);
      if (FormatDate("yyyy/mm/dd", n) != want) {
        ADD_FAILURE() << FormatDate("yyyy/mm/dd", n) << " instead of " << want;
        ++failures;
      }
    }
  }
  // The count ends one above the last day number, 876581: 2400 years * 365 days plus 6 * 97 leap
  // days. It also fails if the loop stopped early.
  EXPECT_EQ(expected, 876582);
}

// Day 0 is a Saturday, so the weekday equals (n + 6) mod 7 with Sunday as 0. For 7 March 1997 the
// day number is 145067, and 145073 mod 7 is 5, a Friday.
TEST(CalendarTest, WeekdaysCountFromSaturdayFirstJanuary1600) {
  EXPECT_EQ(Weekday(0), 6);
  EXPECT_EQ(Weekday(1), 0);
  EXPECT_EQ(Weekday(DayNumber(7, 3, 1997)), 5);  // a Friday
  EXPECT_EQ(Weekday(DayNumber(24, 8, 1995)), 4);  // Windows 95 came out on a Thursday
}

// The parts are not range checked: they are added up as seconds and whole days are dropped.
// 23:63:62 is 82800 + 3780 + 62 = 86642, less 86400 leaves 242.
TEST(CalendarTest, SecondsOfDayCarryAndWrap) {
  struct Case {
    int h, m, s;
    int32_t seconds;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0},         {1, 2, 3, 3723},     {12, 0, 0, 43200},  {23, 59, 59, 86399},
      {24, 0, 0, 0},        {25, 0, 0, 3600},    {12, 60, 0, 46800}, {23, 59, 60, 0},
      {0, 0, 62, 62},       {14, 5, 9, 50709},   {23, 63, 62, 242}, {47, 0, 1, 82801},
  };
  for (const Case& c : cases) EXPECT_EQ(SecondsOfDay(c.h, c.m, c.s), c.seconds) << c.h << ":" << c.m << ":" << c.s;
}

// --- formatting with pictures -------------------------------------------

struct PictureCase {
  std::string picture;
  // A day number in the date tests, seconds since midnight in the time tests.
  int32_t value;
  std::string text;
};

// A field starts at the first lower-case letter of its kind, or at the first capital if there is
// none, and runs on over both cases. Numbers are set flush right, names flush left. The case at
// each position decides what goes there: a spare digit place is 0 under a small letter and blank
// under a capital, and a name's letter is capitalised under a capital. So "mMM" gives "0 3" for
// March, while in "MMm" the field is only the last place.
TEST_F(DateFormatTest, FormatDateFillsTheFirstFieldOfEachLetter) {
  const int32_t leapDay = DayNumber(29, 2, 1996);
  const int32_t march7 = DayNumber(7, 3, 1997);  // a Friday
  const std::vector<PictureCase> cases = {
      {"mm/dd/yy", leapDay, "02/29/96"},
      {"mm/dd/yy", DayNumber(29, 2, 1900), "  /  /  "},
      {"mm/dd/yy", DayNumber(0, 0, 1980), "  /  /  "},
      {"dd nnn ", march7, "07 Mar "},
      {"dd/mm/yyyy", march7, "07/03/1997"},
      {"yyyy/mm/dd", march7, "1997/03/07"},
      {"MM/dd/yy", march7, " 3/07/97"},
      {"DD/mm/yy", march7, " 7/03/97"},
      {"yy/mm/dd", DayNumber(5, 1, 2005), "05/01/05"},
      {"y", leapDay, "6"},  // digits that do not fit are lost from the left
      {"mmm", march7, "003"},
      {"mMM", march7, "0 3"},
      {"MMm", march7, "MM3"},
      {"nnn", march7, "Mar"},
      {"NNN", march7, "MAR"},
      {"nnnnnnnnn", DayNumber(1, 9, 1997), "September"},
      {"Nnn", march7, "NMa"},
      {"nnnnnnnnnnnn", march7, "March       "},
      {"nN", DayNumber(1, 5, 1997), "MA"},
      {"nNN", march7, "MAR"},
      {"www dd", march7, "Fri 07"},
      {"WWWWWWWWW!", march7, "FRIDAY   !"},
      {"w", DayNumber(1, 1, 1600), "S"},
      // Only the first field of each letter is filled.
      {"dd dd", march7, "07 dd"},
      // A lower-case letter is looked for first, anywhere in the picture.
      {"Date: dd", march7, "Date: 07"},
      {"YYyy", march7, "YY97"},
      {"dD", march7, "07"},
      // Other characters are copied as they are.
      {"[dd-mm] at", march7, "[07-03] at"},
      {"", march7, ""},
      // No valid date: every field letter becomes a blank.
      {"dd nnn www yy MM", -1, "                "},
      {"Today", -1, "To a "},
  };
  for (const PictureCase& c : cases) EXPECT_EQ(FormatDate(c.picture, c.value), c.text) << c.picture;
}

// Numbers below 0 or above 876581 are treated like -1, so a caller may pass any int32_t. The last
// line holds the upper edge, 31 December 3999, which is still shown.
TEST_F(DateFormatTest, DayNumbersOutsideTheCalendarShowNoDate) {
  EXPECT_EQ(FormatDate("dd/mm/yy", -5), "  /  /  ");
  EXPECT_EQ(FormatDate("dd/mm/yy", 876582), "  /  /  ");
  EXPECT_EQ(FormatDate("dd/mm/yy", INT32_MAX), "  /  /  ");
  EXPECT_EQ(FormatDate("dd/mm/yy", 876581), "31/12/99");
}

// The cut comes before the fields are filled. In the second picture it removes the 41st character,
// leaving a single "h", and 13 hours in one place keep only their last digit, 3. Filling first
// would have left the 1.
TEST_F(DateFormatTest, PictureIsCutToFortyCharacters) {
  const std::string picture = "dd/mm/yy" + std::string(40, '.');
  const std::string text = FormatDate(picture, DayNumber(7, 3, 1997));
  EXPECT_EQ(text, "07/03/97" + std::string(32, '.'));
  EXPECT_EQ(FormatTime(std::string(39, '.') + "hh", 3600 * 13), std::string(39, '.') + "3");
}

// The swap does not depend on a field or a valid date: slashes standing alone and those between
// blanked fields change too.
TEST_F(DateFormatTest, DateSeparatorReplacesEverySlash) {
  Program().dateSeparator = '.';
  EXPECT_EQ(FormatDate("dd/mm/yy", DayNumber(7, 3, 1997)), "07.03.97");
  EXPECT_EQ(FormatDate("mm/dd/yy", -1), "  .  .  ");
  EXPECT_EQ(FormatDate("//", 0), "..");
}

// A small "t" in the picture switches the hours to the twelve-hour clock, where hour 0 and hour 12
// both show as 12 and 13 shows as 1. Capital "HH" only turns the leading zero into a blank; it
// does not choose the clock.
TEST_F(DateFormatTest, FormatTimeWithAndWithoutTheTwelveHourClock) {
  const std::vector<PictureCase> cases = {
      {"hh:mm:ss ", 0, "00:00:00 "},
      {"hh:mm:ss", 86399, "23:59:59"},
      {"hh:mm:ss", 13 * 3600 + 1, "13:00:01"},
      {"HH:mm", 9 * 3600 + 5 * 60, " 9:05"},
      {"HH:mm", 21 * 3600 + 5 * 60, "21:05"},
      {"HH:mmt", 12 * 3600, "12:00p"},
      {"HH:mmt", 0, "12:00a"},
      {"HH:mmt", 21 * 3600 + 5 * 60, " 9:05p"},
      {"HH:mmt", 11 * 3600 + 59 * 60, "11:59a"},
      {"HH:mmt", 13 * 3600, " 1:00p"},
      {"HH:mmt", 23 * 3600 + 59 * 60, "11:59p"},
      {"HH:mmte", 21 * 3600 + 5 * 60, " 9:05pm"},
      {"hh:mm:ss te", 30, "12:00:30 am"},
      {"h", 23 * 3600, "3"},
      // "e" stands for the m of am and pm only with a "t".
      {"hh:mme", 0, "00:00e"},
      // An upper-case T is no am/pm letter, and the hours stay 24-hour.
      {"hh T", 13 * 3600, "13 T"},
      // Only the first "t" and the first "e" are am/pm letters.
      {"hhtt ee", 14 * 3600, "02pt me"},
  };
  for (const PictureCase& c : cases) EXPECT_EQ(FormatTime(c.picture, c.value), c.text) << c.picture << " " << c.value;
}

TEST_F(DateFormatTest, TimeSeparatorReplacesEveryColonButNotTheM) {
  Program().timeSeparator = '.';
  EXPECT_EQ(FormatTime("hh:mm:ss ", 14 * 3600 + 5 * 60 + 9), "14.05.09 ");
  EXPECT_EQ(FormatTime("HH:mmte", 14 * 3600), " 2.00pm");
}

// The clock is read anew at each call, so changing the fake's date and time between calls changes
// the stamps.
TEST_F(DateFormatTest, StampsTakeTodayAndTheTimeFromDos) {
  dos.today = {1997, 3, 7, 5};
  dos.now = {14, 5, 9, 99};  // hundredths play no part
  EXPECT_EQ(DateStamp("dd nnn "), "07 Mar ");
  EXPECT_EQ(TimeStamp("hh:mm:ss "), "14:05:09 ");
  dos.today = {2026, 12, 31, 4};
  dos.now = {0, 0, 0, 0};
  EXPECT_EQ(DateStamp("dd nnn "), "31 Dec ");
  EXPECT_EQ(TimeStamp("hh:mm:ss "), "00:00:00 ");
}

// --- the country's pictures ----------------------------------------------

// Country information as DOS gives it for some countries.
struct Country {
  // Only labels failure messages; SetCountry does not write it to the buffer.
  int code;
  // Order of the date fields: 0 is month first, 1 day first, 2 year first.
  uint16_t dateFormat;
  char dateSeparator;
  char timeSeparator;
  bool clock24;
};
const Country kUnitedStates{1, 0, '-', ':', false};
const Country kUnitedKingdom{44, 1, '/', ':', true};
const Country kGermany{49, 1, '.', ':', true};
const Country kJapan{81, 2, '-', ':', true};

// Fills the buffer by the offsets of the DOS country information: the date order as a low byte
// first word at 0, the separators at 0Bh and 0Dh, and the clock flag at 11h. Clearing it first
// keeps nothing of an earlier country.
void SetCountry(test::FakeDos& dos, const Country& country) {
  dos.country.fill(0);
  dos.country[0] = static_cast<uint8_t>(country.dateFormat);
  dos.country[1] = static_cast<uint8_t>(country.dateFormat >> 8);
  dos.country[0x0B] = static_cast<uint8_t>(country.dateSeparator);
  dos.country[0x0D] = static_cast<uint8_t>(country.timeSeparator);
  dos.country[0x11] = country.clock24 ? 1 : 0;
}

TEST_F(DateFormatTest, CountryInfoTellsDosTwoApart) {
  struct Case {
    DosVersion version;
    bool dos2;
  };
  for (const Case& c : {Case{{7, 10}, false}, Case{{2, 11}, true}, Case{{3, 0}, false}, Case{{1, 0}, false}}) {
    std::array<uint8_t, 34> buffer{};
    // Starts with the opposite of the expected value, so a call that leaves the flag unset fails
    // the test.
    bool dos2 = !c.dos2;
    dos.version = c.version;
    EXPECT_TRUE(CountryInfo(buffer, dos2));
    EXPECT_EQ(dos2, c.dos2) << int(c.version.major);
    EXPECT_EQ(buffer, dos.country);
  }
  dos.countryOk = false;
  std::array<uint8_t, 34> buffer{};
  bool dos2 = true;
  EXPECT_FALSE(CountryInfo(buffer, dos2));
  // The flag is written even when DOS refuses the information.
  EXPECT_FALSE(dos2);
}

// The picture itself always carries slashes; the country's separator goes to the program values
// and appears only when FormatDate swaps it in. Asking for a capital first field affects a leading
// day or month, but a leading year stays in small letters.
TEST_F(DateFormatTest, DatePictureFollowsTheCountrysDateOrder) {
  struct Case {
    Country country;
    bool fourDigitYear;
    bool lowerFirstField;
    std::string picture;
  };
  const std::vector<Case> cases = {
      {kUnitedStates, false, true, "mm/dd/yy"},    {kUnitedStates, true, true, "mm/dd/yyyy"},
      {kUnitedStates, false, false, "MM/dd/yy"},   {kUnitedStates, true, false, "MM/dd/yyyy"},
      {kUnitedKingdom, false, true, "dd/mm/yy"},   {kUnitedKingdom, true, false, "DD/mm/yyyy"},
      {kGermany, false, true, "dd/mm/yy"},         {kGermany, false, false, "DD/mm/yy"},
      {kJapan, false, true, "yy/mm/dd"},           {kJapan, true, true, "yyyy/mm/dd"},
      {kJapan, false, false, "yy/mm/dd"},
      // A date order DOS does not define counts as month first.
      {Country{0, 3, '/', ':', true}, false, true, "mm/dd/yy"},
      {Country{0, 0x0100, '/', ':', true}, true, false, "MM/dd/yyyy"},
  };
  for (const Case& c : cases) {
    ResetProgramValues(&dos);
    SetCountry(dos, c.country);
    EXPECT_EQ(DatePicture(c.fourDigitYear, c.lowerFirstField), c.picture) << c.country.code;
    EXPECT_EQ(Program().dateSeparator, c.country.dateSeparator) << c.country.code;
    EXPECT_EQ(Program().timeSeparator, ':');  // only TimePicture sets it
  }
}

// The blank and the "e" for the m matter only on a twelve-hour clock, since a 24-hour country gets
// no am/pm letters at all. For the United States with all four options on, the parts join up as
// "hh:mm:ss" + " " + "t" + "e".
TEST_F(DateFormatTest, TimePictureFollowsTheCountrysClock) {
  struct Case {
    Country country;
    bool withSeconds, lowerHours, blankBeforeAmPm, withM;
    std::string picture;
  };
  const std::vector<Case> cases = {
      {kUnitedStates, false, false, false, true, "HH:mmte"},
      {kUnitedStates, true, true, true, true, "hh:mm:ss te"},
      {kUnitedStates, true, true, false, false, "hh:mm:sst"},
      {kUnitedStates, false, true, true, false, "hh:mm t"},
      {kUnitedKingdom, false, false, false, true, "HH:mm"},
      {kGermany, true, true, true, true, "hh:mm:ss"},
      {kJapan, false, true, false, false, "hh:mm"},
  };
  for (const Case& c : cases) {
    ResetProgramValues(&dos);
    SetCountry(dos, c.country);
    EXPECT_EQ(TimePicture(c.withSeconds, c.lowerHours, c.blankBeforeAmPm, c.withM), c.picture) << c.country.code;
    EXPECT_EQ(Program().timeSeparator, c.country.timeSeparator);
    EXPECT_EQ(Program().dateSeparator, '/');  // only DatePicture sets it
  }
}

TEST_F(DateFormatTest, ATimeSeparatorOfTheCountryReachesLaterStamps) {
  Country finland{358, 1, '.', '.', true};
  SetCountry(dos, finland);
  EXPECT_EQ(TimeStamp("hh:mm:ss "), "14:05:09 ");
  // Called only for its side effect of storing the country's time separator; the picture it
  // returns is dropped. The same stamp before and after shows that the country has no influence
  // until then.
  TimePicture(false, false, false, true);
  EXPECT_EQ(TimeStamp("hh:mm:ss "), "14.05.09 ");
}

// When DOS refuses, an empty picture is the failure signal. It can be passed on unchecked, because
// formatting with it gives an empty text.
TEST_F(DateFormatTest, NoCountryInformationGivesEmptyPicturesAndKeepsSeparators) {
  dos.countryOk = false;
  EXPECT_EQ(DatePicture(false, true), "");
  EXPECT_EQ(TimePicture(false, false, false, true), "");
  EXPECT_EQ(Program().dateSeparator, '/');
  EXPECT_EQ(Program().timeSeparator, ':');
  // Every date and time formatted with them is empty.
  EXPECT_EQ(FormatDate(DatePicture(false, true), DayNumber(7, 3, 1997)), "");
  EXPECT_EQ(FormatTime(TimePicture(false, false, false, true), 3600), "");
}

// Under DOS 2 only the date order is taken from the country information. The dots and the
// twelve-hour flag set here must have no effect.
TEST_F(DateFormatTest, DosTwoKeepsTheSeparatorsAndTheTwentyFourHourPicture) {
  dos.version = {2, 11};
  SetCountry(dos, Country{0, 1, '.', '.', false});
  EXPECT_EQ(DatePicture(false, true), "dd/mm/yy");
  EXPECT_EQ(TimePicture(false, false, false, true), "HH:mm");
  EXPECT_EQ(Program().dateSeparator, '/');
  EXPECT_EQ(Program().timeSeparator, ':');
}

// The columns the listing builds from the country's pictures.
TEST_F(DateFormatTest, ListingColumnsForTwelveAndTwentyFourHourCountries) {
  struct Case {
    Country country;
    std::string date;  // 7 March 1997
    std::string time;  // 21:05
    std::string morning;  // 9:05
  };
  const std::vector<Case> cases = {
      {kUnitedStates, "03-07-97", " 9:05p", " 9:05a"},
      {kUnitedKingdom, "07/03/97", "21:05", " 9:05"},
      {kGermany, "07.03.97", "21:05", " 9:05"},
      {kJapan, "97-03-07", "21:05", " 9:05"},
  };
  for (const Case& c : cases) {
    ResetProgramValues(&dos);
    SetCountry(dos, c.country);
    const std::string datePicture = DatePicture(false, true);
    std::string timePicture = TimePicture(false, false, false, true);
    // Drops the m so that the column shows "p" instead of "pm": "HH:mmte" becomes "HH:mmt". A
    // 24-hour picture ends in "m" and is left whole. The empty check must come first, as back() on
    // an empty string is undefined.
    if (!timePicture.empty() && timePicture.back() == 'e') timePicture.pop_back();
    EXPECT_EQ(FormatDate(datePicture, DayNumber(7, 3, 1997)), c.date) << c.country.code;
    EXPECT_EQ(FormatTime(timePicture, SecondsOfDay(21, 5, 0)), c.time) << c.country.code;
    EXPECT_EQ(FormatTime(timePicture, SecondsOfDay(9, 5, 0)), c.morning) << c.country.code;
    // A FAT date of 0 is no date: blank fields with the separators.
    const std::string blank = std::string("  ") + c.country.dateSeparator + "  " + c.country.dateSeparator + "  ";
    // DayNumber gives -1 for day 0 of month 0, so the fields are blanked but the column keeps its
    // width of eight.
    EXPECT_EQ(FormatDate(datePicture, DayNumber(0, 0, 1980)), blank) << c.country.code;
  }
}

}  // namespace
}  // namespace nk
