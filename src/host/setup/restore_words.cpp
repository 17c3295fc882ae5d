// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/setup/restore_words.h"

namespace nk::host {

namespace {

// Looks for the pair anywhere, so "A/r" and "/README" count too: a needless true is allowed, a
// wrong false is not.
bool ArgumentMayRestore(const std::string& argument) {
  for (size_t i = 0; i < argument.size(); ++i) {
    // Where char is signed, an uncast byte could never compare as 0x80 or more.
    const auto c = static_cast<unsigned char>(argument[i]);
    if (c >= 0x80) return true;
    if (c == '/' && i + 1 < argument.size() && (argument[i + 1] == 'r' || argument[i + 1] == 'R')) return true;
  }
  return false;
}

}  // namespace

bool DosArgumentsMayRestore(const std::vector<std::string>& dosArguments) {
  for (const std::string& argument : dosArguments)
    if (ArgumentMayRestore(argument)) return true;
  return false;
}

}  // namespace nk::host
