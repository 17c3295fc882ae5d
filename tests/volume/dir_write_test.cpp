// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a directory image back: the root's fixed size, the growth of a
// subdirectory's chain (where the new clusters come from, every FAT copy
// written first), the zero fill to the end of the sector that takes the end
// marker (or of a grown chain), and what each failure leaves on the disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_dos.h"
#include "fat_image.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/dir_image.h"
#include "volume/dir_read.h"
#include "volume/dir_write.h"
#include "volume/fat_table.h"
#include "volume/volume.h"
#include "volume_fixture.h"

namespace nk::test {
namespace {

using Calls = std::vector<std::string>;

kit::Entry FileEntry(const std::string& name) { return kit::MakeShortEntry(kit::MakeShortName(name)); }

// Entries N0, N1, ... as a directory image built in memory.
class ImageHolder {
 public:
  explicit ImageHolder(int count, const std::string& prefix = "N") {
    image_ = NewEmptyImage();
    image_->count = static_cast<uint16_t>(count);
    image_->buffer = AllocBlock(count * kEntryBytes);
    for (int i = 0; i < count; ++i) {
      const kit::Entry e = FileEntry(prefix + std::to_string(i));
      std::memcpy(EntryAt(*image_, i), e.data(), e.size());
    }
  }
  ~ImageHolder() { ReleaseImage(image_); }
  const DirImage& operator*() const { return *image_; }

 private:
  DirImage* image_;
};

// A FAT entry as the disk holds it, in one copy.
uint16_t DiskFat(const std::vector<uint8_t>& disk, const kit::FatImage& layout, int copy, uint16_t c) {
  const size_t fat = (layout.FirstFatSector() + size_t{layout.SectorsPerFat()} * copy) * 512;
  if (layout.params().fatBits == 16) return loadLe16(&disk[fat + c * 2u]);
  const uint16_t w = loadLe16(&disk[fat + c * 3u / 2]);
  return (c & 1) ? static_cast<uint16_t>(w >> 4) : static_cast<uint16_t>(w & 0xFFF);
}

class DirWriteTest : public VolumeTest {
 protected:
  // A floppy with \SUB of one cluster holding ".", ".." and 14 files.
  void SetUpFloppyWithFullSub() {
    layout = std::make_unique<kit::FatImage>(kit::FatParams::Floppy1440());
    sub = layout->AddDirectory(layout->Root(), "SUB").cluster;
    for (int i = 0; i < 14; ++i) layout->AppendEntry(kit::Dir{sub}, FileEntry("OLD" + std::to_string(i)));
    ASSERT_EQ(layout->Chain(sub).size(), 1u);
  }
  void MountLayout() {
    Mount(*layout);
    Open();
  }
  const uint8_t* ClusterBytes(uint16_t c) {
    return Disk().data() + static_cast<size_t>(ClusterToSector(*volume, c)) * BytesPerSector(*volume);
  }
  bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] != 0) return false;
    return true;
  }

  std::unique_ptr<kit::FatImage> layout;
  uint16_t sub = 0;
};

TEST_F(DirWriteTest, ARootImageOfExactlyRootEntriesIsWrittenWhole) {
  Mount(kit::FatImage(kit::FatParams::Floppy1440()));
  Open();
  ImageHolder image(224);
  ASSERT_TRUE(WriteDirectory("\\", 0, *image, *volume));
  const Calls writes = dos.CallsStartingWith("write");
  ASSERT_EQ(writes.size(), 14u);
  EXPECT_EQ(writes.front(), "write C 19 1 classic");
  EXPECT_EQ(writes.back(), "write C 32 1 classic");
  EXPECT_EQ(0, std::memcmp(Disk().data() + 19 * 512, (*image).buffer, 224 * 32));
  EXPECT_EQ(volume->bufferSector, 32);
  EXPECT_EQ(volume->bufferCluster, 0);
}

TEST_F(DirWriteTest, ARootImageOfOneEntryMoreFailsWith8004AndWritesNothing) {
  Mount(kit::FatImage(kit::FatParams::Floppy1440()));
  Open();
  const std::vector<uint8_t> before = Disk();
  ImageHolder image(225);
  EXPECT_FALSE(WriteDirectory("\\", 0, *image, *volume));
  EXPECT_EQ(DiskError(), 0x8004);
  EXPECT_TRUE(dos.calls.empty());
  EXPECT_EQ(Disk(), before);
}

TEST_F(DirWriteTest, TheRootIsWrittenInClusterSizedGroupsTheLastCutToTheRootArea) {
  kit::FatParams params;
  params.fatBits = 12;
  params.sectorsPerCluster = 2;
  params.rootEntries = 48;  // 3 sectors
  params.totalSectors = 720;
  params.media = 0xFD;
  kit::FatImage image(params);
  const uint16_t data = image.AllocateChain(1);
  std::fill_n(image.bytes().begin() + static_cast<std::ptrdiff_t>(image.ClusterOffset(data)), 1024, 0x5A);
  Mount(image);
  Open();
  ImageHolder entries(40);  // its end marker in the root's third sector
  ASSERT_TRUE(WriteDirectory("\\", 0, *entries, *volume));
  const uint32_t root = RootSector(*volume);
  EXPECT_EQ(dos.CallsStartingWith("write"), (Calls{"write C " + std::to_string(root) + " 2 classic",
                                                   "write C " + std::to_string(root + 2) + " 1 classic"}));
  EXPECT_TRUE(AllZero(Disk().data() + root * 512 + 40 * 32, 8 * 32));
  EXPECT_EQ(ClusterBytes(data)[0], 0x5A);  // the data area is not touched
}

// The root is written up to the sector that takes the end marker after the
// image's entries; the sectors after it keep their bytes. Where a boot
// sector claims a larger root than the one formatted, those sectors are the
// first clusters of the data area.
TEST_F(DirWriteTest, TheRootIsWrittenUpToTheSectorOfItsEndMarkerAndNoFurther) {
  struct Case {
    int entries;
    int sectorsWritten;
  };
  const Case cases[] = {{0, 1}, {15, 1}, {16, 2}, {20, 2}, {31, 2}, {32, 3}, {223, 14}, {224, 14}};
  for (const Case& c : cases) {
    kit::FatImage image(kit::FatParams::Floppy1440());
    const size_t rootOffset = size_t{image.RootSector()} * 512;
    std::fill_n(image.bytes().begin() + static_cast<std::ptrdiff_t>(rootOffset), 14 * 512, 0x5A);
    Mount(image);
    Open();
    {
      ImageHolder entries(c.entries);
      ASSERT_TRUE(WriteDirectory("\\", 0, *entries, *volume)) << c.entries;
      const uint8_t* root = Disk().data() + rootOffset;
      EXPECT_EQ(dos.CallsStartingWith("write").size(), static_cast<size_t>(c.sectorsWritten)) << c.entries;
      if (c.entries > 0) {
        EXPECT_EQ(0, std::memcmp(root, (*entries).buffer, c.entries * 32u)) << c.entries;
      }
      EXPECT_TRUE(AllZero(root + c.entries * 32, c.sectorsWritten * 512u - c.entries * 32u)) << c.entries;
      for (size_t i = c.sectorsWritten * 512u; i < 14 * 512u; ++i)
        ASSERT_EQ(root[i], 0x5A) << c.entries << " entries, byte " << i << " of the root";
    }
    CloseVolume(volume);
    volume = nullptr;
    ResetProgramValues(&dos);
    ClearCalls();
  }
}

TEST_F(DirWriteTest, SeventeenEntriesInAOneClusterSubdirectoryTakeOneNewCluster) {
  SetUpFloppyWithFullSub();
  MountLayout();
  const uint16_t next = static_cast<uint16_t>(sub + 1);
  ASSERT_EQ(GetFatEntry(*volume, next), 0);
  ImageHolder image(17);
  ASSERT_TRUE(WriteDirectory("\\SUB\\", sub, *image, *volume));

  // The FAT copies first, copy 1 then copy 2, then the directory's clusters.
  const Calls writes = dos.CallsStartingWith("write");
  EXPECT_EQ(writes, (Calls{"write C 1 9 classic", "write C 10 9 classic",
                           "write C " + std::to_string(ClusterToSector(*volume, sub)) + " 1 classic",
                           "write C " + std::to_string(ClusterToSector(*volume, next)) + " 1 classic"}));
  EXPECT_EQ(dos.CallsStartingWith("reset").size(), 1u);  // the FAT was read afresh
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(DiskFat(Disk(), *layout, copy, sub), next);
    EXPECT_EQ(DiskFat(Disk(), *layout, copy, next), 0x0FFF);  // FAT12's end of chain
  }
  EXPECT_EQ(0, std::memcmp(ClusterBytes(sub), (*image).buffer, 512));
  EXPECT_EQ(0, std::memcmp(ClusterBytes(next), EntryAt(*image, 16), 32));
  EXPECT_TRUE(AllZero(ClusterBytes(next) + 32, 15 * 32));
  EXPECT_EQ(volume->bufferCluster, next);
  EXPECT_EQ(volume->bufferSector, static_cast<int32_t>(ClusterToSector(*volume, next)));
  EXPECT_EQ(ChainEntryCount(*volume, sub), 32);
}

TEST_F(DirWriteTest, AnImageNeedingSeveralClustersGetsThemAllAndAFat16EndOfChain) {
  layout = std::make_unique<kit::FatImage>(kit::FatParams::Fat16(16384, 1));
  sub = layout->AddDirectory(layout->Root(), "SUB").cluster;
  layout->SetFat(static_cast<uint16_t>(sub + 2), 0xFFFF);  // in use: skipped by the search
  MountLayout();
  ImageHolder image(50);  // 4 clusters of 16 entries
  ASSERT_TRUE(WriteDirectory("\\SUB", sub, *image, *volume));
  const std::vector<uint16_t> expected = {sub, static_cast<uint16_t>(sub + 1), static_cast<uint16_t>(sub + 3),
                                          static_cast<uint16_t>(sub + 4)};
  for (int copy = 0; copy < 2; ++copy) {
    for (size_t i = 0; i + 1 < expected.size(); ++i)
      EXPECT_EQ(DiskFat(Disk(), *layout, copy, expected[i]), expected[i + 1]);
    EXPECT_EQ(DiskFat(Disk(), *layout, copy, expected.back()), 0xFFFF);
  }
  EXPECT_EQ(0, std::memcmp(ClusterBytes(expected[3]), EntryAt(*image, 48), 64));
  EXPECT_TRUE(AllZero(ClusterBytes(expected[3]) + 64, 14 * 32));
}

TEST_F(DirWriteTest, ThePlaceSearchWrapsToClusterTwoWhenNothingAboveIsFree) {
  layout = std::make_unique<kit::FatImage>(kit::FatParams::Floppy1440());
  sub = layout->AddDirectory(layout->Root(), "SUB").cluster;
  // Every cluster above the directory is in use; 2848 is the highest.
  for (uint32_t c = sub + 1u; c <= 2848; ++c) layout->SetFat(static_cast<uint16_t>(c), 0xFFF);
  ASSERT_EQ(sub, 2);
  // Move the directory to the top: it now lives in cluster 2848 and 2 is free.
  std::copy_n(layout->bytes().begin() + static_cast<std::ptrdiff_t>(layout->ClusterOffset(2)), 512,
              layout->bytes().begin() + static_cast<std::ptrdiff_t>(layout->ClusterOffset(2848)));
  layout->SetFat(2, 0);
  kit::Entry entry = kit::MakeShortEntry(kit::MakeShortName("SUB"), kit::FatImage::DirectoryFields());
  storeLe16(&entry[26], 2848);
  layout->PutEntry(layout->Root(), 0, entry);
  MountLayout();
  ImageHolder image(17);
  ASSERT_TRUE(WriteDirectory("\\SUB\\", 2848, *image, *volume));
  EXPECT_EQ(DiskFat(Disk(), *layout, 0, 2848), 2);
  EXPECT_EQ(DiskFat(Disk(), *layout, 0, 2), 0x0FFF);
  EXPECT_EQ(0, std::memcmp(ClusterBytes(2), EntryAt(*image, 16), 32));
}

// A directory that an 8.3-only tool compacted into its first cluster keeps
// its chain; the rewrite ends with the sector of its end marker, and the old
// entries the tool left in the second cluster stay where they are, after the
// end marker.
TEST_F(DirWriteTest, AnImageThatEndsInTheFirstClusterKeepsTheChainAndLeavesTheRest) {
  layout = std::make_unique<kit::FatImage>(kit::FatParams::Floppy1440());
  sub = layout->AddDirectory(layout->Root(), "SUB").cluster;
  for (int i = 0; i < 20; ++i) layout->AppendEntry(kit::Dir{sub}, FileEntry("OLD" + std::to_string(i)));
  const std::vector<uint16_t> chain = layout->Chain(sub);
  ASSERT_EQ(chain.size(), 2u);
  for (uint32_t i = 5; i < 16; ++i) layout->PutEntry(kit::Dir{sub}, i, kit::Entry{});
  const std::vector<uint8_t> second(layout->bytes().begin() + static_cast<std::ptrdiff_t>(layout->ClusterOffset(chain[1])),
                                    layout->bytes().begin() + static_cast<std::ptrdiff_t>(layout->ClusterOffset(chain[1]) + 512));
  MountLayout();
  ImageHolder image(5);
  ASSERT_TRUE(WriteDirectory("\\SUB\\", sub, *image, *volume));
  EXPECT_TRUE(dos.CallsStartingWith("reset").empty());
  EXPECT_EQ(dos.CallsStartingWith("write").size(), 1u);  // no FAT write, one sector
  EXPECT_EQ(DiskFat(Disk(), *layout, 0, chain[0]), chain[1]);
  EXPECT_EQ(0, std::memcmp(ClusterBytes(chain[0]), (*image).buffer, 5 * 32));
  EXPECT_TRUE(AllZero(ClusterBytes(chain[0]) + 5 * 32, 11 * 32));
  EXPECT_EQ(0, std::memcmp(ClusterBytes(chain[1]), second.data(), 512));
}

TEST_F(DirWriteTest, AnEmptyImageZeroFillsTheWholeChainDotEntriesIncluded) {
  SetUpFloppyWithFullSub();
  MountLayout();
  ImageHolder image(0);
  ASSERT_TRUE(WriteDirectory("\\SUB\\", sub, *image, *volume));
  EXPECT_TRUE(AllZero(ClusterBytes(sub), 512));
}

TEST_F(DirWriteTest, TooFewFreeClustersFailWith8005AndChangeNothing) {
  SetUpFloppyWithFullSub();
  for (uint32_t c = 2; c <= 2848; ++c)
    if (layout->GetFat(static_cast<uint16_t>(c)) == 0) layout->SetFat(static_cast<uint16_t>(c), 0xFF7);
  layout->SetFat(100, 0);  // one free cluster; two are needed
  MountLayout();
  const std::vector<uint8_t> before = Disk();
  ImageHolder image(40);
  EXPECT_FALSE(WriteDirectory("\\SUB\\", sub, *image, *volume));
  EXPECT_EQ(DiskError(), 0x8005);
  EXPECT_TRUE(dos.CallsStartingWith("write").empty());
  EXPECT_EQ(Disk(), before);
}

TEST_F(DirWriteTest, AChainWithABadClusterMarkCannotGrow) {
  SetUpFloppyWithFullSub();
  layout->SetFat(sub, 0xFF7);
  MountLayout();
  const std::vector<uint8_t> before = Disk();
  ImageHolder image(17);
  EXPECT_FALSE(WriteDirectory("\\SUB\\", sub, *image, *volume));
  EXPECT_EQ(DiskError(), 0x8005);
  EXPECT_EQ(Disk(), before);
}

TEST_F(DirWriteTest, ADirectoryNotFoundAgainFailsWith8003) {
  SetUpFloppyWithFullSub();
  MountLayout();
  const std::vector<uint8_t> before = Disk();
  ImageHolder image(3);
  EXPECT_FALSE(WriteDirectory("\\GONE\\", sub, *image, *volume));
  EXPECT_EQ(DiskError(), 0x8003);
  EXPECT_EQ(Disk(), before);
}

TEST_F(DirWriteTest, AFailedFatCopyWriteStopsBeforeTheDirectory) {
  SetUpFloppyWithFullSub();
  MountLayout();
  ImageHolder image(17);
  // The root search, the FAT reload, then copy 1 and copy 2.
  FailTransfer(3, 0x0300);
  EXPECT_FALSE(WriteDirectory("\\SUB\\", sub, *image, *volume));
  EXPECT_EQ(DiskError(), 0x8005);
  EXPECT_EQ(dos.CallsStartingWith("write"), (Calls{"write C 1 9 classic", "write C 10 9 classic"}));
  EXPECT_EQ(DiskFat(Disk(), *layout, 0, sub), sub + 1);  // copy 1 holds the longer chain
  EXPECT_EQ(DiskFat(Disk(), *layout, 1, sub), 0x0FFF);
  EXPECT_NE(std::memcmp(ClusterBytes(sub), (*image).buffer, 32), 0);
}

TEST_F(DirWriteTest, AFailedDirectoryWriteKeepsTheGroupsBeforeIt) {
  layout = std::make_unique<kit::FatImage>(kit::FatParams::Floppy1440());
  sub = layout->AddDirectory(layout->Root(), "SUB").cluster;
  for (int i = 0; i < 40; ++i) layout->AppendEntry(kit::Dir{sub}, FileEntry("OLD" + std::to_string(i)));
  const std::vector<uint16_t> chain = layout->Chain(sub);
  ASSERT_EQ(chain.size(), 3u);
  MountLayout();
  ImageHolder image(42, "NEW");
  FailTransfer(2, 0x0300);  // the root searched, the first cluster written, then the second
  EXPECT_FALSE(WriteDirectory("\\SUB\\", sub, *image, *volume));
  EXPECT_EQ(DiskError(), 0x4300);
  EXPECT_EQ(0, std::memcmp(ClusterBytes(chain[0]), (*image).buffer, 512));
  EXPECT_NE(0, std::memcmp(ClusterBytes(chain[1]), EntryAt(*image, 16), 32));
  EXPECT_EQ(volume->bufferCluster, chain[1]);
}

TEST_F(DirWriteTest, ExtendChainAnswersAtOnceWhenTheChainIsLongEnough) {
  SetUpFloppyWithFullSub();
  MountLayout();
  EXPECT_TRUE(ExtendChain(*volume, sub, 16));
  EXPECT_TRUE(ExtendChain(*volume, 0, 224));
  EXPECT_FALSE(ExtendChain(*volume, 0, 225));
  EXPECT_TRUE(dos.calls.empty());
}


TEST_F(DirWriteTest, APathThatLeadsToAnotherDirectoryThanTheOneReadFailsWith8003) {
  SetUpFloppyWithFullSub();
  MountLayout();
  const std::vector<uint8_t> before = Disk();
  ImageHolder image(17);
  EXPECT_FALSE(WriteDirectory("\\SUB\\", static_cast<uint16_t>(sub + 7), *image, *volume));
  EXPECT_EQ(DiskError(), 0x8003);
  EXPECT_TRUE(dos.CallsStartingWith("write").empty());
  EXPECT_EQ(Disk(), before);
}

// Under a lock the path search holds the directories it read; a write drops
// those it changes, so a path is found again as the disk now has it.
TEST_F(DirWriteTest, ThePathSearchUnderALockReadsEachDirectoryOnceAndSeesTheProgramsWrites) {
  layout = std::make_unique<kit::FatImage>(kit::FatParams::Floppy1440());
  const uint16_t a = layout->AddDirectory(layout->Root(), "A").cluster;
  const uint16_t b = layout->AddDirectory(kit::Dir{a}, "B").cluster;
  const uint16_t c = layout->AddDirectory(kit::Dir{a}, "C").cluster;
  Program().lockLevel = 0;
  MountLayout();
  EXPECT_EQ(FindDirectory("\\A\\B\\", *volume), b);
  EXPECT_FALSE(dos.CallsStartingWith("read").empty());
  ClearCalls();
  EXPECT_EQ(FindDirectory("\\A\\C\\", *volume), c);
  EXPECT_EQ(FindDirectory("\\A\\B\\", *volume), b);
  EXPECT_EQ(FindDirectory("\\A\\D\\", *volume), -1);
  EXPECT_TRUE(dos.CallsStartingWith("read").empty()) << "the root and A are held";

  // A rewritten without B: B is found no more, C still is.
  DirImage* live = ReadDirectory(*volume, a);
  ASSERT_NE(live, nullptr);
  for (uint32_t i = 0; i < live->count; ++i)
    if (std::memcmp(EntryAt(*live, i), "B          ", 11) == 0) EntryAt(*live, i)[0] = 0xE5;
  ASSERT_TRUE(WriteDirectory("\\A\\", a, *live, *volume));
  ReleaseImage(live);
  EXPECT_EQ(FindDirectory("\\A\\B\\", *volume), -1);
  EXPECT_EQ(FindDirectory("\\A\\C\\", *volume), c);

  // The root rewritten without A.
  live = ReadDirectory(*volume, 0);
  ASSERT_NE(live, nullptr);
  EntryAt(*live, 0)[0] = 0xE5;
  ASSERT_TRUE(WriteDirectory("\\", 0, *live, *volume));
  ReleaseImage(live);
  EXPECT_EQ(FindDirectory("\\A\\C\\", *volume), -1);

  // Without a lock nothing is held: every search reads the disk.
  Program().lockLevel = -1;
  EXPECT_EQ(FindDirectory("\\A\\", *volume), -1);
  EXPECT_EQ(volume->heldDirectories, nullptr);
}

// Three subdirectories of a FAT16 volume of 1-sector clusters, each grown by
// one cluster, their FAT entries in distant sectors; the lock level held
// while the volume is opened and the writes are made.
struct GrowthRun {
  std::vector<uint8_t> disk;
  std::vector<std::string> calls;
};

class FatUnderLockTest : public DirWriteTest {
 protected:
  GrowthRun GrowThree(int16_t lockLevel) {
    ResetProgramValues(&dos);
    layout = std::make_unique<kit::FatImage>(kit::FatParams::Fat16(16384, 1));
    std::vector<uint16_t> subs;
    std::vector<uint16_t> spare;
    for (const char* name : {"ONE", "TWO", "SIX"}) {
      subs.push_back(layout->AddDirectory(layout->Root(), name).cluster);
      // A free cluster right after each, then clusters in use, so that the
      // three grow in distant FAT sectors.
      spare.push_back(layout->AllocateChain(1));
      for (int i = 0; i < 600; ++i) layout->AllocateChain(1);
    }
    for (const uint16_t c : spare) layout->SetFat(c, 0);
    Program().lockLevel = lockLevel;
    MountLayout();
    const uint32_t fatSectors = SectorsPerFat(*volume);
    EXPECT_GT(fatSectors, 8u);
    const char* const paths[] = {"\\ONE\\", "\\TWO\\", "\\SIX\\"};
    for (size_t i = 0; i < 3; ++i) {
      ImageHolder image(20 + static_cast<int>(i), "G");  // one cluster more
      EXPECT_TRUE(WriteDirectory(paths[i], subs[i], *image, *volume)) << paths[i];
    }
    GrowthRun run{Disk(), dos.calls};
    CloseVolume(volume);
    volume = nullptr;
    return run;
  }
  static std::vector<std::string> FatWrites(const std::vector<std::string>& calls, uint32_t fatEnd) {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      unsigned sector = 0;
      unsigned count = 0;
      if (std::sscanf(c.c_str(), "write C %u %u", &sector, &count) == 2 && sector < fatEnd) out.push_back(c);
    }
    return out;
  }
};

TEST_F(FatUnderLockTest, UnderALockTheHeldFatIsUsedAndOnlyItsChangedSectorsAreWrittenAgain) {
  const GrowthRun unlocked = GrowThree(-1);
  const GrowthRun locked = GrowThree(0);
  // Both leave the same disk.
  EXPECT_EQ(locked.disk, unlocked.disk);

  const kit::FatImage& l = *layout;
  const uint32_t fatEnd = l.FirstFatSector() + 2u * l.SectorsPerFat();
  // Without the lock each growth reads the FAT again and writes both copies
  // whole; under it the FAT held is used, the first growth writes the copies
  // whole and the later ones only the sector of the entries they changed.
  auto resets = [](const std::vector<std::string>& calls) {
    size_t n = 0;
    for (const std::string& c : calls) n += c.rfind("reset", 0) == 0;
    return n;
  };
  EXPECT_EQ(resets(unlocked.calls), 3u);
  EXPECT_EQ(resets(locked.calls), 0u);
  const std::vector<std::string> unlockedFat = FatWrites(unlocked.calls, fatEnd);
  const std::vector<std::string> lockedFat = FatWrites(locked.calls, fatEnd);
  const size_t wholeCopy = (l.SectorsPerFat() + 15) / 16;  // chunks of 16 sectors
  EXPECT_EQ(unlockedFat.size(), 3 * 2 * wholeCopy);
  ASSERT_EQ(lockedFat.size(), 2 * wholeCopy + 2 + 2);
  for (size_t i = 2 * wholeCopy; i < lockedFat.size(); ++i) {
    unsigned sector = 0;
    unsigned count = 0;
    ASSERT_EQ(std::sscanf(lockedFat[i].c_str(), "write C %u %u", &sector, &count), 2);
    EXPECT_EQ(count, 1u) << lockedFat[i];
  }
}

}  // namespace
}  // namespace nk::test
