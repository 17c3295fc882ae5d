// SPDX-License-Identifier: GPL-3.0-or-later
// A directory held in memory: its entries, one 32-byte entry after the other
// in on-disk order. Directories are addressed by their first cluster
// throughout the program; cluster 0 stands for the root directory.
#pragma once

#include <cstdint>

#include "support/fat_layout.h"

namespace nk {

struct Volume;

struct DirImage {
  uint8_t* buffer = nullptr;  // count * 32 bytes, or null
  uint16_t count = 0;         // entries held
  uint32_t dirCluster = 0;    // 0 for the root and for images built in memory
  Volume* volume = nullptr;   // none for images built in memory
};

// A new image with no entries, or null when memory is short.
DirImage* NewEmptyImage();
// Releases the entries (count * 32 bytes) and the image.
void ReleaseImage(DirImage* image);
// The index of the first entry whose first byte is 0, or count.
uint16_t CountUsedEntries(const DirImage& image);
// Cuts the image before its end marker and gives the tail back at once.
void TrimImage(DirImage& image);

// The entry at an index (no bound check: callers stay below count).
inline uint8_t* EntryAt(const DirImage& image, uint32_t index) {
  return image.buffer + index * static_cast<uint32_t>(kEntryBytes);
}

}  // namespace nk
