// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/posix/crc32.h"

#include <isa-l/crc.h>

namespace nk::host {

uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t seed) {
  // An empty run leaves the CRC at `seed`; `bytes` is not touched and may be null.
  if (count == 0) return seed;
  return crc32_gzip_refl(seed, bytes, count);
}

}  // namespace nk::host
