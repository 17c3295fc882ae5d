// SPDX-License-Identifier: GPL-3.0-or-later
// The second half of restoring one directory: the new image of the live
// directory in which every restored file's saved slots stand in front of its
// short entry, and that short entry is the saved one carrying the live first
// cluster and attributes. Nothing of the live directory is removed, moved or
// compacted.
#pragma once

#include <cstdint>

namespace nk {

struct DirImage;

// Fills newImage, whose entry count the caller has set to the live entry
// count plus the slots still needed, from liveImage and the saved groups left
// by the matching. Adds one to restoredCount for every live short entry that
// receives a group.
//
// On a damaged directory or record the copy still stays inside both images:
// a saved group goes to one live entry only (a second live entry of the same
// 8.3 name keeps its own entry), a broken group is never copied, no copy runs
// past the end of newImage, and whatever the copy leaves unfilled at its end
// is zero bytes (end markers), never undefined contents.
void BuildNewImage(const DirImage& liveImage, DirImage& savedImage, DirImage& newImage,
                   uint16_t& restoredCount);

}  // namespace nk
