// CRC-32 with the polynomial of zip and PNG (bit-reflected 0xEDB88320, the
// value inverted before and after), continued from `seed`, the CRC of the
// bytes before: the same value as zlib's crc32(). On x86-64 processors with
// carry-less multiplication the bulk of a run is folded 64 bytes at a time
// (several times as fast as zlib's tables); the rest, and every run on other
// processors, goes through zlib.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nk::host {

uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t seed = 0);

}  // namespace nk::host
