// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/unicode_rules.h"

#include <locale.h>

#include <cstring>

namespace nk {

void FollowUnicodeRules() {
  // Asking for the current name loads nothing. The C and POSIX locales are
  // the ones a run starts in; anything else was set here before.
  const char* now = ::setlocale(LC_CTYPE, nullptr);
  if (now != nullptr && std::strcmp(now, "C") != 0 && std::strcmp(now, "POSIX") != 0) return;
  if (::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) ::setlocale(LC_CTYPE, "");
}

}  // namespace nk
