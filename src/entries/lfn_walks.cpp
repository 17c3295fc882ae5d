// SPDX-License-Identifier: GPL-3.0-or-later
#include "entries/lfn_walks.h"

#include <algorithm>

namespace nk {

// Counts the slots and the short entry, cut at the image's end: slot number 3 at index 8 of 10
// gives 2.
uint32_t GroupRunEntries(const DirImage& image, const uint8_t* groupStart) {
  const uint32_t index = static_cast<uint32_t>(groupStart - image.buffer) / kEntryBytes;
  if (index >= image.count) return 0;
  return std::min<uint32_t>(SlotNumber(groupStart) + 1u, image.count - index);
}

}  // namespace nk
