// SPDX-License-Identifier: GPL-3.0-or-later
// The write-back cache across its blocks of memory (a first block smaller
// than the rest) and on into the spill file: every sector gives back the new
// and old bytes it was put with, also after forgotten sectors' slots were
// taken again.
#include "host/transaction/sector_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace nk::test {
namespace {

std::vector<uint8_t> Pattern(uint32_t sectorBytes, uint32_t sector, uint8_t salt) {
  std::vector<uint8_t> bytes(sectorBytes);
  for (uint32_t b = 0; b < sectorBytes; ++b) bytes[b] = static_cast<uint8_t>(sector * 7 + b * 13 + salt);
  return bytes;
}

void ExpectHeld(const host::SectorCache& cache, uint32_t sectorBytes, uint32_t sector, uint8_t salt) {
  std::vector<uint8_t> out(sectorBytes), spare(sectorBytes);
  bool failed = true;
  ASSERT_TRUE(cache.Get(sector, out.data(), failed)) << sector;
  EXPECT_EQ(out, Pattern(sectorBytes, sector, salt)) << sector;
  ASSERT_TRUE(cache.GetOld(sector, out.data(), failed)) << sector;
  EXPECT_EQ(out, Pattern(sectorBytes, sector, 1)) << sector;
  const uint8_t* view = cache.View(sector, false, spare.data(), failed);
  ASSERT_NE(view, nullptr) << sector;
  EXPECT_EQ(std::vector<uint8_t>(view, view + sectorBytes), Pattern(sectorBytes, sector, salt)) << sector;
}

TEST(SectorCache, GivesBackWhatWasPutAcrossItsBlocksAndTheSpillFile) {
  struct Case {
    uint32_t sectorBytes;
    size_t budget;
  };
  // Budgets past the first block and a second one, and one that ends inside
  // the first block.
  const Case cases[] = {{512, size_t{5} << 20}, {4096, size_t{7} << 20}, {2048, size_t{1} << 19}};
  for (const Case& c : cases) {
    host::SectorCache cache(c.sectorBytes, c.budget);
    // Two slots a sector: this many fill the memory and spill past it.
    const auto sectors = static_cast<uint32_t>(c.budget / c.sectorBytes / 2 + 300);
    for (uint32_t s = 0; s < sectors; ++s) {
      const std::vector<uint8_t> fresh = Pattern(c.sectorBytes, s * 3, 2), old = Pattern(c.sectorBytes, s * 3, 1);
      ASSERT_TRUE(cache.Put(s * 3, fresh.data(), old.data())) << c.sectorBytes << " " << s;
    }
    EXPECT_TRUE(cache.spilled()) << c.sectorBytes;
    for (uint32_t s = 0; s < sectors; ++s) ExpectHeld(cache, c.sectorBytes, s * 3, 2);
    // Every other sector forgotten, and new ones put in their slots.
    for (uint32_t s = 0; s < sectors; s += 2) cache.Forget(s * 3);
    for (uint32_t s = 0; s < sectors; s += 2) {
      const std::vector<uint8_t> fresh = Pattern(c.sectorBytes, s * 3 + 1, 5), old = Pattern(c.sectorBytes, s * 3 + 1, 1);
      ASSERT_TRUE(cache.Put(s * 3 + 1, fresh.data(), old.data()));
    }
    EXPECT_EQ(cache.size(), sectors);
    for (uint32_t s = 0; s < sectors; ++s) {
      if (s % 2 == 0) {
        EXPECT_FALSE(cache.Holds(s * 3));
        ExpectHeld(cache, c.sectorBytes, s * 3 + 1, 5);
      } else {
        ExpectHeld(cache, c.sectorBytes, s * 3, 2);
      }
    }
  }
}

}  // namespace
}  // namespace nk::test
