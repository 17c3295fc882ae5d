// SPDX-License-Identifier: GPL-3.0-or-later
// CRC-32 with the polynomial of zip and PNG (bit-reflected 0xEDB88320, the
// value inverted before and after), continued from `seed`, the CRC of the
// bytes before: the same value as zlib's crc32(). Computed by the Intel
// storage acceleration library (ISA-L), which picks at run time the fastest
// code the processor has (carry-less multiplication on x86-64), several
// times as fast as zlib's tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nk::host {

uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t seed = 0);

}  // namespace nk::host
