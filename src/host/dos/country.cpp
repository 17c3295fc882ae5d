// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/country.h"

#include <algorithm>
#include <cstring>

#include "host/charset/utf8_text.h"
#include "support/le.h"

namespace nk::host {

namespace {

constexpr Country kCountries[] = {
    {1, "United States", 0, '-', ':', false, "$", ',', '.', 0, 2, ','},
    {33, "France", 1, '/', ':', true, "F", ' ', ',', 3, 2, ';'},
    {44, "United Kingdom", 1, '/', ':', true, "\u00A3", ',', '.', 0, 2, ','},
    {49, "Germany", 1, '.', ':', true, "DM", '.', ',', 3, 2, ';'},
    {81, "Japan", 2, '-', ':', true, "\u00A5", ',', '.', 0, 0, ','},
};

// Where the case-map routine of a code page other than 437 lies: a far
// address in the DOS kernel's segment, as DOS reports it. The program calls
// it through the CaseMap service; only its being there matters.
constexpr uint16_t kCaseMapSegment = 0x0070;
constexpr uint16_t kCaseMapOffset = 0x1F10;

std::string Transliterated(const CodePage& codePage, const std::string& utf8) {
  bool lossless = true;
  const std::string exact = codePage.FromUtf8(utf8, &lossless);
  if (lossless) return exact;
  const std::string ascii = LocaleText("ASCII").Encode(codePage.utf8().Decode(utf8));
  return ascii.empty() ? exact : ascii;
}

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

void FillCountryInfo(const Country& country, const CodePage& codePage, std::array<uint8_t, 34>& buffer) {
  buffer.fill(0);
  storeLe16(&buffer[0x00], country.dateOrder);
  // The symbol in the code page: where it has no form, as the C library
  // transliterates it (the pound sign as GBP under code page 866), else '?'.
  const std::string symbol = Transliterated(codePage, country.currency);
  const size_t symbolLength = std::min<size_t>(symbol.size(), 4);
  std::memcpy(&buffer[0x02], symbol.data(), symbolLength);
  buffer[0x07] = static_cast<uint8_t>(country.thousandsSeparator);
  buffer[0x09] = static_cast<uint8_t>(country.decimalSeparator);
  buffer[0x0B] = static_cast<uint8_t>(country.dateSeparator);
  buffer[0x0D] = static_cast<uint8_t>(country.timeSeparator);
  buffer[0x0F] = country.currencyFormat;
  buffer[0x10] = country.currencyDigits;
  buffer[0x11] = country.clock24 ? 1 : 0;
  // Code page 437 names no routine: the program keeps its own table, which
  // is that code page's, byte for byte.
  if (codePage.number() != 437) {
    storeLe16(&buffer[0x12], kCaseMapOffset);
    storeLe16(&buffer[0x14], kCaseMapSegment);
  }
  buffer[0x16] = static_cast<uint8_t>(country.listSeparator);
}

}  // namespace nk::host
