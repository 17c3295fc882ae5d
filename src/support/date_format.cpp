// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/date_format.h"

#include <algorithm>

#include "support/le.h"
#include "support/program_values.h"
#include "support/text_format.h"

namespace nk {

namespace {

constexpr int kFirstYear = 1600;
constexpr int kLastYear = 3999;
constexpr int32_t kSecondsPerDay = 86400;

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// Offsets in the country information.
constexpr size_t kDateFormatOffset = 0x00;
constexpr size_t kDateSeparatorOffset = 0x0B;
constexpr size_t kTimeSeparatorOffset = 0x0D;
constexpr size_t kTimeFormatOffset = 0x11;

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - ('a' - 'A')) : c; }
char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

int DaysInMonth(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Leap years from year 1 up to and including the year (the 4000 rule never
// applies below 4000).
int32_t LeapYearsUpTo(int year) { return year / 4 - year / 100 + year / 400; }

// Days from 1 January 1600 to 1 January of the year.
int32_t DaysBeforeYear(int year) {
  return 365 * (year - kFirstYear) + LeapYearsUpTo(year - 1) - LeapYearsUpTo(kFirstYear - 1);
}

// The last valid day number: 31 December 3999.
int32_t LastDayNumber() { return DaysBeforeYear(kLastYear + 1) - 1; }

struct CalendarDate {
  int day = 0;
  int month = 0;
  int year = 0;
};

// A valid day number back into day, month and year.
CalendarDate DateOfDayNumber(int32_t n) {
  CalendarDate date;
  // The estimate lies at most one year too high; the loops correct it.
  date.year = std::clamp(kFirstYear + static_cast<int>(n / 365), kFirstYear, kLastYear);
  while (date.year > kFirstYear && DaysBeforeYear(date.year) > n) --date.year;
  while (date.year < kLastYear && DaysBeforeYear(date.year + 1) <= n) ++date.year;
  int32_t rest = n - DaysBeforeYear(date.year);
  date.month = 1;
  while (date.month < 12 && rest >= DaysInMonth(date.month, date.year)) {
    rest -= DaysInMonth(date.month, date.year);
    ++date.month;
  }
  date.day = static_cast<int>(rest) + 1;
  return date;
}

// The field of a letter: the first place of the letter in lower case, else in
// upper case, and the same letter in either case after it. Empty (start npos)
// when the picture has no such letter.
struct Field {
  size_t start = std::string::npos;
  size_t length = 0;
};

Field FindField(const std::string& picture, char lowerLetter) {
  Field field;
  field.start = picture.find(lowerLetter);
  if (field.start == std::string::npos) field.start = picture.find(ToUpper(lowerLetter));
  if (field.start == std::string::npos) return field;
  size_t end = field.start;
  while (end < picture.size() && ToLower(picture[end]) == lowerLetter) ++end;
  field.length = end - field.start;
  return field;
}

// Writes a number right-aligned into the letter's field: digits that do not
// fit are lost from the left; a place left of the digits gets "0" under a
// lower-case letter and a blank under an upper-case one.
void FillNumber(std::string& picture, char lowerLetter, int32_t value) {
  const Field field = FindField(picture, lowerLetter);
  if (field.start == std::string::npos) return;
  const std::string digits = LongToText(value);
  for (size_t i = 0; i < field.length; ++i) {
    const size_t place = field.start + field.length - 1 - i;  // from the right
    if (i < digits.size())
      picture[place] = digits[digits.size() - 1 - i];
    else
      picture[place] = IsLower(picture[place]) ? '0' : ' ';
  }
}

// Writes a name into the letter's field, cut or padded with blanks to the
// field's length; a place under an upper-case letter gets the upper case.
void FillName(std::string& picture, char lowerLetter, const std::string& name) {
  const Field field = FindField(picture, lowerLetter);
  if (field.start == std::string::npos) return;
  for (size_t i = 0; i < field.length; ++i) {
    const size_t place = field.start + i;
    const char c = i < name.size() ? name[i] : ' ';
    picture[place] = IsLower(picture[place]) ? c : ToUpper(c);
  }
}

std::string MonthName(int month) { return month >= 1 && month <= 12 ? kMonthNames[month - 1] : ""; }
std::string DayName(int weekday) { return weekday >= 0 && weekday <= 6 ? kDayNames[weekday] : ""; }

std::string CutPicture(const std::string& picture) { return picture.substr(0, kMaxPictureLength); }

void ReplaceAll(std::string& text, char from, char to) { std::replace(text.begin(), text.end(), from, to); }

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && year % 4000 != 0 && (year % 100 != 0 || year % 400 == 0);
}

int32_t DayNumber(int day, int month, int year) {
  if (year < 100) year += 1900;
  if (year < kFirstYear || year > kLastYear) return -1;
  if (month < 1 || month > 12) return -1;
  if (day < 1 || day > DaysInMonth(month, year)) return -1;
  int32_t n = DaysBeforeYear(year);
  for (int m = 1; m < month; ++m) n += DaysInMonth(m, year);
  return n + day - 1;
}

int32_t SecondsOfDay(int hours, int minutes, int seconds) {
  const int64_t total = static_cast<int64_t>(hours % 24) * 3600 + static_cast<int64_t>(minutes) * 60 + seconds;
  return static_cast<int32_t>(total % kSecondsPerDay);
}

int Weekday(int32_t dayNumber) { return static_cast<int>((static_cast<int64_t>(dayNumber) + 6) % 7); }

std::string FormatDate(const std::string& picture, int32_t dayNumber) {
  std::string text = CutPicture(picture);
  // Only the day numbers of 1600 to 3999 name a date; -1 and anything else
  // outside that range shows the fields as blanks.
  if (dayNumber < 0 || dayNumber > LastDayNumber()) {
    for (char& c : text) {
      const char lower = ToLower(c);
      if (lower == 'm' || lower == 'n' || lower == 'd' || lower == 'y' || lower == 'w') c = ' ';
    }
  } else {
    const CalendarDate date = DateOfDayNumber(dayNumber);
    FillNumber(text, 'm', date.month);
    FillNumber(text, 'd', date.day);
    FillNumber(text, 'y', date.year);
    FillName(text, 'n', MonthName(date.month));
    FillName(text, 'w', DayName(Weekday(dayNumber)));
  }
  ReplaceAll(text, '/', Program().dateSeparator);
  return text;
}

std::string FormatTime(const std::string& picture, int32_t timeOfDay) {
  std::string text = CutPicture(picture);
  int32_t hours = timeOfDay / 3600;
  const int32_t minutes = (timeOfDay % 3600) / 60;
  const int32_t seconds = timeOfDay % 60;
  size_t mPlace = std::string::npos;
  const size_t tPlace = text.find('t');
  if (tPlace != std::string::npos) {
    text[tPlace] = hours < 12 ? 'a' : 'p';
    // The "m" of am and pm is written last: as an "m" it would be taken for
    // the minutes field.
    mPlace = text.find('e');
    if (hours == 0)
      hours = 12;
    else if (hours > 12)
      hours -= 12;
  }
  FillNumber(text, 'h', hours);
  FillNumber(text, 'm', minutes);
  FillNumber(text, 's', seconds);
  ReplaceAll(text, ':', Program().timeSeparator);
  if (mPlace != std::string::npos) text[mPlace] = 'm';
  return text;
}

std::string DateStamp(const std::string& picture) {
  const DosDate today = Dos().Today();
  return FormatDate(picture, DayNumber(today.day, today.month, today.year));
}

std::string TimeStamp(const std::string& picture) {
  const DosTime now = Dos().Now();
  return FormatTime(picture, SecondsOfDay(now.hour, now.minute, now.second));
}

bool CountryInfo(std::array<uint8_t, 34>& buffer, bool& dos2) {
  dos2 = Dos().Version().major == 2;
  uint16_t error = 0;
  return Dos().CountryInfo(buffer, error);
}

std::string DatePicture(bool fourDigitYear, bool lowerFirstField) {
  std::array<uint8_t, 34> country{};
  bool dos2 = false;
  if (!CountryInfo(country, dos2)) return std::string();
  uint16_t format = loadLe16(&country[kDateFormatOffset]);
  if (format > 2) format = 0;
  std::string picture;
  if (format == 2) {
    picture = fourDigitYear ? "yyyy/mm/dd" : "yy/mm/dd";
  } else {
    picture = format == 0 ? "mm/dd/yyyy" : "dd/mm/yyyy";
    if (!lowerFirstField) picture.replace(0, 2, format == 0 ? "MM" : "DD");
    if (!fourDigitYear) picture.resize(8);
  }
  if (!dos2) Program().dateSeparator = static_cast<char>(country[kDateSeparatorOffset]);
  return picture;
}

std::string TimePicture(bool withSeconds, bool lowerHours, bool blankBeforeAmPm, bool withM) {
  std::array<uint8_t, 34> country{};
  bool dos2 = false;
  if (!CountryInfo(country, dos2)) return std::string();
  std::string picture = "hh:mm:ss";
  if (!lowerHours) picture.replace(0, 2, "HH");
  if (!withSeconds) picture.resize(5);
  if (!dos2) {
    Program().timeSeparator = static_cast<char>(country[kTimeSeparatorOffset]);
    const bool twelveHourClock = (country[kTimeFormatOffset] & 0x01) == 0;
    if (twelveHourClock) {
      if (blankBeforeAmPm) picture += ' ';
      picture += 't';
      if (withM) picture += 'e';
    }
  }
  return picture;
}

}  // namespace nk
