// SPDX-License-Identifier: GPL-3.0-or-later
// The CRC-32 of the rollback journal against a plain bit-at-a-time CRC
// written here: every length around the folded blocks' edges, any start
// address, and runs continued from a seed.
#include "host/posix/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace nk::test {
namespace {

// Computes a reference CRC-32 one bit at a time, against which the tests hold host::Crc32 over
// repeatable pseudo-random bytes. The register is complemented on entry and on exit. A finished
// result can therefore seed the next run, whose entry step undoes the exit step before it.
uint32_t PlainCrc32(const uint8_t* bytes, size_t count, uint32_t seed) {
  uint32_t c = ~seed;
  for (size_t i = 0; i < count; ++i) {
    c ^= bytes[i];
    // The mask 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::vector<uint8_t> Noise(size_t count) {
  std::vector<uint8_t> bytes(count);
  // The state must not start at zero, since the shifts and xors would then keep it zero.
  uint32_t x = 2463534242u;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

TEST(Crc32, GivesTheCheckValueOfTheZipPolynomial) {
  const char* text = "123456789";
  EXPECT_EQ(host::Crc32(reinterpret_cast<const uint8_t*>(text), std::strlen(text)), 0xCBF43926u);
  EXPECT_EQ(host::Crc32(nullptr, 0), 0u);
  EXPECT_EQ(host::Crc32(nullptr, 0, 0x12345678u), 0x12345678u);
}

TEST(Crc32, EqualsTheBitwiseCrcAtEveryLengthAndStart) {
  const std::vector<uint8_t> bytes = Noise(5000);
  for (size_t start = 0; start < 16; ++start) {
    for (size_t count = 0; count <= 300; ++count)
      ASSERT_EQ(host::Crc32(bytes.data() + start, count), PlainCrc32(bytes.data() + start, count, 0))
          << start << " " << count;
  }
  // The largest count, 4992 from offset 7, ends at byte 4999, inside the 5000 made.
  for (size_t count : {511u, 512u, 513u, 2048u, 4096u, 4999u - 7u})
    EXPECT_EQ(host::Crc32(bytes.data() + 7, count), PlainCrc32(bytes.data() + 7, count, 0)) << count;
}

TEST(Crc32, ContinuesFromASeedAsOverTheJoinedBytes) {
  const std::vector<uint8_t> bytes = Noise(3000);
  // Splits 0 and 3000 leave one of the two runs empty.
  for (size_t split : {0u, 1u, 63u, 64u, 100u, 1000u, 2999u, 3000u}) {
    const uint32_t first = host::Crc32(bytes.data(), split);
    EXPECT_EQ(host::Crc32(bytes.data() + split, bytes.size() - split, first),
              PlainCrc32(bytes.data(), bytes.size(), 0))
        << split;
  }
  for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 0xDEADBEEFu})
    EXPECT_EQ(host::Crc32(bytes.data(), 1024, seed), PlainCrc32(bytes.data(), 1024, seed)) << seed;
}

}  // namespace
}  // namespace nk::test
