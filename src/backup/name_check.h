// SPDX-License-Identifier: GPL-3.0-or-later
// Saved long names that no Windows accepts are not put back: a restore
// drops the group of a name of more than 20 slots (255 characters), one with
// a character Windows refuses in a long name (\ / : * ? " < > | and the
// controls below 20h), one that is "." or "..", and one with characters
// after its end mark (a NUL inside the name). Where the front end asks for
// it, a group whose long name another entry of the directory already ends
// with (a live one, or one put back before it), regardless of case, is
// dropped too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nk {

struct DirImage;

// The long name of a group, in UTF-16 code units; false when it is no name
// Windows accepts.
bool ReadValidLongName(const uint8_t* groupStart, const uint8_t* shortEntry, std::u16string& name);

// Drops (marks deleted) every saved group whose long name is not valid,
// with the reporter's line for a damaged group.
void DropInvalidNames(DirImage& savedImage);

// Drops every saved group left to put back whose long name, regardless of
// case, equals that of a live group of the directory or of a saved group
// before it, with the reporter's line for a name taken.
void DropTakenNames(const DirImage& liveImage, DirImage& savedImage);

}  // namespace nk
