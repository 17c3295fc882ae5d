// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/dos_path.h"

namespace nk::host {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

DosPath ParseDosPath(const std::string& name, const CodePage* codePage) {
  const std::string text = name.substr(0, name.find('\0'));
  DosPath path;
  size_t i = 0;
  if (text.size() >= 2 && text[1] == ':') {
    if (IsLetter(text[0])) {
      // Clearing bit 20h makes a letter upper case: 'c' (63h) becomes 'C' (43h).
      path.drive = static_cast<char>(text[0] & ~0x20);
    } else {
      path.badDrive = true;
    }
    i = 2;
  }
  if (i < text.size() && IsSeparator(text[i])) {
    path.rooted = true;
    // Two separators after a drive, as in "C:\\X", do not make a network name.
    path.network = i == 0 && text.size() > 1 && IsSeparator(text[1]);
  }
  std::string part;
  bool lastWasSeparator = false;
  // The loop runs one step past the end, so that the last component is stored by the same branch
  // as the others.
  while (i <= text.size()) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (!part.empty()) path.parts.push_back(part);
      part.clear();
      if (i < text.size()) lastWasSeparator = true;
      ++i;
      continue;
    }
    // A double-byte character is taken whole: its trail byte may be 5Ch.
    const size_t length = codePage != nullptr ? codePage->CharacterLength(text, i) : 1;
    // The length must be at least 1, or the loop would not advance.
    part.append(text, i, length);
    i += length;
    lastWasSeparator = false;
  }
  // "A\" sets this, but "\" alone does not, having no component.
  path.trailingSeparator = !path.parts.empty() && lastWasSeparator;
  return path;
}

Components ResolveComponents(const Components& current, const DosPath& path) {
  // "C:X" is not rooted and so starts from the current directory; from A\B, "..\C" gives A\C.
  Components result = path.rooted ? Components{} : current;
  for (const std::string& part : path.parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!result.empty()) result.pop_back();
      continue;
    }
    result.push_back(part);
  }
  return result;
}

}  // namespace nk::host
