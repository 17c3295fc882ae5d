// SPDX-License-Identifier: GPL-3.0-or-later
// A block mapped from the system, with or without a middle of huge pages:
// it is all zeros, every byte of it can be written and read back, and it
// goes back whole.
#include "support/page_mapped_block.h"

#include <gtest/gtest.h>

#include <cstring>

namespace nk::test {
namespace {

TEST(PageMappedBlock, IsZerosAndWritableEndToEnd) {
  struct Case {
    size_t bytes;
    size_t ordinary;
  };
  const Case cases[] = {
      {4096, 0},                 // smaller than a huge page
      {size_t{4} << 20, 1 << 20},  // ordinary first megabyte, huge middle
      {size_t{4} << 20, 0},        // huge from the start
      {(size_t{5} << 20) + 123, 1 << 20},
      {size_t{3} << 20, size_t{3} << 20},  // ordinary throughout
  };
  for (const Case& c : cases) {
    uint8_t* block = MapPagedBlock(c.bytes, c.ordinary);
    ASSERT_NE(block, nullptr) << c.bytes;
    for (size_t at = 0; at < c.bytes; at += 4093) ASSERT_EQ(block[at], 0) << c.bytes << " at " << at;
    EXPECT_EQ(block[c.bytes - 1], 0);
    std::memset(block, 0xA5, c.bytes);
    for (size_t at = 0; at < c.bytes; at += 4093) ASSERT_EQ(block[at], 0xA5) << c.bytes << " at " << at;
    EXPECT_EQ(block[c.bytes - 1], 0xA5);
    UnmapPagedBlock(block, c.bytes);
  }
  EXPECT_EQ(MapPagedBlock(0, 0), nullptr);
  UnmapPagedBlock(nullptr, 10);
}

}  // namespace
}  // namespace nk::test
