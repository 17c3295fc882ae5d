// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/posix/crc32.h"

#include <array>

#include <isa-l/crc.h>

#include "host/posix/shared_library.h"

namespace nk::host {
namespace {

using IsalCrc = decltype(crc32_gzip_refl);

constexpr std::array<uint32_t, 256> ByteTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kByteTable = ByteTable();

// ISA-L's function, loaded at the first CRC of the run (only runs that
// write or read a journal compute one); null when the library cannot be
// loaded. The pointer, once found, is the same for the whole run.
IsalCrc* LoadedIsalCrc() {
  static IsalCrc* const crc = [] {
    static SharedLibrary isal("libisal.so.2");
    IsalCrc* found = nullptr;
    isal.Find("crc32_gzip_refl", found);
    return found;
  }();
  return crc;
}

}  // namespace

uint32_t TableCrc32(const uint8_t* bytes, size_t count, uint32_t seed) {
  uint32_t c = ~seed;
  for (size_t i = 0; i < count; ++i) c = kByteTable[(c ^ bytes[i]) & 0xFFu] ^ (c >> 8);
  return ~c;
}

uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t seed) {
  if (count == 0) return seed;
  if (IsalCrc* isal = LoadedIsalCrc()) return isal(seed, bytes, count);
  return TableCrc32(bytes, count, seed);
}

}  // namespace nk::host
