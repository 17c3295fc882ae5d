// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace nk::host {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return s;
}

// A variable set to the empty string counts as unset, so the next one in order decides.
bool Given(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

std::string LocaleName(const char* lcAll, const char* lcCategory, const char* lang) {
  if (Given(lcAll)) return lcAll;
  if (Given(lcCategory)) return lcCategory;
  if (Given(lang)) return lang;
  return "C";
}

bool LocaleIsUtf8(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return false;
  std::string codeset = name.substr(dot + 1);
  // The modifier is dropped before the comparison, so "de_DE.UTF-8@euro" is still UTF-8.
  codeset = Lower(codeset.substr(0, codeset.find('@')));
  return codeset == "utf-8" || codeset == "utf8";
}

std::string LocaleCharset(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot != std::string::npos) {
    // For "de_DE.ISO-8859-15@euro" the length is 17 - 5 - 1 = 11; without an '@' it is huge and
    // substr stops at the end of the name.
    const std::string codeset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
    if (!codeset.empty()) return codeset;
  }
  if (name.empty() || name == "C" || name == "POSIX") return "ASCII";
  // This builds a separate locale object and leaves the process's own locale alone; null means the
  // system cannot supply that name.
  const locale_t locale = ::newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return "ASCII";
  // The name is copied into a string first, because the returned pointer need not outlive the
  // locale object.
  const std::string codeset = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return codeset.empty() ? "ASCII" : codeset;
}

int LocaleCountry(const std::string& name) {
  // language_TERRITORY.codeset@modifier
  const std::string base = name.substr(0, name.find_first_of(".@"));
  const size_t underscore = base.find('_');
  const std::string language = base.substr(0, underscore);
  const std::string territory = underscore == std::string::npos ? "" : base.substr(underscore + 1);
  if (language == "en" && territory == "US") return 1;
  if (language == "en" && territory == "GB") return 44;
  // German needs no territory, so "de_AT" gives 49 too, while "fr_CA" falls through to 1.
  if (language == "de") return 49;
  if (language == "fr" && territory == "FR") return 33;
  if (language == "ja" && territory == "JP") return 81;
  return 1;
}

HostLocale ReadHostLocale() {
  const char* lcAll = std::getenv("LC_ALL");
  const char* lang = std::getenv("LANG");
  HostLocale locale;
  // Character set and country come from different categories: with LANG=de_DE.UTF-8 and
  // LC_TIME=en_GB.UTF-8 the text is UTF-8 and the country 44, unless LC_ALL overrides both.
  const std::string characters = LocaleName(lcAll, std::getenv("LC_CTYPE"), lang);
  locale.utf8 = LocaleIsUtf8(characters);
  locale.charset = locale.utf8 ? "UTF-8" : LocaleCharset(characters);
  locale.country = LocaleCountry(LocaleName(lcAll, std::getenv("LC_TIME"), lang));
  return locale;
}

}  // namespace nk::host
