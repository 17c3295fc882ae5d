// SPDX-License-Identifier: GPL-3.0-or-later
// DOS path names as the emulated machine reads them: an optional drive
// letter and colon, then components separated by backslashes (forward
// slashes are taken as well), "." and ".." resolved against the drive's
// current directory and never above its root.
#pragma once

#include <string>

#include "host/drive/drive.h"

namespace nk::host {

struct DosPath {
  char drive = 0;            // the letter given, upper case; 0 when none
  bool badDrive = false;     // a colon after something that is no letter
  bool rooted = false;       // the path part begins with a separator
  bool network = false;      // begins with two separators: \\SERVER\SHARE
  Components parts;          // as written, "." and ".." included, no empty ones
  bool trailingSeparator = false;  // ends with a separator after a component
};

// Splits a name; it ends at its first zero byte, as a DOS name does. With
// a double-byte code page the name is taken apart by character, so that a
// trail byte 5Ch separates nothing.
DosPath ParseDosPath(const std::string& name, const CodePage* codePage = nullptr);

// The components below the root that a parsed path names, starting from the
// current directory `current` unless it is rooted. ".." at the root stays at
// the root.
Components ResolveComponents(const Components& current, const DosPath& path);

}  // namespace nk::host
