// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT in memory: 12-bit unpacking and packing, loading in chunks,
// writing every copy, entry access, free clusters, chain capacities and the
// cluster arithmetic.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fake_dos.h"
#include "fat_image.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/fat_table.h"
#include "volume/volume.h"
#include "volume_fixture.h"

namespace nk::test {
namespace {

using Calls = std::vector<std::string>;

// One row serves both directions: unpacking must give these words, and packing the same words must
// give the same three bytes. The 12-bit values FF0h and up are held in the table as FFF0h and up,
// while lower ones keep a zero top digit.
struct PairCase {
  // The middle byte is shared: its low half tops the even entry, its high half is the bottom of
  // the odd one. For 23 61 45 the even entry is 1h:23h = 123h and the odd one 45h:6h = 456h.
  std::array<uint8_t, 3> packed;
  uint16_t even;
  uint16_t odd;
};

// Both entries of a three-byte pair, as the table holds them.
const PairCase kPairs[] = {
    {{0xF0, 0xFF, 0xFF}, 0xFFF0, 0xFFFF},  // media byte F0h and end of chain
    {{0xF7, 0x0F, 0xFF}, 0xFFF7, 0xFFF0},  // bad cluster; reserved 0FF0h
    {{0xEF, 0x5F, 0x12}, 0x0FEF, 0x0125},  // 0FEFh is a plain cluster number
    {{0x23, 0x61, 0x45}, 0x0123, 0x0456},
    {{0x00, 0x00, 0x00}, 0x0000, 0x0000},
};

TEST(Fat12Codec, UnpacksEachPairAndMarksTheTopValues) {
  for (const auto& c : kPairs) {
    SCOPED_TRACE(std::to_string(c.even) + "/" + std::to_string(c.odd));
    std::array<uint8_t, 4> table{};
    UnpackFat12(c.packed.data(), table.data(), 2);
    EXPECT_EQ(loadLe16(&table[0]), c.even);
    EXPECT_EQ(loadLe16(&table[2]), c.odd);
  }
}

TEST(Fat12Codec, PacksBackToTheSameBytes) {
  for (const auto& c : kPairs) {
    SCOPED_TRACE(std::to_string(c.even) + "/" + std::to_string(c.odd));
    std::array<uint8_t, 4> table{};
    storeLe16(&table[0], c.even);
    storeLe16(&table[2], c.odd);
    std::array<uint8_t, 3> packed{};
    // With a highest cluster of 1, the pair (0, 1) is the last one packed. Only the low 12 bits of
    // a word reach the disk, so FFF7h packs as FF7h.
    PackFat12(table.data(), 2, 1, packed.data(), 3);
    EXPECT_EQ(packed, c.packed);
  }
}

// Packed and unpacked data share one start, and each pair grows from 3 bytes to 4. Going upward,
// pair (0, 1) would fill bytes 0 to 3 and destroy byte 3, the first of pair (2, 3), before it was
// read; from the top down, each pair is read before it is overwritten.
TEST(Fat12Codec, UnpacksInPlaceFromTheHighestEntryDown) {
  // Eight entries 1..8 packed into 12 bytes at the start of a 16-byte table.
  std::array<uint8_t, 16> table{};
  for (uint16_t a = 0; a < 8; ++a) {
    // Entry a starts at byte a * 3 / 2, rounded down. Entry 3 starts at byte 4 and owns the upper
    // 12 bits of the word there; entry 2 starts at byte 3 and owns the lower 12. The masks keep
    // the four bits that belong to the neighbour.
    uint8_t* p = &table[a * 3 / 2];
    if (a & 1)
      storeLe16(p, static_cast<uint16_t>((loadLe16(p) & 0x000F) | ((a + 1) << 4)));
    else
      storeLe16(p, static_cast<uint16_t>((loadLe16(p) & 0xF000) | (a + 1)));
  }
  UnpackFat12(table.data(), table.data(), 8);
  for (uint16_t a = 0; a < 8; ++a) EXPECT_EQ(loadLe16(&table[a * 2]), a + 1) << "entry " << a;
}

// Pairs are packed whole, so the length written is (highest / 2 + 1) * 3: for 5 and for 4 it is 9,
// for 6 it is 12.
TEST(Fat12Codec, TheLastPairPackedDependsOnTheHighestCluster) {
  std::array<uint8_t, 16> table{};
  for (uint16_t a = 0; a < 8; ++a) storeLe16(&table[a * 2], static_cast<uint16_t>(0x5A5 + a));
  struct Case {
    uint16_t highestCluster;
    size_t bytes;  // packed bytes written
  };
  // Odd 5: (4, 5) last. Even 4: (4, 5) last too. Even 6: (6, 7).
  for (const Case c : {Case{5, 9}, Case{4, 9}, Case{6, 12}, Case{3, 6}}) {
    SCOPED_TRACE(c.highestCluster);
    std::array<uint8_t, 15> packed{};
    PackFat12(table.data(), 8, c.highestCluster, packed.data(), packed.size());
    // The entries 5A5h to 5ACh pack to bytes that are all nonzero, so a zero byte here is one that
    // no pair was packed into.
    for (size_t i = 0; i < packed.size(); ++i) EXPECT_EQ(packed[i] != 0, i < c.bytes) << "byte " << i;
  }
}

TEST(Fat12Codec, PackingStaysInsideTheTableAndTheBuffer) {
  std::array<uint8_t, 8> table{};  // entries 0..3
  for (uint16_t a = 0; a < 4; ++a) storeLe16(&table[a * 2], 0x0FFF);
  std::array<uint8_t, 8> packed{};
  // A highest cluster far beyond both: entries 4 on pack as 0, and only the
  // pairs that fit in 7 bytes are packed.
  PackFat12(table.data(), 4, 4000, packed.data(), 7);
  // Two pairs fill bytes 0 to 5. Byte 6 lies within the length given, but a third pair would need
  // bytes 6 to 8; byte 7 lies outside that length and must stay untouched.
  EXPECT_EQ(packed, (std::array<uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
}

class FatTableTest : public VolumeTest {};

TEST_F(FatTableTest, AFloppyFatIsOneReadOfNineSectorsUnpackedToItsClusters) {
  kit::FatImage image(kit::FatParams::Floppy1440());
  image.SetFat(2, 3);
  image.SetFat(3, 0xFFF);
  image.SetFat(100, 0xFF7);
  image.SetFat(2848, 2);
  Mount(image);
  Open();
  // Nine sectors are 4608 packed bytes, which hold 3072 entries of 12 bits; at two bytes each the
  // table takes 6144.
  EXPECT_EQ(volume->fatBytes, 6144);
  EXPECT_EQ(GetFatEntry(*volume, 0), 0xFFF0);
  EXPECT_EQ(GetFatEntry(*volume, 1), 0xFFFF);
  EXPECT_EQ(GetFatEntry(*volume, 2), 3);
  EXPECT_EQ(GetFatEntry(*volume, 3), 0xFFFF);
  EXPECT_EQ(GetFatEntry(*volume, 100), kBadCluster);
  EXPECT_EQ(GetFatEntry(*volume, 2848), 2);
  // Above the highest cluster the table is zero.
  EXPECT_EQ(GetFatEntry(*volume, 2849), 0);
  EXPECT_EQ(GetFatEntry(*volume, 3071), 0);

  ClearCalls();
  // Copy numbers start at 1, and copy 2 follows the nine sectors of copy 1, at sector 10. The
  // table returned is separate from the volume's own and is the caller's to free, with the
  // volume's table size.
  uint8_t* copy2 = LoadFat(*volume, 2);
  ASSERT_NE(copy2, nullptr);
  EXPECT_EQ(dos.calls, (Calls{"read C 10 9 classic"}));
  FreeBlock(copy2, volume->fatBytes);
}

TEST_F(FatTableTest, AFat16FatIsReadInChunksOf8192Bytes) {
  kit::FatParams params = kit::FatParams::Fat16(16384, 1);  // 32768 clusters of 512 bytes
  kit::FatImage image(params);
  ASSERT_EQ(image.SectorsPerFat(), 127u);
  // A chunk holds 4096 two-byte entries, so entry 4095 ends the first chunk and entry 4096 begins
  // the second.
  image.SetFat(4095, 4096);
  image.SetFat(4096, 4097);
  image.SetFat(4097, 0xFFFF);
  image.SetFat(32000, 0xFFF7);
  Mount(image);
  // The volume is opened directly because the fixture's Open leaves the call list empty, and the
  // reads made while opening are what is looked at here.
  volume = OpenVolume('C');
  ASSERT_NE(volume, nullptr);
  Calls fatReads = dos.CallsStartingWith("read");
  fatReads.erase(fatReads.begin());  // the boot sector
  // 127 sectors at 16 a read make seven full reads and one of 15, the last starting at sector 1 +
  // 7 * 16 = 113.
  ASSERT_EQ(fatReads.size(), 8u);
  EXPECT_EQ(fatReads[0], "read C 1 16 classic");
  EXPECT_EQ(fatReads[1], "read C 17 16 classic");
  EXPECT_EQ(fatReads[7], "read C 113 15 classic");
  EXPECT_EQ(volume->fatBytes, 127 * 512);
  EXPECT_FALSE(volume->isFat12);
  EXPECT_EQ(GetFatEntry(*volume, 4095), 4096);
  EXPECT_EQ(GetFatEntry(*volume, 4096), 4097);
  EXPECT_EQ(GetFatEntry(*volume, 32000), kBadCluster);
}

TEST_F(FatTableTest, AFat12FatOfLargeSectorsUnpacksAcrossItsReadChunks) {
  // 4096-byte sectors: one read chunk is a single sector, which ends inside
  // the three-byte pair of entries 2730 and 2731.
  kit::FatParams params;
  params.fatBits = 12;
  params.bytesPerSector = 4096;
  params.sectorsPerCluster = 1;
  params.rootEntries = 512;
  // The root takes 512 * 32 / 4096 = 4 sectors and nine sectors in all precede the data, which
  // leaves 3000 clusters, numbered 2 to 3001.
  params.totalSectors = 3009;
  kit::FatImage image(params);
  ASSERT_EQ(image.SectorsPerFat(), 2u);
  for (uint16_t c = 2725; c < 2740; ++c) image.SetFat(c, static_cast<uint16_t>(c + 1));
  image.SetFat(2740, 0xFFF);
  image.SetFat(3001, 0xFF7);
  Mount(image);
  Open();
  ASSERT_TRUE(volume->isFat12);
  EXPECT_EQ(volume->highestCluster, 3001);
  for (uint16_t c = 2725; c < 2740; ++c) EXPECT_EQ(GetFatEntry(*volume, c), c + 1) << "cluster " << c;
  EXPECT_EQ(GetFatEntry(*volume, 2740), 0xFFFF);
  EXPECT_EQ(GetFatEntry(*volume, 3001), kBadCluster);
  // Clusters 2725 to 2740 are 16, each with room for 4096 / 32 = 128 directory entries.
  EXPECT_EQ(ChainEntryCount(*volume, 2725), 16 * 128);
}

TEST_F(FatTableTest, LoadFatRefusesCopyNumbersOutsideTheFatCount) {
  Mount(kit::FatImage(kit::FatParams::Floppy1440()));
  Open();
  for (int16_t copy : {int16_t{0}, int16_t{3}, int16_t{-1}}) {
    SCOPED_TRACE(copy);
    // Cleared for each copy number, so that the word seen below comes from this call and not from
    // the round before.
    Program().diskError = 0;
    EXPECT_EQ(LoadFat(*volume, copy), nullptr);
    EXPECT_EQ(DiskError(), 0x8002);
  }
  EXPECT_TRUE(dos.calls.empty());
}

TEST_F(FatTableTest, AFailedFatReadReleasesTheTable) {
  kit::FatImage image(kit::FatParams::Fat16(16384, 1));
  Mount(image);
  Open();
  // Taken after the volume has its own table, so the comparison at the end covers just what the
  // failed load allocated.
  const uint8_t* before = ArenaTop();
  FailTransfer(3, 0x0802);  // the fourth chunk
  uint8_t* table = LoadFat(*volume, 2);
  EXPECT_EQ(table, nullptr);
  // The transfer's own word, 0802h, comes back with 4000h added.
  EXPECT_EQ(DiskError(), 0x4802);
  EXPECT_EQ(dos.CallsStartingWith("read").size(), 4u);
  EXPECT_EQ(ArenaTop(), before);
}

TEST_F(FatTableTest, NoMemoryForTheTableLeavesNoDiskErrorWord) {
  Mount(kit::FatImage(kit::FatParams::Floppy1440()));
  Open();
  // A stale word is planted to show that the load clears it. A null table with a zero word tells
  // the caller that memory, not the disk, was the cause.
  Program().diskError = 0x1234;
  const int32_t blocker = static_cast<int32_t>(dos.Memory().LargestFree());
  uint8_t* block = AllocBlock(blocker);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LoadFat(*volume, 2), nullptr);
  EXPECT_EQ(DiskError(), 0);
  EXPECT_TRUE(dos.calls.empty());
  FreeBlock(block, blocker);
}

TEST_F(FatTableTest, ReloadFatResetsTheDisksAndReadsCopyOneAfresh) {
  kit::FatImage image(kit::FatParams::Floppy1440());
  Mount(image);
  Open();
  EXPECT_EQ(GetFatEntry(*volume, 7), 0);
  // Another program has changed the FAT on the disk meanwhile.
  kit::FatImage changed(kit::FatParams::Floppy1440());
  changed.SetFat(7, 0xFFF);
  // The first 19 sectors are the boot sector and both FAT copies of nine sectors. They are changed
  // behind the volume's back, so its table still holds the old entry until the reload.
  std::copy(changed.bytes().begin(), changed.bytes().begin() + 19 * 512, Disk().begin());
  ReloadFat(*volume);
  ASSERT_NE(volume->fatTable, nullptr);
  // The reset has to come before the read, or the read could be answered from sectors held since
  // before the change.
  EXPECT_EQ(dos.calls, (Calls{"reset", "read C 1 9 classic"}));
  EXPECT_EQ(GetFatEntry(*volume, 7), 0xFFFF);
}

// A FAT entry as the disk holds it, read without the program's code.
uint16_t DiskFatEntry(const std::vector<uint8_t>& disk, uint32_t fatStart, bool fat12, uint16_t c) {
  if (!fat12) return loadLe16(&disk[fatStart + c * 2u]);
  // A FAT12 value comes back as the plain 12 bits, without the table's widening, so a bad cluster
  // reads as FF7h here and not as FFF7h.
  const uint16_t w = loadLe16(&disk[fatStart + c * 3u / 2]);
  return (c & 1) ? static_cast<uint16_t>(w >> 4) : static_cast<uint16_t>(w & 0xFFF);
}

TEST_F(FatTableTest, WriteFatPacksAFat12CopyAndZeroesItsSlack) {
  kit::FatImage image(kit::FatParams::Floppy1440());
  Mount(image);
  // Slack after the last pair (entries 2848 and 2849 end at byte 4275).
  std::fill(Disk().begin() + 512 + 4275, Disk().begin() + 512 + 4608, 0xAA);
  std::fill(Disk().begin() + 10 * 512 + 4275, Disk().begin() + 10 * 512 + 4608, 0xAA);
  Open();
  SetFatEntry(*volume, 2, 3);
  SetFatEntry(*volume, 3, kEndOfChain);
  SetFatEntry(*volume, 2848, kBadCluster);
  ASSERT_TRUE(WriteFat(*volume, 1));
  ASSERT_TRUE(WriteFat(*volume, 2));
  // Exactly two writes in all: setting entries changes the table in memory alone, and each copy
  // reaches the disk by its own call.
  EXPECT_EQ(dos.CallsStartingWith("write"), (Calls{"write C 1 9 classic", "write C 10 9 classic"}));
  for (uint32_t fat : {512u, 10u * 512}) {
    SCOPED_TRACE(fat);
    EXPECT_EQ(DiskFatEntry(Disk(), fat, true, 0), 0xFF0);
    EXPECT_EQ(DiskFatEntry(Disk(), fat, true, 1), 0xFFF);
    EXPECT_EQ(DiskFatEntry(Disk(), fat, true, 2), 3);
    EXPECT_EQ(DiskFatEntry(Disk(), fat, true, 3), 0xFFF);
    EXPECT_EQ(DiskFatEntry(Disk(), fat, true, 2848), 0xFF7);
    // Entry 2849 lies above the highest cluster but shares the last pair with 2848, so it is
    // packed too, as zero.
    EXPECT_EQ(DiskFatEntry(Disk(), fat, true, 2849), 0);
    for (uint32_t i = 4275; i < 4608; ++i) ASSERT_EQ(Disk()[fat + i], 0) << "slack byte " << i;
  }
}

TEST_F(FatTableTest, WriteFatWritesAFat16CopyInChunks) {
  kit::FatImage image(kit::FatParams::Fat16(16384, 1));
  Mount(image);
  Open();
  SetFatEntry(*volume, 30000, 30001);
  ASSERT_TRUE(WriteFat(*volume, 2));
  const auto writes = dos.CallsStartingWith("write");
  ASSERT_EQ(writes.size(), 8u);
  // Copy 2 starts at sector 1 + 127 = 128, and its eighth chunk at 128 + 112 = 240.
  EXPECT_EQ(writes[0], "write C 128 16 classic");
  EXPECT_EQ(writes[7], "write C 240 15 classic");
  EXPECT_EQ(DiskFatEntry(Disk(), 128 * 512, false, 30000), 30001);
  // Copy 1 keeps its old entry: writing one copy does not bring the others into line, so a caller
  // must write each of them.
  EXPECT_EQ(DiskFatEntry(Disk(), 1 * 512, false, 30000), 0);
}

TEST_F(FatTableTest, WriteFatRefusesWhatItCannotWriteAndStopsAtAFailedChunk) {
  kit::FatImage image(kit::FatParams::Fat16(16384, 1));
  Mount(image);
  Open();
  EXPECT_FALSE(WriteFat(*volume, 0));
  EXPECT_FALSE(WriteFat(*volume, 3));
  EXPECT_TRUE(dos.calls.empty());

  SetFatEntry(*volume, 5000, 0x1234);
  // Transfers are counted from 0, so the second write fails, the one that holds entry 5000. The
  // first chunk is already on the disk by then, and the remaining six are not tried.
  FailTransfer(1);
  EXPECT_FALSE(WriteFat(*volume, 1));
  EXPECT_EQ(dos.CallsStartingWith("write").size(), 2u);

  ReleaseFat(*volume);
  EXPECT_EQ(volume->fatTable, nullptr);
  ClearCalls();
  EXPECT_FALSE(WriteFat(*volume, 1));
  EXPECT_TRUE(dos.calls.empty());
}

TEST_F(FatTableTest, AFat12CopyIsNotWrittenWithoutMemoryToPackIt) {
  Mount(kit::FatImage(kit::FatParams::Floppy1440()));
  Open();
  // About 1024 bytes stay free, too few for the 4608 that a packed copy takes. The write must give
  // up before its first transfer, which leaves the copy on the disk whole.
  const int32_t blocker = static_cast<int32_t>(dos.Memory().LargestFree() - 1024);
  uint8_t* block = AllocBlock(blocker);
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(WriteFat(*volume, 1));
  EXPECT_TRUE(dos.calls.empty());
  FreeBlock(block, blocker);
}

TEST_F(FatTableTest, EntriesBeyondAShortTableAnswerEndOfChainAndIgnoreSets) {
  Volume v;
  v.highestCluster = 20;
  // The table is shorter than the highest cluster asks for. Entries past its end read as end of
  // chain, not as 0: that stops a chain walk and keeps those clusters from being counted as free.
  v.fatBytes = 16;  // entries 0 to 7
  v.fatTable = AllocBlock(v.fatBytes);
  ASSERT_NE(v.fatTable, nullptr);
  FillBlock(v.fatTable, v.fatBytes, 0);
  SetFatEntry(v, 7, 3);
  SetFatEntry(v, 8, 3);
  SetFatEntry(v, 0xFFFF, 3);
  EXPECT_EQ(GetFatEntry(v, 7), 3);
  EXPECT_EQ(GetFatEntry(v, 8), kEndOfChain);
  EXPECT_EQ(GetFatEntry(v, 20), kEndOfChain);
  // Clusters 2..6 are free; 7 is used; 8..20 are beyond the table.
  EXPECT_EQ(CountFreeClusters(v), 5);
  ReleaseFat(v);
  EXPECT_EQ(GetFatEntry(v, 2), kEndOfChain);
}

TEST_F(FatTableTest, CountFreeClustersLooksAtClustersTwoToTheHighestOnly) {
  kit::FatImage image(kit::FatParams::Floppy1440());
  image.SetFat(0, 0);  // entries 0 and 1 never count
  image.SetFat(1, 0);
  image.SetFat(2, 0xFFF);
  image.SetFat(2848, 0xFFF);
  Mount(image);
  Open();
  // Clusters 2 to 2848 are 2847, less the two marked as used.
  EXPECT_EQ(CountFreeClusters(*volume), 2847 - 2);
}

// The kept count and the map of free clusters against a count and a search
// over the whole table, as entries change: free, used, beyond a short table.
TEST_F(FatTableTest, TheKeptFreeCountAndTheFreeSearchFollowEveryChange) {
  // The map keeps 64 clusters to a word: 70 reaches just into the second word, 200 into the
  // fourth. With 2, the sole cluster lies beyond the table, so nothing is ever free.
  for (const uint16_t highest : {uint16_t{2}, uint16_t{70}, uint16_t{200}, uint16_t{4000}}) {
    SCOPED_TRACE(highest);
    Volume v;
    v.highestCluster = highest;
    v.fatBytes = static_cast<int32_t>(highest) * 2;  // the highest cluster lies beyond the table
    v.fatTable = AllocBlock(v.fatBytes);
    ASSERT_NE(v.fatTable, nullptr);
    FillBlock(v.fatTable, v.fatBytes, 0);
    auto searched = [&](uint16_t after) -> uint16_t {
      for (uint32_t step = 1; step <= highest; ++step) {
        uint32_t c = after + step;
        // With a highest cluster of 70 and a start after 69, the steps go 70, then 71 - 70 + 1 =
        // 2, then 3, and come to 69 itself last.
        if (c > highest) c = c - highest + 1;  // wraps to cluster 2
        if (c >= 2 && c <= highest && GetFatEntry(v, static_cast<uint16_t>(c)) == 0)
          return static_cast<uint16_t>(c);
      }
      return after >= 2 && after <= highest && GetFatEntry(v, after) == 0 ? after : 0;
    };
    uint32_t seed = 12345;
    // The seed is fixed, so each run makes the same changes. The low bits of such a generator
    // repeat after short periods, hence the shift by 8.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    for (int round = 0; round < 600; ++round) {
      // Runs from 0 to highest + 2, so entries 0 and 1 and clusters above the highest are set as
      // well; neither may disturb the count or the map.
      const auto c = static_cast<uint16_t>(next() % (highest + 3u));
      // About one change in three frees the entry; the others store 1 to FFFFh, never 0.
      SetFatEntry(v, c, next() % 3 == 0 ? 0 : static_cast<uint16_t>(next() % 0xFFFF + 1));
      EXPECT_EQ(FreeClusterCount(v), CountFreeClusters(v));
      const auto after = static_cast<uint16_t>(next() % (highest + 1u));
      EXPECT_EQ(NextFreeCluster(v, after), searched(after)) << "after " << after;
    }
    ReleaseFat(v);
    // The map goes together with the table it was made from; a map that outlived it would describe
    // entries no longer there.
    EXPECT_EQ(v.freeMap, nullptr);
  }
}

TEST_F(FatTableTest, ChainEntryCountCountsTheEntriesOfEveryClusterOfTheChain) {
  kit::FatImage image(kit::FatParams::Fat16(16384, 4));
  image.SetFat(10, 11);
  image.SetFat(11, 40);
  image.SetFat(40, 0xFFF8);
  image.SetFat(50, 0xFFF7);  // a bad-cluster mark ends a walk too
  Mount(image);
  Open();
  // Four sectors of 512 bytes hold 64 entries of 32 bytes, and the chain 10, 11, 40 has three
  // clusters: 192.
  EXPECT_EQ(ChainEntryCount(*volume, 10), 192);
  EXPECT_EQ(ChainEntryCount(*volume, 40), 64);
  EXPECT_EQ(ChainEntryCount(*volume, 50), 64);
  // Cluster 0 stands for the root directory, whose size is fixed and not found by following a
  // chain.
  EXPECT_EQ(ChainEntryCount(*volume, 0), 512);
  EXPECT_EQ(MeasureChain(*volume, 10).clusters, 3u);
  EXPECT_FALSE(MeasureChain(*volume, 10).endless);
}

TEST_F(FatTableTest, ClustersLieAfterTheRootArea) {
  Mount(kit::FatImage(kit::FatParams::Floppy1440()));
  Open();
  EXPECT_EQ(RootSector(*volume), 19);
  // The root's 224 entries of 32 bytes take 14 sectors from sector 19, so the data, and with it
  // cluster 2, begins at 33.
  EXPECT_EQ(ClusterToSector(*volume, 2), 33u);
  EXPECT_EQ(ClusterToSector(*volume, 2848), 33u + 2846);
  CloseVolume(volume);

  Mount(kit::FatImage(kit::FatParams::Fat16(40000, 4)));
  Open();
  const BootLayout l = LayoutOf(Disk());
  EXPECT_EQ(ClusterToSector(*volume, 2), l.firstDataSector);
  // 18998 * 4 = 75992 does not fit in 16 bits, so this also shows that the product is formed in a
  // wider type.
  EXPECT_EQ(ClusterToSector(*volume, 19000), l.firstDataSector + 18998u * 4);
}

TEST_F(FatTableTest, ReadClusterGoesThroughTheCache) {
  kit::FatImage image(kit::FatParams::Fat16(16384, 4));
  Mount(image);
  Open();
  ASSERT_TRUE(ReadCluster(*volume, 3));
  ASSERT_TRUE(ReadCluster(*volume, 3));
  const uint32_t sector = ClusterToSector(*volume, 3);
  // Two calls, one read: the second finds cluster 3 already in the buffer.
  EXPECT_EQ(dos.calls, (Calls{"read C " + std::to_string(sector) + " 4 classic"}));
  EXPECT_EQ(volume->bufferCluster, 3);

  FailTransfer(0, 0x0802);
  EXPECT_FALSE(ReadCluster(*volume, 4));
  EXPECT_EQ(DiskError(), 0x4802);
  // After a failed read the buffer must count as empty. If it still named cluster 3, a later
  // request for that cluster could be given whatever the failed transfer left there.
  EXPECT_EQ(volume->bufferSector, -1);
  EXPECT_EQ(volume->bufferCluster, 0);
}

}  // namespace
}  // namespace nk::test
