// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a volume: the comparisons of the boot sector, the disk-free answer
// and the drive parameter block, the choice of the parameter block in use,
// the failures and what each leaves in DiskError, the geometry derived from
// the record, and the one-cluster read cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// Opens volumes on a fake 1.44 MB floppy whose boot sector, drive parameter block (DPB) or
// disk-free answer a test has altered, and checks which record the open settles on, what DiskError
// holds and that memory is given back. Changes must come after Mount, which replaces the drive,
// and before the open, which reads it. The geometry test needs no drive: it fills a record by hand
// and calls ComputeGeometry. The last test follows the cluster buffer through a repeated, a
// different and a failed read.
class VolumeOpenTest : public VolumeTest {
 protected:
  void SetUp() override {
    VolumeTest::SetUp();
    Mount(kit::FatImage(kit::FatParams::Floppy1440()));
  }
  FakeDrive& Drive() { return dos.drives['C']; }
  // Points into the mounted drive's sectors, so it has to be fetched again after another Mount.
  uint8_t* BootSector() { return Disk().data(); }
  // Needs a drive that still has its parameter block; after dpb.reset() there is nothing to refer
  // to.
  DriveParameterBlock& Dpb() { return *Drive().dpb; }
  bool RecordIsBootSector() const {
    return std::equal(volume->bootRecord.begin(), volume->bootRecord.end(),
                      dos.drives.at('C').sectors.begin());
  }
};

TEST_F(VolumeOpenTest, ASoundFloppyOpensWithItsBootSectorAndGeometry) {
  const uint8_t* before = ArenaTop();
  // Calls OpenVolume itself because Open() would clear the call log that is compared below.
  volume = OpenVolume('C');
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(DiskError(), 0);
  // Drive numbers here count from A as 0, while the lock calls count from A as 1.
  EXPECT_EQ(volume->driveNumber, 2);
  EXPECT_EQ(volume->driveLetter, 'C');
  EXPECT_TRUE(RecordIsBootSector());
  // 2880 sectors less 33 for the boot sector, both FATs and the root leave 2847 clusters;
  // numbering starts at 2, so the last is 2848.
  EXPECT_EQ(volume->highestCluster, 2848);
  EXPECT_TRUE(volume->isFat12);
  EXPECT_EQ(volume->bytesPerCluster, 512);
  EXPECT_NE(volume->clusterBuffer, nullptr);
  EXPECT_NE(volume->fatTable, nullptr);
  EXPECT_EQ(volume->fatBytes, 6144);
  // The disks are reset before anything is read, and again before the FAT.
  // The read memo asks DOS about the drive before its first transfer.
  EXPECT_EQ(dos.calls, (Calls{"reset", "diskfree C", "diskfree C", "dpb C", "read C 0 1 classic",
                              "dpb C", "reset", "read C 1 9 classic"}));
  CloseVolume(volume);
  volume = nullptr;
  EXPECT_EQ(ArenaTop(), before);
}

TEST_F(VolumeOpenTest, ALowerCaseLetterOpensTheSameDrive) {
  volume = OpenVolume('c');
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->driveLetter, 'C');
  EXPECT_EQ(volume->driveNumber, 2);
}

// One way of making the three sources disagree, and what the open makes of it.
struct ConsistencyCase {
  std::string name;
  // Runs on the freshly mounted drive just before the open.
  std::function<void(uint8_t* boot, DriveParameterBlock& dpb, FakeDrive& drive)> change;
  bool opens;
  uint16_t diskError;   // after the open: 0 when it opens, the bits when it fails
  bool fromBootSector;  // when it opens: the boot sector's record, else one built from the DPB
};

TEST_F(VolumeOpenTest, TheConsistencyBitsChooseTheRecordOrRefuseTheDrive) {
  // The disk-free answer is the referee: a boot sector that contradicts it gives way to the DPB,
  // and the drive is refused when the DPB contradicts it too or is absent. Fields that answer does
  // not hold, such as the FAT count, go to the DPB when the two differ. In the refused rows the
  // bits add up: 0x02 and 0x04 for the boot sector's cluster and sector sizes, 0x10 for no DPB,
  // 0x20 and 0x40 for the DPB's sizes, so 0x0022 is both cluster sizes.
  const ConsistencyCase cases[] = {
      {"all agree", [](uint8_t*, DriveParameterBlock&, FakeDrive&) {}, true, 0, true},
      {"no DPB", [](uint8_t*, DriveParameterBlock&, FakeDrive& d) { d.dpb.reset(); }, true, 0, true},
      {"boot sectors per cluster", [](uint8_t* b, DriveParameterBlock&, FakeDrive&) { b[13] = 2; },
       true, 0, false},
      {"boot bytes per sector",
       [](uint8_t* b, DriveParameterBlock&, FakeDrive&) { storeLe16(b + 11, 1024); }, true, 0, false},
      {"media byte only", [](uint8_t*, DriveParameterBlock& p, FakeDrive&) { p[0x17] = 0xF8; }, true, 0,
       true},
      {"DPB highest cluster only",
       [](uint8_t*, DriveParameterBlock& p, FakeDrive&) { storeLe16(&p[0x0D], 2000); }, true, 0, true},
      {"DPB bytes per sector",
       [](uint8_t*, DriveParameterBlock& p, FakeDrive&) { storeLe16(&p[0x02], 1024); }, true, 0, true},
      {"reserved sectors differ",
       [](uint8_t*, DriveParameterBlock& p, FakeDrive&) { storeLe16(&p[0x06], 2); }, true, 0, false},
      {"FAT count differs", [](uint8_t* b, DriveParameterBlock&, FakeDrive&) { b[16] = 1; }, true, 0,
       false},
      {"root entries differ",
       [](uint8_t* b, DriveParameterBlock&, FakeDrive&) { storeLe16(b + 17, 112); }, true, 0, false},
      {"sectors per FAT differ",
       [](uint8_t* b, DriveParameterBlock&, FakeDrive&) { storeLe16(b + 22, 10); }, true, 0, false},
      {"both sectors per cluster",
       [](uint8_t* b, DriveParameterBlock& p, FakeDrive&) {
         b[13] = 2;
         // The DPB stores the highest sector number within a cluster, one less than the count: 3
         // means 4 sectors, against 2 in the boot sector and 1 from DOS.
         p[0x04] = 3;
       },
       false, 0x0022, false},
      {"both sectors per cluster, highest cluster and media",
       [](uint8_t* b, DriveParameterBlock& p, FakeDrive&) {
         b[13] = 4;
         p[0x04] = 1;
         storeLe16(&p[0x0D], 77);
         p[0x17] = 0xF9;
       },
       false, 0x01A2, false},
      {"boot bytes per sector, no DPB",
       [](uint8_t* b, DriveParameterBlock&, FakeDrive& d) {
         storeLe16(b + 11, 2048);
         d.dpb.reset();
       },
       false, 0x0014, false},
      {"boot garbage, DPB bytes per sector",
       [](uint8_t* b, DriveParameterBlock& p, FakeDrive&) {
         // Zeros count as a plain mismatch, giving 0x02 and 0x04; the DPB's sector size adds 0x40,
         // which makes 0x0046.
         b[13] = 0;
         storeLe16(b + 11, 0);
         storeLe16(&p[0x02], 4096);
       },
       false, 0x0046, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgramValues(&dos);
    Mount(kit::FatImage(kit::FatParams::Floppy1440()));
    // Dpb() is evaluated before the change runs, so the rows that remove the block still get a
    // valid reference, which they must not use afterwards.
    c.change(BootSector(), Dpb(), Drive());
    const uint8_t* before = ArenaTop();
    volume = OpenVolume('C');
    EXPECT_EQ(volume != nullptr, c.opens);
    EXPECT_EQ(DiskError(), c.diskError);
    if (volume == nullptr) {
      EXPECT_EQ(ArenaTop(), before) << "a refused volume keeps no memory";
      continue;
    }
    // Reached only by volumes that opened; for refused rows fromBootSector has no meaning.
    EXPECT_EQ(RecordIsBootSector(), c.fromBootSector);
    CloseVolume(volume);
    volume = nullptr;
  }
}

TEST_F(VolumeOpenTest, ARecordBuiltFromTheDpbCarriesOnlyWhatTheDpbTells) {
  BootSector()[13] = 2;  // the boot sector lies about its clusters
  Open();
  const auto& r = volume->bootRecord;
  EXPECT_EQ(std::string(r.begin() + 3, r.begin() + 11), "        ");
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(BytesPerSector(*volume), 512);
  EXPECT_EQ(SectorsPerCluster(*volume), 1);  // DOS's value
  EXPECT_EQ(ReservedSectors(*volume), 1);
  EXPECT_EQ(FatCount(*volume), 2);
  EXPECT_EQ(RootEntries(*volume), 224);
  EXPECT_EQ(MediaDescriptor(*volume), 0xF0);
  EXPECT_EQ(SectorsPerFat(*volume), 9);
  // The DPB has no track or head counts, so these stay zero.
  EXPECT_EQ(loadLe16(&r[boot::kSectorsPerTrack]), 0);
  EXPECT_EQ(loadLe16(&r[boot::kHeadCount]), 0);
  EXPECT_EQ(HiddenSectors(*volume), 0u);
  // (highest cluster - 1) x sectors per cluster + first data sector.
  EXPECT_EQ(TotalSectors16(*volume), 2847 + 33);
  EXPECT_EQ(TotalSectors32(*volume), 0u);
  // Byte 36 is the first after the 32-bit sector total.
  EXPECT_TRUE(std::all_of(r.begin() + 36, r.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(volume->highestCluster, 2848);
}

TEST_F(VolumeOpenTest, ARecordBuiltFromTheDpbKeepsEveryClusterOfALargeVolume) {
  // 80000 sectors: more than a 16-bit total can hold.
  Mount(kit::FatImage(kit::FatParams::Fat16(40000, 4)));
  const uint16_t dpbHighest = loadLe16(&Dpb()[0x0D]);
  // Contradicts DOS's 4 sectors per cluster, which forces a record built from the DPB.
  BootSector()[13] = 8;
  Open();
  EXPECT_FALSE(RecordIsBootSector());
  EXPECT_EQ(TotalSectors16(*volume), 0);
  // A total too large for 16 bits goes to the 32-bit field, and the 16-bit field is 0 to say so.
  EXPECT_EQ(TotalSectors32(*volume), uint32_t{dpbHighest - 1u} * 4 + loadLe16(&Dpb()[0x0B]));
  EXPECT_EQ(volume->highestCluster, dpbHighest);
  EXPECT_FALSE(volume->isFat12);
}

TEST_F(VolumeOpenTest, BeforeDos4TheDpbHoldsAByteOfSectorsPerFatAndTheMediaAt16h) {
  dos.version = DosVersion{3, 30};
  // Read as a word, the field would give 0x5A09 instead of 9 and no longer match the boot sector.
  Dpb()[0x10] = 0x5A;  // past the one-byte field: not looked at
  Dpb()[0x16] = 0xF0;
  Dpb()[0x17] = 0x00;
  Open();
  EXPECT_EQ(DiskError(), 0);
  EXPECT_TRUE(RecordIsBootSector());
  CloseVolume(volume);

  // A record built from such a block takes the byte as well.
  BootSector()[13] = 2;
  // A media mismatch alone changes nothing in the first open, so only this record, built from the
  // DPB, shows that the byte at 16h was taken.
  Open();
  EXPECT_FALSE(RecordIsBootSector());
  EXPECT_EQ(SectorsPerFat(*volume), 9);
  EXPECT_EQ(MediaDescriptor(*volume), 0xF0);
  EXPECT_EQ(volume->highestCluster, 2848);
}

struct FailureCase {
  std::string name;
  // The fake's transfer numbers run on across cases, so a row places its failure relative to the
  // count so far.
  std::function<void(uint8_t* boot, FakeDrive& drive, int transfersSoFar)> change;
  uint16_t diskError;
};

TEST_F(VolumeOpenTest, EachFailureRefusesTheDriveWithItsDiskError) {
  const FailureCase cases[] = {
      {"invalid drive", [](uint8_t*, FakeDrive& d, int) { d.diskFree.ax = 0xFFFF; }, 0x8002},
      {"more than 255 sectors per cluster",
       [](uint8_t*, FakeDrive& d, int) { d.diskFree.ax = 0x0100; }, 0x8001},
      {"clusters of 64 KB", [](uint8_t*, FakeDrive& d, int) { d.diskFree.ax = 128; }, 0x8001},
      {"sectors that hold no whole entries", [](uint8_t*, FakeDrive& d, int) { d.diskFree.cx = 500; },
       0x8001},
      {"boot sector unreadable",
       [](uint8_t*, FakeDrive& d, int sofar) {
         // The boot sector is the first transfer of an open and the FAT the second, hence sofar
         // here and sofar + 1 in the next row. DiskError keeps the drive's code with 0x4000 added:
         // 0x0802 becomes 0x4802.
         d.failTransfers = {sofar};
         d.failError = 0x0802;
       },
       0x4802},
      {"FAT unreadable",
       [](uint8_t*, FakeDrive& d, int sofar) {
         d.failTransfers = {sofar + 1};
         d.failError = 0x0408;
       },
       0x4408},
      {"no FAT copies",
       [](uint8_t* b, FakeDrive& d, int) {
         // Both sources are zeroed so that they agree; a difference would only make the open
         // choose the DPB.
         b[16] = 0;
         (*d.dpb)[0x08] = 0;
       },
       0x8002},
      {"no sectors per FAT, as on FAT32",
       [](uint8_t* b, FakeDrive& d, int) {
         // Here DiskError stays 0, so the null result is the only sign of the failure.
         storeLe16(b + 22, 0);
         storeLe16(&(*d.dpb)[0x0F], 0);
       },
       0x0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgramValues(&dos);
    Mount(kit::FatImage(kit::FatParams::Floppy1440()));
    c.change(BootSector(), Drive(), TransfersSoFar());
    const uint8_t* before = ArenaTop();
    EXPECT_EQ(OpenVolume('C'), nullptr);
    EXPECT_EQ(DiskError(), c.diskError);
    EXPECT_EQ(ArenaTop(), before);
  }
}

TEST_F(VolumeOpenTest, NoMemoryForTheClusterBufferLeavesDiskErrorAsItWas) {
  Program().diskError = 0x1234;
  // Leave room for the volume record alone.
  const uint32_t room = static_cast<uint32_t>(sizeof(Volume) + 64);
  const int32_t blocker = static_cast<int32_t>(dos.Memory().LargestFree() - room);
  uint8_t* block = AllocBlock(blocker);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(OpenVolume('C'), nullptr);
  EXPECT_EQ(DiskError(), 0x1234);
  FreeBlock(block, blocker);
}

struct GeometryCase {
  std::string name;
  uint16_t bytesPerSector;
  uint8_t sectorsPerCluster;
  uint16_t reserved;
  uint8_t fats;
  uint16_t rootEntries;
  uint16_t total16;
  uint32_t total32;
  uint16_t sectorsPerFat;
  uint16_t highestCluster;
  bool fat12;
};

TEST(ComputeGeometry, DerivesTheHighestClusterAndTheFatKindFromTheRecord) {
  // For 360 KB, 1 + 2 x 3 + 7 root sectors make 14; the other 706 hold 353 clusters, so the
  // highest is 354. At 4081 the FAT size decides: 16-bit entries 0 to 4081 need 8164 bytes, which
  // 16 sectors (8192) hold and 15 (7680) do not.
  const GeometryCase cases[] = {
      {"360 KB", 512, 2, 1, 2, 112, 720, 0, 3, 354, true},
      {"reserved sectors counted", 512, 2, 4, 2, 112, 720, 0, 3, 352, true},
      {"4080 is FAT12", 512, 1, 1, 2, 224, 4126, 0, 16, 4080, true},
      {"4081 is FAT16", 512, 1, 1, 2, 224, 4127, 0, 16, 4081, false},
      {"4081 with a FAT too small for 16 bits", 512, 1, 1, 2, 224, 4125, 0, 15, 4081, true},
      {"32-bit total", 512, 4, 1, 2, 512, 0, 100000, 100, 24942, false},
      // 2048 entries fill 65536 bytes, 128 sectors; not 0 sectors.
      {"a root of 2048 entries", 512, 4, 1, 2, 2048, 32768, 0, 32, 8144, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Volume v;
    storeLe16(&v.bootRecord[boot::kBytesPerSector], c.bytesPerSector);
    v.bootRecord[boot::kSectorsPerCluster] = c.sectorsPerCluster;
    storeLe16(&v.bootRecord[boot::kReservedSectors], c.reserved);
    v.bootRecord[boot::kFatCount] = c.fats;
    storeLe16(&v.bootRecord[boot::kRootEntries], c.rootEntries);
    storeLe16(&v.bootRecord[boot::kTotalSectors16], c.total16);
    storeLe32(&v.bootRecord[boot::kTotalSectors32], c.total32);
    storeLe16(&v.bootRecord[boot::kSectorsPerFat], c.sectorsPerFat);
    ComputeGeometry(v);
    EXPECT_EQ(v.highestCluster, c.highestCluster);
    EXPECT_EQ(v.isFat12, c.fat12);
    EXPECT_EQ(v.bytesPerCluster, c.bytesPerSector * c.sectorsPerCluster);
    // Cluster 2 starts right after the root area.
    EXPECT_EQ(ClusterToSector(v, 2),
              c.reserved + c.fats * c.sectorsPerFat + uint32_t{c.rootEntries} * 32 / c.bytesPerSector);
  }
}

TEST_F(VolumeOpenTest, CachedReadReadsAGroupOnceAndForgetsItOnFailure) {
  Open();
  ASSERT_TRUE(CachedRead(*volume, 19));
  // Sector 19 is still in the buffer, so this call makes no transfer.
  ASSERT_TRUE(CachedRead(*volume, 19));
  EXPECT_EQ(dos.calls, (Calls{"read C 19 1 classic"}));
  EXPECT_EQ(volume->bufferSector, 19);

  // ReadCluster fills the same buffer; cluster 2 begins at sector 33, after the 14 root sectors
  // from 19.
  ASSERT_TRUE(ReadCluster(*volume, 2));
  EXPECT_EQ(volume->bufferCluster, 2);
  EXPECT_EQ(volume->bufferSector, 33);

  FailTransfer(0, 0x0408);
  EXPECT_FALSE(CachedRead(*volume, 40));
  // After a failed read the buffer's content is not to be relied on, so both labels go back to
  // their empty values and no later read can match the old sector.
  EXPECT_EQ(volume->bufferSector, -1);
  EXPECT_EQ(volume->bufferCluster, 0);
  EXPECT_EQ(DiskError(), 0x4408);
}

}  // namespace
}  // namespace nk::test
