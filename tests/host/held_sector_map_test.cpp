// SPDX-License-Identifier: GPL-3.0-or-later
// The table of held sectors: after any mix of inserts and erases it holds
// exactly what a plain ordered map holds (the erase that closes a gap in a
// probe run loses no sector, also where runs wrap round the table's end and
// as the table grows), and it refuses slot numbers it cannot keep.
#include "host/transaction/held_sector_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace nk::test {
namespace {

using host::HeldSectorMap;

struct MixCase {
  const char* name;
  uint32_t firstSector;  // sectors are drawn from [first, first + spread)
  uint32_t spread;
  unsigned erasePercent;
  size_t steps;
};

void ExpectSame(const HeldSectorMap& table, const std::map<uint32_t, HeldSectorMap::Slots>& model, const char* name) {
  ASSERT_EQ(table.size(), model.size()) << name;
  for (const auto& [sector, slots] : model) {
    HeldSectorMap::Slots found;
    ASSERT_TRUE(table.Find(sector, found)) << name << " sector " << sector;
    EXPECT_EQ(found.fresh, slots.fresh) << name;
    EXPECT_EQ(found.old, slots.old) << name;
  }
  std::vector<uint32_t> visited;
  table.ForEach([&](uint32_t sector) { visited.push_back(sector); });
  std::sort(visited.begin(), visited.end());
  std::vector<uint32_t> expected;
  for (const auto& held : model) expected.push_back(held.first);
  EXPECT_EQ(visited, expected) << name;
}

TEST(HeldSectorMap, HoldsWhatAnOrderedMapHoldsThroughInsertsAndErases) {
  const MixCase cases[] = {
      {"few sectors, many erases", 0, 300, 50, 20000},
      {"neighbouring runs, growing", 1000, 40000, 20, 60000},
      {"the highest sector numbers", UINT32_MAX - 5000, 5000, 35, 30000},
      {"sectors far apart", 0, UINT32_MAX - 1, 30, 30000},
  };
  for (const MixCase& c : cases) {
    std::mt19937 random(7);
    HeldSectorMap table;
    std::map<uint32_t, HeldSectorMap::Slots> model;
    size_t nextSlot = 0;
    for (size_t step = 0; step < c.steps; ++step) {
      const uint32_t sector = c.firstSector + static_cast<uint32_t>(random() % c.spread);
      const bool erase = random() % 100 < c.erasePercent;
      EXPECT_EQ(table.Contains(sector), model.count(sector) != 0) << c.name;
      if (erase) {
        table.Erase(sector);
        model.erase(sector);
      } else if (model.count(sector) == 0) {
        HeldSectorMap::Slots slots;
        slots.fresh = nextSlot++;
        slots.old = random() % 2 == 0 ? HeldSectorMap::kNoSlot : nextSlot++;
        ASSERT_TRUE(table.Insert(sector, slots)) << c.name;
        model[sector] = slots;
      }
    }
    ExpectSame(table, model, c.name);
    // Erasing everything in another order leaves nothing behind.
    std::vector<uint32_t> sectors;
    for (const auto& held : model) sectors.push_back(held.first);
    std::shuffle(sectors.begin(), sectors.end(), random);
    for (size_t k = 0; k < sectors.size(); ++k) {
      table.Erase(sectors[k]);
      model.erase(sectors[k]);
      if (k % 997 == 0) ExpectSame(table, model, c.name);
    }
    EXPECT_TRUE(table.empty()) << c.name;
  }
}

TEST(HeldSectorMap, RefusesSlotNumbersItCannotKeepAndClears) {
  HeldSectorMap table;
  HeldSectorMap::Slots slots;
  slots.fresh = HeldSectorMap::kMostSlots;
  EXPECT_FALSE(table.Insert(5, slots));
  slots.fresh = 1;
  slots.old = HeldSectorMap::kMostSlots;
  EXPECT_FALSE(table.Insert(5, slots));
  EXPECT_FALSE(table.Contains(5));
  slots.old = HeldSectorMap::kMostSlots - 1;
  ASSERT_TRUE(table.Insert(5, slots));
  HeldSectorMap::Slots found;
  ASSERT_TRUE(table.Find(5, found));
  EXPECT_EQ(found.old, HeldSectorMap::kMostSlots - 1);
  table.Clear();
  EXPECT_TRUE(table.empty());
  EXPECT_FALSE(table.Find(5, found));
  ASSERT_TRUE(table.Insert(5, slots));
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace nk::test
