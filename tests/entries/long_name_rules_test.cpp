// SPDX-License-Identifier: GPL-3.0-or-later
// Which long names may go on a disk: the names Windows refuses, and the
// slot layouts that hide a NUL inside a name or run past 255 characters.
#include "entries/long_name_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "backup_file_writer.h"
#include "support/fat_layout.h"
#include "support/le.h"

namespace nk::test {
namespace {

// The slots of `name` as one buffer, highest slot first.
std::vector<uint8_t> SlotBytes(const std::u16string& name) {
  const Entries slots = LongNameSlots(name, ShortEntry("NAME    TXT"));
  std::vector<uint8_t> bytes;
  for (const RawEntry& slot : slots) bytes.insert(bytes.end(), slot.begin(), slot.end());
  return bytes;
}

bool Valid(const std::u16string& name) {
  const std::vector<uint8_t> bytes = SlotBytes(name);
  return IsValidLongName(bytes.data(), static_cast<uint32_t>(bytes.size() / kEntryBytes));
}

struct NameCase {
  const char* label;
  std::u16string name;
  bool valid;
};

class LongNameRulesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(LongNameRulesTest, AcceptsWhatWindowsAccepts) {
  EXPECT_EQ(Valid(GetParam().name), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LongNameRulesTest,
    ::testing::Values(NameCase{"plain", u"My Letters from 1996.doc", true},
                      NameCase{"exactly one slot", u"Thirteen char", true},
                      NameCase{"unicode", u"R\u00E9sum\u00E9 \u65E5\u672C.txt", true},
                      NameCase{"leading dot", u".profile", true}, NameCase{"three dots", u"...", true},
                      NameCase{"255 characters", std::u16string(255, u'a'), true},
                      NameCase{"256 characters", std::u16string(256, u'a'), false},
                      NameCase{"dot", u".", false}, NameCase{"dot dot", u"..", false},
                      NameCase{"backslash", u"a\\b", false}, NameCase{"slash", u"a/b", false},
                      NameCase{"colon", u"c:x", false}, NameCase{"star", u"*.txt", false},
                      NameCase{"question mark", u"why?", false}, NameCase{"quote", u"say \"hi\"", false},
                      NameCase{"less than", u"a<b", false}, NameCase{"greater than", u"a>b", false},
                      NameCase{"bar", u"a|b", false}, NameCase{"escape", u"a\x1B[2Jb", false},
                      NameCase{"tab", u"a\tb", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
      std::string name;
      for (const char* c = info.param.label; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

// A NUL ends a name; a name that goes on after it hides characters that no
// directory listing shows.
TEST(LongNameRules, ANulInsideTheNameIsRefused) {
  std::vector<uint8_t> bytes = SlotBytes(u"abcdefghijklmnopq");  // two slots, 4 characters in the second
  ASSERT_EQ(bytes.size(), 2u * kEntryBytes);
  EXPECT_TRUE(IsValidLongName(bytes.data(), 2));
  // Slot 1 (the second entry) holds the name's start: put a NUL at its 3rd character.
  storeLe16(bytes.data() + kEntryBytes + kSlotCharOffsets[2], 0);
  EXPECT_FALSE(IsValidLongName(bytes.data(), 2));
  // A name of NUL alone is empty.
  std::vector<uint8_t> empty = SlotBytes(u"a");
  storeLe16(empty.data() + kSlotCharOffsets[0], 0);
  EXPECT_FALSE(IsValidLongName(empty.data(), 1));
}

TEST(LongNameRules, MoreThanTwentySlotsAreRefused) {
  const std::vector<uint8_t> bytes = SlotBytes(std::u16string(21 * 13, u'a'));
  EXPECT_FALSE(IsValidLongName(bytes.data(), 21));
  EXPECT_FALSE(IsValidLongName(bytes.data(), 0));
}


// The rules read plainly, one character after another, as the test's
// reference for the reading that the program makes.
bool PlainValid(const uint8_t* groupStart, uint32_t slots) {
  if (slots == 0 || slots > 20) return false;
  std::u16string name;
  bool ended = false;
  for (uint32_t k = slots; k-- > 0;) {
    for (const uint16_t c : CharactersOfSlot(groupStart + k * kEntryBytes)) {
      if (ended) {
        if (c != 0xFFFF) return false;
      } else if (c == 0) {
        ended = true;
      } else {
        if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
        name += static_cast<char16_t>(c);
      }
    }
  }
  return !name.empty() && name.size() <= 255 && name != u"." && name != u"..";
}

TEST(LongNameRules, RandomGroupsAgreeWithThePlainReading) {
  // Characters drawn mostly from those that decide: 0, the fill, refused
  // ones, dots, and a few ordinary ones.
  const uint16_t pool[] = {0, 0xFFFF, 0xFFFF, '.', '.', 'a', 0x00E9, 0x3042, '/', '|', 0x1F, 0x7F, 0xFFFE};
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  std::vector<uint8_t> bytes(21 * kEntryBytes);
  for (int round = 0; round < 20000; ++round) {
    const uint32_t slots = next() % 22;
    for (uint32_t k = 0; k < 21; ++k) {
      for (const uint32_t offset : kSlotCharOffsets) {
        // Often a name that ends cleanly: characters, then 0, then fill.
        storeLe16(bytes.data() + k * kEntryBytes + offset, pool[next() % (sizeof pool / sizeof pool[0])]);
      }
    }
    if (slots > 0 && next() % 2 == 0) {
      // A well-formed name of random length in the slots, perhaps a dot or two.
      const uint32_t length = next() % (slots * 13 + 1);
      for (uint32_t at = 0; at < slots * 13; ++at) {
        const uint32_t k = slots - 1 - at / 13;
        const uint16_t c = at < length ? (next() % 4 == 0 ? u'.' : u'x') : at == length ? 0 : 0xFFFF;
        storeLe16(bytes.data() + k * kEntryBytes + kSlotCharOffsets[at % 13], c);
      }
    }
    ASSERT_EQ(IsValidLongName(bytes.data(), slots), PlainValid(bytes.data(), slots)) << "round " << round;
  }
}

}  // namespace
}  // namespace nk::test
