// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/dir_image.h"

#include "support/memory_blocks.h"

namespace nk {

DirImage* NewEmptyImage() { return NewRecord<DirImage>(); }

void ReleaseImage(DirImage* image) {
  if (image == nullptr) return;
  // The size freed comes from count, so count has to match what the buffer still holds.
  if (image->buffer != nullptr) FreeBlock(image->buffer, image->count * kEntryBytes);
  DisposeRecord(image);
}

uint16_t CountUsedEntries(const DirImage& image) {
  for (uint32_t i = 0; i < image.count; ++i)
    if (EntryAt(image, i)[0] == 0) return static_cast<uint16_t>(i);
  return image.count;
}

void TrimImage(DirImage& image) {
  const uint16_t used = CountUsedEntries(image);
  if (used >= image.count) return;
  // With 5 of 512 entries used, 507 * 32 = 16224 bytes go back, from offset 160 on.
  FreeBlock(image.buffer + used * kEntryBytes, (image.count - used) * kEntryBytes);
  // The whole block is gone by now; null keeps ReleaseImage from freeing it again.
  if (used == 0) image.buffer = nullptr;
  image.count = used;
}

}  // namespace nk
