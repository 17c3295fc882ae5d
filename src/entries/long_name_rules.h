// SPDX-License-Identifier: GPL-3.0-or-later
// What makes a long name one that Windows accepts: the test a saved name
// passes before it is put on a disk.
#pragma once

#include <cstdint>

namespace nk {

// At most 20 slots and 255 characters; not empty, "." or ".."; none of the
// characters Windows refuses in a long name (\ / : * ? " < > | and the
// controls 01h to 1Fh); and no NUL inside it: after the NUL that ends a name
// shorter than its slots hold, only the fill FFFFh follows. `groupStart` is
// the group's first entry (the slot with the highest number), `slots` the
// number of slots that follow it in order, that entry included.
bool IsValidLongName(const uint8_t* groupStart, uint32_t slots);

}  // namespace nk
