// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/country.h"

#include <algorithm>
#include <cstring>

#include "support/le.h"

namespace nk::host {

namespace {

// Code page 437: 9Ch is the pound sign, 9Dh the yen sign.
constexpr Country kCountries[] = {
    {1, "United States", 0, '-', ':', false, "$", ',', '.', 0, 2, ','},
    {33, "France", 1, '/', ':', true, "F", ' ', ',', 3, 2, ';'},
    {44, "United Kingdom", 1, '/', ':', true, "\x9C", ',', '.', 0, 2, ','},
    {49, "Germany", 1, '.', ':', true, "DM", '.', ',', 3, 2, ';'},
    {81, "Japan", 2, '-', ':', true, "\x9D", ',', '.', 0, 0, ','},
};

}  // namespace

const Country* FindCountry(int code) {
  for (const Country& country : kCountries)
    if (country.code == code) return &country;
  return nullptr;
}

std::string KnownCountryCodes() {
  std::string text;
  for (const Country& country : kCountries) {
    if (!text.empty()) text += ", ";
    text += std::to_string(country.code);
  }
  return text;
}

void FillCountryInfo(const Country& country, std::array<uint8_t, 34>& buffer) {
  buffer.fill(0);
  storeLe16(&buffer[0x00], country.dateOrder);
  const size_t symbolLength = std::min<size_t>(std::strlen(country.currency), 4);
  std::memcpy(&buffer[0x02], country.currency, symbolLength);
  buffer[0x07] = static_cast<uint8_t>(country.thousandsSeparator);
  buffer[0x09] = static_cast<uint8_t>(country.decimalSeparator);
  buffer[0x0B] = static_cast<uint8_t>(country.dateSeparator);
  buffer[0x0D] = static_cast<uint8_t>(country.timeSeparator);
  buffer[0x0F] = country.currencyFormat;
  buffer[0x10] = country.currencyDigits;
  buffer[0x11] = country.clock24 ? 1 : 0;
  storeLe32(&buffer[0x12], 0);
  buffer[0x16] = static_cast<uint8_t>(country.listSeparator);
}

}  // namespace nk::host
