// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS countries the emulated machine knows, with the date and time
// conventions that the country information reports.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/charset/code_page.h"

namespace nk::host {

struct Country {
  int code = 1;
  const char* name = "";
  uint16_t dateOrder = 0;  // 0 month day year, 1 day month year, 2 year month day
  char dateSeparator = '-';
  char timeSeparator = ':';
  bool clock24 = false;
  const char* currency = "";  // UTF-8; at most 4 bytes in the code page
  char thousandsSeparator = ',';
  char decimalSeparator = '.';
  uint8_t currencyFormat = 0;  // bit 0: symbol after the value; bit 1: a blank between
  uint8_t currencyDigits = 2;
  char listSeparator = ',';
};

// The country of a DOS country code, or null for a code the table lacks.
const Country* FindCountry(int code);

// The codes of the table, for messages: "1, 33, 44, 49, 81".
std::string KnownCountryCodes();

// The 34-byte country information of INT 21h AX=3800h: 00h date format
// (word), 02h currency symbol (zero-terminated), 07h thousands separator,
// 09h decimal separator, 0Bh date separator, 0Dh time separator, 0Fh currency
// format, 10h currency digits, 11h time format (bit 0 set: 24-hour clock),
// 12h case-map routine (far address; zero under code page 437, so that the
// program keeps its own table, which is that code page's; under any other
// the address of the routine the CaseMap service stands for), 16h list
// separator. Text is in the code page.
void FillCountryInfo(const Country& country, const CodePage& codePage, std::array<uint8_t, 34>& buffer);

}  // namespace nk::host
