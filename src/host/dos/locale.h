// SPDX-License-Identifier: GPL-3.0-or-later
// What the host's locale settings mean for the emulated DOS machine: whether
// console text and host file names are UTF-8 (then the machine's code page
// is converted) or bytes that pass unconverted (the C and POSIX locales), and
// which DOS country the locale's territory stands for.
#pragma once

#include <string>

namespace nk::host {

struct HostLocale {
  bool utf8 = false;  // console text and host names are UTF-8
  int country = 1;    // the DOS country code of the territory
  std::string charset = "ASCII";  // the character set, as iconv names it
};

// The locale that decides a category, as the C library picks it: LC_ALL when
// set and not empty, else the category's own variable, else LANG.
std::string LocaleName(const char* lcAll, const char* lcCategory, const char* lang);

// True when the locale name's character set is UTF-8 ("en_US.UTF-8",
// "C.utf8"); the C and POSIX locales and names without a character set are
// not.
bool LocaleIsUtf8(const std::string& name);

// The character set of a locale name: the one the name gives
// ("ru_RU.KOI8-R"), else the one the installed locale's definition gives
// ("de_DE"), else ASCII (the C and POSIX locales, and a locale the system
// lacks).
std::string LocaleCharset(const std::string& name);

// The DOS country of a locale name's territory: en_US 1, en_GB 44, de_* 49,
// fr_FR 33, ja_JP 81; C, POSIX and anything else 1.
int LocaleCountry(const std::string& name);

// The host locale from the environment: LC_CTYPE decides the character set,
// LC_TIME the country (whose date and time formats the program uses).
HostLocale ReadHostLocale();

}  // namespace nk::host
