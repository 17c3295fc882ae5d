// SPDX-License-Identifier: GPL-3.0-or-later
// The slot's characters and the 64-bit accessors, which every front end and
// the host's journal take from one place.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "support/fat_layout.h"
#include "support/le.h"

namespace nk {
namespace {

// A slot as Windows writes the first slot of "Résumé of 1996.txt": its
// characters in three runs around the attribute, type, checksum and cluster
// fields, each little-endian.
TEST(FatLayout, CharactersOfSlotReadsTheThreeRunsInNameOrder) {
  const char16_t name[13] = {u'R', u'\u00E9', u's', u'u', u'm', u'\u00E9', u' ', u'o', u'f', u' ', u'1', u'9', u'9'};
  std::array<uint8_t, kEntryBytes> slot{};
  slot[kSequenceOffset] = 0x01;
  slot[kSlotAttributesOffset] = kSlotAttributes;
  slot[kChecksumOffset] = 0xAB;
  const uint32_t runs[3][2] = {{kChars1Offset, kChars1Count}, {kChars2Offset, kChars2Count}, {kChars3Offset, kChars3Count}};
  int k = 0;
  for (const auto& run : runs)
    for (uint32_t i = 0; i < run[1]; ++i, ++k) storeLe16(slot.data() + run[0] + 2 * i, static_cast<uint16_t>(name[k]));

  const SlotCharacters characters = CharactersOfSlot(slot.data());
  for (int i = 0; i < 13; ++i) EXPECT_EQ(characters[i], static_cast<uint16_t>(name[i])) << "character " << i;
}

TEST(FatLayout, SixtyFourBitValuesRoundTripLittleEndian) {
  std::array<uint8_t, 8> bytes{};
  storeLe64(bytes.data(), 0x0102030405060708ull);
  EXPECT_EQ(bytes, (std::array<uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(loadLe64(bytes.data()), 0x0102030405060708ull);
  storeLe64(bytes.data(), ~0ull);
  EXPECT_EQ(loadLe64(bytes.data()), ~0ull);
}

}  // namespace
}  // namespace nk
