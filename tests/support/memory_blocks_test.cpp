// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/memory_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "fake_dos.h"
#include "support/program_values.h"
#include "volume/dir_image.h"

namespace nk {
namespace {

constexpr size_t kArenaBytes = 1u << 20;
constexpr size_t kImageBytes = 4096;

class MemoryBlocksTest : public ::testing::Test {
 protected:
  MemoryBlocksTest() : dos(kArenaBytes, kImageBytes) {}
  void SetUp() override { ResetProgramValues(&dos); }

  Arena& arena() { return dos.Memory(); }
  const uint8_t* start() { return arena().Start(); }
  uint32_t used() { return AddressDistance(arena().Top(), arena().Start()); }

  test::FakeDos dos;
};

// A byte stream that records the count of every primitive transfer, serves
// reads from a counter and keeps what is written.
class CountingStream : public ByteStream {
 public:
  void Read(uint8_t* destination, uint16_t count) override {
    reads.push_back(count);
    for (uint16_t i = 0; i < count; ++i) destination[i] = static_cast<uint8_t>(next++);
  }
  void Write(const uint8_t* source, uint16_t count) override {
    writes.push_back(count);
    written.insert(written.end(), source, source + count);
  }
  std::vector<uint16_t> reads;
  std::vector<uint16_t> writes;
  std::vector<uint8_t> written;
  uint32_t next = 0;
};

// --- allocation --------------------------------------------------------------

TEST_F(MemoryBlocksTest, ZeroAndNegativeSizesGiveNoBlockAndTakeNothing) {
  EXPECT_EQ(AllocBlock(0), nullptr);
  EXPECT_EQ(AllocBlock(-1), nullptr);
  EXPECT_EQ(AllocBlock(INT32_MIN), nullptr);
  EXPECT_EQ(used(), kImageBytes);
}

TEST_F(MemoryBlocksTest, BlocksUpToAndBeyondOnePieceAreContiguous) {
  struct Case {
    int32_t size;
    uint32_t taken;  // what the heap grows by: whole 8-byte units
  };
  const std::vector<Case> cases = {
      {1, 8}, {32, 32}, {65520, 65520}, {65521, 65528}, {2 * 65520, 2 * 65520},
      {2 * 65520 + 1, 2 * 65520 + 8}, {300000, 300000},
  };
  for (const Case& c : cases) {
    uint8_t* block = AllocBlock(c.size);
    ASSERT_NE(block, nullptr) << c.size;
    EXPECT_EQ(block, start() + kImageBytes) << c.size;
    EXPECT_EQ(used(), kImageBytes + c.taken) << c.size;
    // The whole block is one region: a following block lies behind all of it.
    uint8_t* after = AllocBlock(8);
    EXPECT_EQ(after, block + c.taken) << c.size;
    FreeBlock(after, 8);
    FreeBlock(block, c.size);
    EXPECT_EQ(used(), kImageBytes) << c.size;
  }
}

TEST_F(MemoryBlocksTest, RequestAboveTheLargestFreeRegionFailsThoughTotalFreeSuffices) {
  // Three holes of 200000 bytes between kept blocks, and less than that above.
  std::vector<uint8_t*> holes, kept;
  for (int i = 0; i < 3; ++i) {
    holes.push_back(AllocBlock(200000));
    kept.push_back(AllocBlock(32));
  }
  const uint32_t above = static_cast<uint32_t>(kArenaBytes) - used();
  uint8_t* filler = AllocBlock(static_cast<int32_t>(above - 100000));
  ASSERT_NE(filler, nullptr);
  for (uint8_t* h : holes) FreeBlock(h, 200000);
  ASSERT_EQ(arena().LargestFree(), 200000u);
  const uint8_t* top = arena().Top();

  EXPECT_EQ(AllocBlock(200001), nullptr);  // 600000 bytes are free in all
  EXPECT_EQ(AllocBlock(500000), nullptr);
  EXPECT_EQ(arena().Top(), top);
  EXPECT_EQ(arena().LargestFree(), 200000u);
  // The free regions are as they were: the first hole still serves a block
  // of its full size, in its own place.
  EXPECT_EQ(AllocBlock(200000), holes[0]);
}

TEST_F(MemoryBlocksTest, FirstFitTakesTheFirstHoleLargeEnoughAndLeavesTheRestInPlace) {
  uint8_t* a = AllocBlock(100000);
  uint8_t* keepA = AllocBlock(32);
  uint8_t* b = AllocBlock(300000);
  uint8_t* keepB = AllocBlock(32);
  ASSERT_NE(keepA, nullptr);
  ASSERT_NE(keepB, nullptr);
  FreeBlock(a, 100000);
  FreeBlock(b, 300000);

  // A large block does not fit the first hole: it comes from the second.
  uint8_t* big = AllocBlock(200000);
  EXPECT_EQ(big, b);
  // Small ones fill the first hole from its start, then what is left of it.
  uint8_t* small1 = AllocBlock(60000);
  EXPECT_EQ(small1, a);
  uint8_t* small2 = AllocBlock(40000);
  EXPECT_EQ(small2, a + 60000);
  // The rest of the second hole stays free behind the large block.
  uint8_t* rest = AllocBlock(100000);
  EXPECT_EQ(rest, b + 200000);
}

TEST_F(MemoryBlocksTest, AllocationFailsSoftlyWhenTheArenaIsFull) {
  uint8_t* all = AllocBlock(static_cast<int32_t>(kArenaBytes - kImageBytes));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(AllocBlock(1), nullptr);
  EXPECT_EQ(NewRecord<DirImage>(), nullptr);
  FreeBlock(all, static_cast<int32_t>(kArenaBytes - kImageBytes));
  DirImage* image = NewRecord<DirImage>();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->buffer, nullptr);
  EXPECT_EQ(image->count, 0);
  DisposeRecord(image);
  EXPECT_EQ(used(), kImageBytes);
}

TEST_F(MemoryBlocksTest, InstallingThePolicyTwiceChangesNothing) {
  InstallAllocationPolicy();
  InstallAllocationPolicy();
  EXPECT_TRUE(Program().allocationPolicyInstalled);
  EXPECT_EQ(AllocBlock(static_cast<int32_t>(kArenaBytes)), nullptr);
}

// --- release ---------------------------------------------------------------

TEST_F(MemoryBlocksTest, FreeingATailKeepsTheHeadAsAShorterBlock) {
  // A directory image of 100 entries trimmed to its first 60.
  uint8_t* block = AllocBlock(100 * 32);
  uint8_t* behind = AllocBlock(32);
  std::memset(block, 0xAB, 100 * 32);
  FreeBlock(block + 60 * 32, 40 * 32);
  // The tail is free again: a request of its size lands there ...
  uint8_t* reuse = AllocBlock(40 * 32);
  EXPECT_EQ(reuse, block + 60 * 32);
  std::memset(reuse, 0, 40 * 32);
  // ... and the head is untouched and can be released with its new size.
  for (int i = 0; i < 60 * 32; ++i) ASSERT_EQ(block[i], 0xAB) << i;
  FreeBlock(reuse, 40 * 32);
  FreeBlock(block, 60 * 32);
  FreeBlock(behind, 32);
  EXPECT_EQ(used(), kImageBytes);
  EXPECT_EQ(arena().LargestFree(), kArenaBytes - kImageBytes);
}

TEST_F(MemoryBlocksTest, FreeingTheTailOfALargeBlockAtTheTopLowersTheTop) {
  // 6250 entries are more than three pieces; the tail itself spans two.
  const int32_t entries = 6250;
  uint8_t* block = AllocBlock(entries * 32);
  ASSERT_NE(block, nullptr);
  FreeBlock(block + 3000 * 32, (entries - 3000) * 32);
  EXPECT_EQ(arena().Top(), block + 3000 * 32);
  FreeBlock(block, 3000 * 32);
  EXPECT_EQ(used(), kImageBytes);
}

TEST_F(MemoryBlocksTest, TrimmedDirectoryImageGivesItsTailBack) {
  DirImage* image = NewEmptyImage();
  ASSERT_NE(image, nullptr);
  image->count = 10;
  image->buffer = AllocBlock(10 * kEntryBytes);
  ASSERT_NE(image->buffer, nullptr);
  FillBlock(image->buffer, 10 * kEntryBytes, 0);
  for (int i = 0; i < 4; ++i) EntryAt(*image, i)[0] = 'A';
  TrimImage(*image);
  EXPECT_EQ(image->count, 4);
  EXPECT_EQ(arena().Top(), image->buffer + 4 * kEntryBytes);
  ReleaseImage(image);
  EXPECT_EQ(used(), kImageBytes);
}

TEST_F(MemoryBlocksTest, FreeingNothingChangesNothing) {
  uint8_t* block = AllocBlock(64);
  FreeBlock(block, 0);
  FreeBlock(nullptr, 64);
  FreeBlock(block, -64);
  EXPECT_EQ(used(), kImageBytes + 64);
  EXPECT_EQ(AllocBlock(8), block + 64);
}

// --- copy, fill and stream transfers -------------------------------------------

TEST_F(MemoryBlocksTest, MoveAndFillReachEveryByteAcrossPieces) {
  const int32_t count = 2 * kPieceBytes + 1;
  uint8_t* source = AllocBlock(count);
  uint8_t* destination = AllocBlock(count);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(destination, nullptr);
  for (int32_t i = 0; i < count; ++i) source[i] = static_cast<uint8_t>(i % 251);
  FillBlock(destination, count, 0x5A);
  for (int32_t i = 0; i < count; ++i) ASSERT_EQ(destination[i], 0x5A) << i;
  MoveBlock(source, destination, count);
  EXPECT_EQ(std::memcmp(source, destination, static_cast<size_t>(count)), 0);
  // A count of 0 (or less) touches nothing.
  FillBlock(destination, 0, 0xFF);
  FillBlock(destination, -5, 0xFF);
  MoveBlock(source + 1, destination, 0);
  EXPECT_EQ(std::memcmp(source, destination, static_cast<size_t>(count)), 0);
}

TEST_F(MemoryBlocksTest, StreamTransfersGoInPiecesOf65520FromTheStart) {
  struct Case {
    int32_t count;
    std::vector<uint16_t> pieces;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {-1, {}},
      {1, {1}},
      {65520, {65520}},
      {65521, {65520, 1}},
      {2 * 65520, {65520, 65520}},
      {2 * 65520 + 1, {65520, 65520, 1}},
      {200000, {65520, 65520, 65520, 3440}},
  };
  std::vector<uint8_t> memory(200000);
  for (const Case& c : cases) {
    CountingStream stream;
    ReadBlock(stream, memory.data(), c.count);
    EXPECT_EQ(stream.reads, c.pieces) << c.count;
    WriteBlock(stream, memory.data(), c.count);
    EXPECT_EQ(stream.writes, c.pieces) << c.count;
  }
}

TEST_F(MemoryBlocksTest, StreamPiecesFollowEachOtherThroughTheBlock) {
  const int32_t count = 2 * kPieceBytes + 7;
  std::vector<uint8_t> memory(static_cast<size_t>(count));
  CountingStream stream;
  ReadBlock(stream, memory.data(), count);
  for (int32_t i = 0; i < count; ++i) ASSERT_EQ(memory[i], static_cast<uint8_t>(i)) << i;
  WriteBlock(stream, memory.data(), count);
  EXPECT_EQ(stream.written, memory);
}

// --- the memory tally ------------------------------------------------------------

TEST_F(MemoryBlocksTest, TallyMeasuresUpToTheTopIncludingHolesBelowIt) {
  EXPECT_EQ(MemoryInUse(), static_cast<int32_t>(kImageBytes));
  uint8_t* a = AllocBlock(10000);
  uint8_t* b = AllocBlock(5000);
  ASSERT_NE(b, nullptr);
  FreeBlock(a, 10000);  // a hole below the top still counts
  EXPECT_EQ(MemoryInUse(), static_cast<int32_t>(kImageBytes + 10000 + 5000));
  TallyMemory(0);
  EXPECT_EQ(Program().memoryTally.peakUsed, static_cast<int32_t>(kImageBytes + 15000));
  EXPECT_EQ(Program().memoryTally.peakProjected, static_cast<int32_t>(kImageBytes + 15000));
}

TEST_F(MemoryBlocksTest, TallyNeverLowersEitherPeak) {
  MemoryTally& tally = Program().memoryTally;
  TallyMemory(0);
  EXPECT_EQ(tally.peakUsed, static_cast<int32_t>(kImageBytes));
  EXPECT_EQ(tally.peakProjected, static_cast<int32_t>(kImageBytes));

  uint8_t* block = AllocBlock(20000);
  TallyMemory(3200);
  const int32_t inUse = static_cast<int32_t>(kImageBytes + 20000);
  EXPECT_EQ(tally.peakUsed, inUse);
  EXPECT_EQ(tally.peakProjected, inUse + 3200);

  // A negative or zero extra, less memory in use: neither peak goes down.
  TallyMemory(-100000);
  TallyMemory(0);
  FreeBlock(block, 20000);
  TallyMemory(0);
  TallyMemory(-1);
  EXPECT_EQ(tally.peakUsed, inUse);
  EXPECT_EQ(tally.peakProjected, inUse + 3200);

  // A larger projection with less in use raises only the projection.
  TallyMemory(50000);
  EXPECT_EQ(tally.peakUsed, inUse);
  EXPECT_EQ(tally.peakProjected, static_cast<int32_t>(kImageBytes) + 50000);
}

TEST(AddressDistanceTest, AbsoluteDistanceEitherWay) {
  uint8_t bytes[100] = {};
  EXPECT_EQ(AddressDistance(bytes, bytes + 99), 99u);
  EXPECT_EQ(AddressDistance(bytes + 99, bytes), 99u);
  EXPECT_EQ(AddressDistance(bytes, bytes), 0u);
}

}  // namespace
}  // namespace nk
