// SPDX-License-Identifier: GPL-3.0-or-later
// Little-endian stores and loads for the image kit. The kit stands apart from
// the program (it builds the images the program is tested on), so it keeps
// its own few lines instead of borrowing the program's.
#pragma once

#include <array>
#include <cstdint>

namespace nk::kit {

// One 32-byte directory entry or long-name slot, exactly as on the disk.
using Entry = std::array<uint8_t, 32>;

// The 11 bytes of an 8.3 name as a directory entry stores them: the name
// filled with blanks to 8 bytes, then the extension filled to 3.
using ShortName = std::array<uint8_t, 11>;

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace nk::kit
