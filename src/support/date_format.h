// SPDX-License-Identifier: GPL-3.0-or-later
// Dates and times: day numbers of the Gregorian calendar from 1 January 1600,
// times of day in seconds, and the picture-driven formatter behind the debug
// log's time stamps and the listing's date and time columns.
//
// A picture is a string of at most 40 characters. The letters m (month),
// d (day), y (year), n (month name), w (weekday name), h (hours), s (seconds)
// stand for fields; t and e stand for the am/pm letters of a 12-hour clock.
// A lower-case field letter pads a number with zeros, an upper-case one with
// blanks (and upper-cases a name). "/" becomes the date separator and ":" the
// time separator of the country.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nk {

// The most characters a picture, a formatted date or a formatted time holds.
constexpr size_t kMaxPictureLength = 40;

// Days from 1 January 1600 (day 0) to the date; -1 when it is no valid date
// of 1600 to 3999. A year below 100 means 1900 + year.
int32_t DayNumber(int day, int month, int year);
// ((hours mod 24) * 3600 + minutes * 60 + seconds) mod 86400.
int32_t SecondsOfDay(int hours, int minutes, int seconds);
// Weekday of a day number, 0 = Sunday.
int Weekday(int32_t dayNumber);
bool IsLeapYear(int year);

std::string FormatDate(const std::string& picture, int32_t dayNumber);
std::string FormatTime(const std::string& picture, int32_t timeOfDay);
// Today's date and the present time of day (hundredths ignored), formatted.
std::string DateStamp(const std::string& picture);
std::string TimeStamp(const std::string& picture);

// DOS's country information into the 34-byte buffer; also tells whether DOS
// is version 2 (whose buffer has no separators). True when DOS supplied it.
bool CountryInfo(std::array<uint8_t, 34>& buffer, bool& dos2);
// The country's date picture ("mm/dd/yy", "dd/mm/yyyy", "yy/mm/dd" ...);
// sets the date separator. Empty when DOS gives no country information.
std::string DatePicture(bool fourDigitYear, bool lowerFirstField);
// The country's time picture ("hh:mm:ss", "HH:mmte" ...); sets the time
// separator. Empty when DOS gives no country information.
std::string TimePicture(bool withSeconds, bool lowerHours, bool blankBeforeAmPm, bool withM);

}  // namespace nk
