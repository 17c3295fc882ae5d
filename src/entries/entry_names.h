// SPDX-License-Identifier: GPL-3.0-or-later
// The text forms of directory entries that messages, the debug log and the
// listing show, the equality of two 8.3 names, the marking of entries as
// deleted, and the step by which a walk goes down one directory level.
#pragma once

#include <cstdint>
#include <string>

#include "volume/dir_image.h"

namespace nk {

// The name of any entry of an image: the long name for a group start (built
// from its slots, at most 255 characters, cut before a character 00h), the
// label text for a volume label, NAME.EXT for anything else. A long name
// whose slots would run past the image's last entry is built from the slots
// that lie inside the image.
std::string EntryName(const DirImage& image, const uint8_t* entry);

// The low byte of each of `count` UCS-2 characters, in order; exactly
// `count` characters.
std::string SlotText(const uint8_t* characters, uint32_t count);

// The 8 name bytes and the 3 extension bytes exactly as stored, blanks
// included, with `separator` between them: "README   TXT" for a blank,
// "README  .TXT" for a dot.
std::string StoredShortName(const uint8_t* entry, char separator);

// The 8 name bytes and the 3 extension bytes are equal, byte for byte.
bool SameShortName(const uint8_t* a, const uint8_t* b);

// Marks every entry from `first` up to and including `last` deleted (first
// byte E5h, nothing else changes); only `last` when `first` lies after it.
// Both lie in one image.
void MarkDeleted(uint8_t* first, uint8_t* last);

// Extends CurrentPath by the entry's 8.3 name and a backslash, each field
// cut at its first blank; CurrentPath stays at most 255 characters.
void AppendToCurrentPath(const uint8_t* entry);

}  // namespace nk
