// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged volumes: FAT chains with cycles, chains through free, reserved or
// out-of-range clusters, directories too large for an image, FATs too short
// for their drive, truncated images and boot sectors that lie. Each case ends
// in an orderly way; the sanitizer build checks that nothing is touched
// outside a buffer.
#include <gtest/gtest.h>

#include <algorithm>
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

kit::Entry FileEntry(const std::string& name) { return kit::MakeShortEntry(kit::MakeShortName(name)); }

class VolumeBoundsTest : public VolumeTest {
 protected:
  // A floppy with \SUB of two clusters filled to the last entry: no end
  // marker stops a search of it.
  void SetUpSub() {
    layout = std::make_unique<kit::FatImage>(kit::FatParams::Floppy1440());
    sub = layout->AddDirectory(layout->Root(), "SUB").cluster;
    for (int i = 0; i < 30; ++i) layout->AppendEntry(kit::Dir{sub}, FileEntry("F" + std::to_string(i)));
    chain = layout->Chain(sub);
    ASSERT_EQ(chain.size(), 2u);
  }
  void MountLayout() {
    Mount(*layout);
    Open();
  }
  int Reads() const { return static_cast<int>(dos.CallsStartingWith("read").size()); }

  DirImage* MakeImage(int count) {
    DirImage* image = NewEmptyImage();
    image->count = static_cast<uint16_t>(count);
    image->buffer = AllocBlock(count * kEntryBytes);
    for (int i = 0; i < count; ++i) {
      const kit::Entry e = FileEntry("N" + std::to_string(i));
      std::memcpy(EntryAt(*image, i), e.data(), e.size());
    }
    return image;
  }

  std::unique_ptr<kit::FatImage> layout;
  uint16_t sub = 0;
  std::vector<uint16_t> chain;
};

TEST_F(VolumeBoundsTest, AChainInACycleIsMeasuredToItsBoundAndNeverHeld) {
  for (bool selfLoop : {false, true}) {
    SCOPED_TRACE(selfLoop ? "a cluster that names itself" : "two clusters naming each other");
    ResetProgramValues(&dos);
    SetUpSub();
    layout->SetFat(chain[1], selfLoop ? chain[1] : chain[0]);
    MountLayout();
    const ChainExtent extent = MeasureChain(*volume, sub);
    EXPECT_TRUE(extent.endless);
    EXPECT_EQ(extent.clusters, volume->highestCluster);
    EXPECT_EQ(ChainEntryCount(*volume, sub), 2848 * 16);

    const uint8_t* before = ArenaTop();
    EXPECT_EQ(ReadDirectory(*volume, sub), nullptr);
    EXPECT_EQ(DiskError(), 0x8006);
    EXPECT_EQ(Reads(), 0);
    EXPECT_EQ(ArenaTop(), before);

    // A search finds what stands before the end marker, and gives up on a
    // name that is not there after at most one visit per cluster.
    Program().diskError = 0;
    EXPECT_EQ(FindDirectory("\\SUB\\F19", *volume), 0);
    EXPECT_EQ(FindDirectory("\\SUB\\MISSING", *volume), -1);
    EXPECT_EQ(DiskError(), 0);
    EXPECT_LE(Reads(), 2 + 2 * 2848);

    const std::vector<uint8_t> disk = Disk();
    DirImage* image = MakeImage(10);
    EXPECT_FALSE(WriteDirectory("\\SUB\\", sub, *image, *volume));
    EXPECT_EQ(DiskError(), 0x8005);
    EXPECT_EQ(Disk(), disk);
    EXPECT_FALSE(ExtendChain(*volume, sub, 2848 * 16 + 1));
    ReleaseImage(image);
    CloseVolume(volume);
    volume = nullptr;
  }
}

TEST_F(VolumeBoundsTest, AnEntryZeroOrOneInsideAChainEndsItThere) {
  for (uint16_t mark : {uint16_t{0}, uint16_t{1}}) {
    SCOPED_TRACE(mark);
    ResetProgramValues(&dos);
    SetUpSub();
    layout->SetFat(chain[0], mark);
    MountLayout();
    EXPECT_EQ(MeasureChain(*volume, sub).clusters, 1u);
    EXPECT_EQ(ChainEntryCount(*volume, sub), 16);
    DirImage* read = ReadDirectory(*volume, sub);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->count, 16);
    EXPECT_EQ(Reads(), 1);
    ReleaseImage(read);

    // It is written as far as it goes, and cannot grow.
    DirImage* fits = MakeImage(16);
    EXPECT_TRUE(WriteDirectory("\\SUB\\", sub, *fits, *volume));
    EXPECT_EQ(dos.CallsStartingWith("write").size(), 1u);
    const std::vector<uint8_t> disk = Disk();
    DirImage* grows = MakeImage(17);
    EXPECT_FALSE(WriteDirectory("\\SUB\\", sub, *grows, *volume));
    EXPECT_EQ(DiskError(), 0x8005);
    EXPECT_EQ(Disk(), disk);
    ReleaseImage(fits);
    ReleaseImage(grows);
    CloseVolume(volume);
    volume = nullptr;
  }
}

TEST_F(VolumeBoundsTest, AClusterBeyondTheDriveEndsAWalkAndStopsAGrowth) {
  SetUpSub();
  layout->SetFat(chain[0], 3000);  // above the highest cluster, below the bad mark
  MountLayout();
  EXPECT_EQ(ChainEntryCount(*volume, sub), 16);
  const std::vector<uint8_t> disk = Disk();
  DirImage* image = MakeImage(17);
  EXPECT_FALSE(WriteDirectory("\\SUB\\", sub, *image, *volume));
  EXPECT_EQ(DiskError(), 0x8005);
  EXPECT_EQ(Disk(), disk);
  ReleaseImage(image);
  // A directory entry that names a cluster beyond the drive cannot grow either.
  EXPECT_FALSE(ExtendChain(*volume, 3000, 100));
  EXPECT_FALSE(ExtendChain(*volume, 1, 100));
}

TEST_F(VolumeBoundsTest, ADirectoryOfMoreThan65535EntriesCannotBeHeld) {
  layout = std::make_unique<kit::FatImage>(kit::FatParams::Fat16(16384, 1));
  // BIG: 4096 clusters of 16 entries, 65536 in all. FIT: one cluster fewer.
  for (uint16_t c = 100; c < 100 + 4095; ++c) layout->SetFat(c, static_cast<uint16_t>(c + 1));
  layout->SetFat(100 + 4095, 0xFFFF);
  for (uint16_t c = 5000; c < 5000 + 4094; ++c) layout->SetFat(c, static_cast<uint16_t>(c + 1));
  layout->SetFat(5000 + 4094, 0xFFFF);
  MountLayout();
  EXPECT_EQ(MeasureChain(*volume, 100).clusters, 4096u);
  EXPECT_EQ(ChainEntryCount(*volume, 100), 65535);  // not wrapped to 0
  const uint8_t* before = ArenaTop();
  EXPECT_EQ(ReadDirectory(*volume, 100), nullptr);
  EXPECT_EQ(DiskError(), 0x8006);
  EXPECT_EQ(Reads(), 0);
  EXPECT_EQ(ArenaTop(), before);

  DirImage* fit = ReadDirectory(*volume, 5000);
  ASSERT_NE(fit, nullptr);
  EXPECT_EQ(fit->count, 65520);
  EXPECT_EQ(Reads(), 4095);
  ReleaseImage(fit);
}

TEST_F(VolumeBoundsTest, AFatTooShortForItsClustersIsNeverReadOrWrittenPastItsEnd) {
  // FAT16 of 64 sectors holds entries 0 to 16383, but the drive's highest
  // cluster is 16384.
  kit::FatParams params = kit::FatParams::Fat16(8272, 1);
  params.sectorsPerFat = 64;
  layout = std::make_unique<kit::FatImage>(params);
  ASSERT_EQ(layout->HighestCluster(), 16384);
  sub = layout->AddDirectory(layout->Root(), "SUB").cluster;
  // Every cluster the table holds is in use but one.
  for (uint32_t c = 2; c <= 16383; ++c)
    if (c != sub) layout->SetFat(static_cast<uint16_t>(c), 0xFFFF);
  layout->SetFat(16000, 0);
  MountLayout();
  ASSERT_FALSE(volume->isFat12);
  EXPECT_EQ(volume->highestCluster, 16384);
  EXPECT_EQ(volume->fatBytes, 64 * 512);
  EXPECT_EQ(GetFatEntry(*volume, 16384), kEndOfChain);
  SetFatEntry(*volume, 16384, 0);
  EXPECT_EQ(GetFatEntry(*volume, 16384), kEndOfChain);
  EXPECT_EQ(CountFreeClusters(*volume), 1);

  // The one free cluster in the table is taken; none is made up beyond it.
  DirImage* image = MakeImage(17);
  ASSERT_TRUE(WriteDirectory("\\SUB\\", sub, *image, *volume));
  EXPECT_EQ(GetFatEntry(*volume, sub), 16000);
  DirImage* more = MakeImage(33);
  EXPECT_FALSE(WriteDirectory("\\SUB\\", sub, *more, *volume));
  EXPECT_EQ(DiskError(), 0x8005);
  ReleaseImage(image);
  ReleaseImage(more);
}

TEST_F(VolumeBoundsTest, AFat12CopyLargerThanItsClustersNeedIsUnpackedInsideItsTable) {
  // Thirteen sectors: one read chunk of twelve and one of a single sector,
  // whose entries lie beyond the drive's clusters.
  kit::FatParams params = kit::FatParams::Floppy1440();
  params.sectorsPerFat = 13;
  layout = std::make_unique<kit::FatImage>(params);
  layout->SetFat(2840, 0xFF7);
  Mount(*layout);
  // Paint the free memory, so that a byte written past the table shows.
  const int32_t free = static_cast<int32_t>(std::min<uint32_t>(dos.Memory().LargestFree(), 1u << 20));
  uint8_t* paint = AllocBlock(free);
  ASSERT_NE(paint, nullptr);
  FillBlock(paint, free, 0xC3);
  FreeBlock(paint, free);
  Open();
  EXPECT_EQ(dos.CallsStartingWith("read").size(), 0u);
  EXPECT_EQ(volume->highestCluster, 2840);
  EXPECT_EQ(volume->fatBytes, 13 * 512 * 4 / 3);
  EXPECT_EQ(GetFatEntry(*volume, 2840), kBadCluster);
  EXPECT_EQ(GetFatEntry(*volume, 4000), 0);
#if !defined(__SANITIZE_ADDRESS__)
  // (Under the address sanitizer free arena memory is unaddressable, and a
  // write past the table is reported where it happens.)
  const uint8_t* after = volume->fatTable + ((volume->fatBytes + 7) & ~7);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(after[i], 0xC3) << "byte " << i << " past the table";
#endif
}

TEST_F(VolumeBoundsTest, ATruncatedImageEndsInReadErrors) {
  SetUpSub();
  Mount(*layout);
  // The image ends inside the data area, before SUB's second cluster.
  const size_t end = (33 + chain[1] - 2) * size_t{512};
  Disk().resize(end);
  Open();
  EXPECT_EQ(ReadDirectory(*volume, sub), nullptr);
  EXPECT_EQ(DiskError(), 0x4408);
  EXPECT_EQ(FindDirectory("\\SUB\\MISSING", *volume), -1);
  EXPECT_EQ(DiskError(), 0x4408);

  // One that ends inside the FAT cannot be opened.
  CloseVolume(volume);
  volume = nullptr;
  Disk().resize(5 * 512);
  EXPECT_EQ(OpenVolume('C'), nullptr);
  EXPECT_EQ(DiskError(), 0x4408);
}

TEST_F(VolumeBoundsTest, ABootSectorWhoseTotalWrapsGivesABoundedDrive) {
  // A total smaller than the sectors before the data area wraps the 16-bit
  // count: the highest cluster becomes 65535, the largest number there is.
  for (uint16_t total : {uint16_t{31}, uint16_t{10}}) {
    SCOPED_TRACE(total);
    ResetProgramValues(&dos);
    SetUpSub();
    layout->SetFat(chain[1], chain[0]);  // and a cycle on top of it
    Mount(*layout);
    storeLe16(Disk().data() + 19, total);
    Open();
    EXPECT_EQ(volume->highestCluster, total == 31 ? 65535 : 65514);
    EXPECT_TRUE(volume->isFat12);  // nine sectors cannot hold 16-bit entries for it
    EXPECT_EQ(volume->fatBytes, 6144);
    EXPECT_LE(CountFreeClusters(*volume), 3072);
    const ChainExtent extent = MeasureChain(*volume, sub);
    EXPECT_TRUE(extent.endless);
    EXPECT_EQ(extent.clusters, volume->highestCluster);
    EXPECT_EQ(ReadDirectory(*volume, sub), nullptr);
    EXPECT_EQ(DiskError(), 0x8006);
    DirImage* root = ReadDirectory(*volume, 0);
    ASSERT_NE(root, nullptr);
    ReleaseImage(root);
    CloseVolume(volume);
    volume = nullptr;
  }
}

TEST_F(VolumeBoundsTest, ARootAreaThatEndsInsideASectorReadsAsZeroBeyondIt) {
  layout = std::make_unique<kit::FatImage>(kit::FatParams::Floppy1440());
  for (int i = 0; i < 224; ++i) layout->PutEntry(layout->Root(), i, FileEntry("R" + std::to_string(i)));
  Mount(*layout);
  // 225 entries: 14 whole sectors and one entry's worth of a fifteenth.
  storeLe16(Disk().data() + 17, 225);
  storeLe16(&(*dos.drives['C'].dpb)[0x09], 225);
  Open();
  DirImage* root = ReadDirectory(*volume, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->count, 225);
  EXPECT_EQ(dos.calls, (std::vector<std::string>{"read C 19 14 classic"}));
  EXPECT_EQ(EntryAt(*root, 223)[0], 'R');
  EXPECT_EQ(EntryAt(*root, 224)[0], 0);
  ReleaseImage(root);
}

}  // namespace
}  // namespace nk::test
