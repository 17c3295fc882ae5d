// SPDX-License-Identifier: GPL-3.0-or-later
// Sector transfers: the split into calls of at most 32768 bytes, the failure
// paths and the error word, the per-direction memo of the transfer form, and
// the packet form for every drive whose sectors a 16-bit number cannot reach.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_dos.h"
#include "support/le.h"
#include "support/program_values.h"
#include "volume/sector_io.h"
#include "volume/volume.h"
#include "volume_fixture.h"

namespace nk::test {
namespace {

// These tests drive the sector functions against a fake DOS that logs each call as text. A test
// sets up a drive, makes transfers by volume or by drive number, then compares the logged calls,
// the bytes moved and the program's last error word. Program values are global, so SetUp resets
// them and points them at this fixture's fake before each test. A loop over several cases repeats
// that reset and clears the log itself, since the log is compared as a whole.
class SectorIoTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramValues(&dos); }

  // A drive of `sectors` sectors whose every byte tells its sector, with a
  // disk-free answer for `clusters` clusters of `sectorsPerCluster`.
  FakeDrive& AddDrive(char letter, uint32_t sectors, uint16_t bytesPerSector = 512,
                      uint16_t sectorsPerCluster = 1, uint16_t clusters = 100) {
    FakeDrive& d = dos.drives[letter];
    d.bytesPerSector = bytesPerSector;
    d.sectors.resize(size_t{sectors} * bytesPerSector);
    // The sector number is cut to one byte, so the pattern repeats after 256 sectors: sector 256
    // holds 0 again. Checks on the contents stay below that.
    for (size_t i = 0; i < d.sectors.size(); ++i) d.sectors[i] = static_cast<uint8_t>(i / bytesPerSector);
    d.diskFree.ax = sectorsPerCluster;
    d.diskFree.cx = bytesPerSector;
    d.diskFree.dx = clusters;
    return d;
  }

  static Volume VolumeOn(char letter, uint16_t bytesPerSector = 512) {
    Volume v;
    // Drive numbers count from 0 here, so C is 2. The direct AbsoluteRead and AbsoluteWrite calls
    // below use the same numbering.
    v.driveNumber = static_cast<uint8_t>(letter - 'A');
    v.driveLetter = letter;
    storeLe16(&v.bootRecord[boot::kBytesPerSector], bytesPerSector);
    return v;
  }

  // Keeps only the transfers, in call order, so that the queries that choose the form don't
  // disturb the expected lists.
  std::vector<std::string> Transfers() const {
    std::vector<std::string> r;
    for (const auto& c : dos.calls)
      if (c.rfind("read ", 0) == 0 || c.rfind("write ", 0) == 0) r.push_back(c);
    return r;
  }

  FakeDos dos;
};

using Calls = std::vector<std::string>;

// One run starting at sector 10 and the reads it must become. With 4096-byte sectors a call holds
// 32768 / 4096 = 8, so 20 sectors go as 8, 8 and 4, at sectors 10, 18 and 26.
struct SplitCase {
  uint16_t bytesPerSector;
  uint32_t count;
  Calls expected;
};

TEST_F(SectorIoTest, RunsSplitIntoTransfersOfAtMost32768Bytes) {
  const SplitCase cases[] = {
      {512, 64, {"read C 10 64 classic"}},
      {512, 65, {"read C 10 64 classic", "read C 74 1 classic"}},
      {512, 128, {"read C 10 64 classic", "read C 74 64 classic"}},
      {512, 1, {"read C 10 1 classic"}},
      {1024, 33, {"read C 10 32 classic", "read C 42 1 classic"}},
      {2048, 16, {"read C 10 16 classic"}},
      {2048, 17, {"read C 10 16 classic", "read C 26 1 classic"}},
      {4096, 20, {"read C 10 8 classic", "read C 18 8 classic", "read C 26 4 classic"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("bytes per sector " + std::to_string(c.bytesPerSector) + ", count " +
                 std::to_string(c.count));
    ResetProgramValues(&dos);
    dos.drives.clear();
    dos.calls.clear();
    const FakeDrive& d = AddDrive('C', 200, c.bytesPerSector);
    const Volume v = VolumeOn('C', c.bytesPerSector);
    std::vector<uint8_t> buffer(size_t{c.count} * c.bytesPerSector);
    ASSERT_TRUE(ReadSectors(v, 10, c.count, buffer.data()));
    EXPECT_EQ(Transfers(), c.expected);
    // Comparing the whole run also shows that each later transfer lands in the buffer right behind
    // the one before it.
    EXPECT_EQ(0, std::memcmp(buffer.data(), d.sectors.data() + 10 * c.bytesPerSector, buffer.size()));
  }
}

TEST_F(SectorIoTest, WritesSplitLikeReads) {
  FakeDrive& d = AddDrive('C', 200);
  const Volume v = VolumeOn('C');
  std::vector<uint8_t> buffer(65 * 512, 0xAB);
  ASSERT_TRUE(WriteSectors(v, 3, 65, buffer.data()));
  EXPECT_EQ(Transfers(), (Calls{"write C 3 64 classic", "write C 67 1 classic"}));
  EXPECT_EQ(d.sectors[3 * 512], 0xAB);
  // Sectors 3 to 67 are written. This is the last byte of sector 67, and sector 68 must still hold
  // its own number.
  EXPECT_EQ(d.sectors[68 * 512 - 1], 0xAB);
  EXPECT_EQ(d.sectors[68 * 512], 68);
}

TEST_F(SectorIoTest, AnEmptyRunMakesNoCallAndSucceeds) {
  AddDrive('C', 10);
  const Volume v = VolumeOn('C');
  Program().lastDosError = 0x1234;
  // The null buffer is allowed only because a count of zero leads to no transfer.
  EXPECT_TRUE(ReadSectors(v, 0, 0, nullptr));
  EXPECT_TRUE(WriteSectors(v, 0, 0, nullptr));
  EXPECT_TRUE(Transfers().empty());
}

TEST_F(SectorIoTest, AFailedTransferEndsTheRunWithTheServiceErrorWord) {
  FakeDrive& d = AddDrive('C', 300);
  // Transfers are counted from 0, so the second one fails. The 150 sectors would split into 64, 64
  // and 22.
  d.failTransfers = {1};
  d.failError = 0x0802;
  const Volume v = VolumeOn('C');
  std::vector<uint8_t> buffer(150 * 512, 0xEE);
  EXPECT_FALSE(ReadSectors(v, 0, 150, buffer.data()));
  EXPECT_EQ(Program().lastDosError, 0x0802);
  // The third transfer is not attempted; the first one's data are in place.
  EXPECT_EQ(Transfers(), (Calls{"read C 0 64 classic", "read C 64 64 classic"}));
  EXPECT_EQ(buffer[0], 0);
  // Byte 32767 is the last of sector 63, which ends the first transfer; byte 32768 would come from
  // the failed one and keeps its fill.
  EXPECT_EQ(buffer[32767], 63);
  EXPECT_EQ(buffer[32768], 0xEE);

  // A later success clears the error word.
  EXPECT_TRUE(ReadSectors(v, 0, 1, buffer.data()));
  EXPECT_EQ(Program().lastDosError, 0);
}

TEST_F(SectorIoTest, AFailedWriteKeepsTheEarlierTransfersOnTheDisk) {
  FakeDrive& d = AddDrive('C', 300);
  d.failTransfers = {1};
  const Volume v = VolumeOn('C');
  std::vector<uint8_t> buffer(100 * 512, 0x77);
  EXPECT_FALSE(WriteSectors(v, 0, 100, buffer.data()));
  EXPECT_EQ(Program().lastDosError, 0x0408);
  EXPECT_EQ(d.sectors[63 * 512], 0x77);
  // Sector 64 is the first of the failed transfer and still holds its own number.
  EXPECT_EQ(d.sectors[64 * 512], 64);
}

TEST_F(SectorIoTest, AnInvalidDriveFailsWithError15BeforeAnyTransfer) {
  uint8_t buffer[512];
  EXPECT_FALSE(AbsoluteRead(3, 0, 1, buffer));
  EXPECT_EQ(Program().lastDosError, 15);
  EXPECT_FALSE(AbsoluteWrite(3, 0, 1, buffer));
  EXPECT_EQ(Program().lastDosError, 15);
  EXPECT_TRUE(Transfers().empty());
  // Drive 3 is D, which was never added. Each direction asks for its free space once and stops
  // there.
  EXPECT_EQ(dos.CallsStartingWith("diskfree D").size(), 2u);
}

TEST_F(SectorIoTest, EachDirectionQueriesADriveOnceUntilTheDriveChanges) {
  AddDrive('C', 10);
  AddDrive('D', 10);
  uint8_t buffer[512];
  ASSERT_TRUE(AbsoluteRead(2, 0, 1, buffer));
  ASSERT_TRUE(AbsoluteRead(2, 1, 1, buffer));
  ASSERT_TRUE(AbsoluteWrite(2, 1, 1, buffer));  // the write memo has not seen C yet
  ASSERT_TRUE(AbsoluteWrite(2, 2, 1, buffer));
  EXPECT_EQ(dos.CallsStartingWith("diskfree").size(), 2u);

  dos.calls.clear();
  ASSERT_TRUE(AbsoluteRead(3, 0, 1, buffer));
  ASSERT_TRUE(AbsoluteRead(2, 0, 1, buffer));
  ASSERT_TRUE(AbsoluteRead(3, 0, 1, buffer));
  // The memo holds a single drive: going back to C asks again, although C was queried before D.
  EXPECT_EQ(dos.CallsStartingWith("diskfree"), (Calls{"diskfree D", "diskfree C", "diskfree D"}));
}

TEST_F(SectorIoTest, ADataAreaOf65536SectorsOrMoreTakesThePacketForm) {
  // 2 x 32768 clusters: the product's high half is not zero.
  AddDrive('C', 10, 512, 2, 32768);
  uint8_t buffer[512];
  // The fake drive has only 10 sectors and the read is at sector 5, so the packet form can come
  // only from the disk-free answer: 2 * 32768 = 65536.
  ASSERT_TRUE(AbsoluteRead(2, 5, 1, buffer));
  EXPECT_EQ(Transfers(), (Calls{"read C 5 1 packet"}));
}

// The drive parameter block of a volume whose clusters start at firstData.
DriveParameterBlock DpbOf(uint16_t firstData, uint16_t highestCluster, uint8_t sectorsPerCluster) {
  DriveParameterBlock d{};
  storeLe16(&d[0x02], 512);
  // The block stores sectors per cluster less one: 4 is kept as 3.
  d[0x04] = static_cast<uint8_t>(sectorsPerCluster - 1);
  storeLe16(&d[0x0B], firstData);
  storeLe16(&d[0x0D], highestCluster);
  return d;
}

TEST_F(SectorIoTest, AVolumeLargerThanItsDataAreaSaysChoosesByTheWholeVolume) {
  struct Case {
    uint16_t firstData;
    uint16_t clusters;
    uint8_t sectorsPerCluster;
    bool packet;
  };
  const Case cases[] = {
      // Data area 65532 sectors, but the clusters end at sector 65532 + 300.
      {300, 16383, 4, true},
      // The clusters end exactly at 65536, and slack of up to 3 sectors may follow.
      {268, 16317, 4, true},
      // The clusters end at 65536 and one-sector clusters leave no slack.
      {268, 65268, 1, false},
      // A small volume: the classic form.
      {33, 2847, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("first data " + std::to_string(c.firstData) + ", clusters " + std::to_string(c.clusters));
    ResetProgramValues(&dos);
    dos.calls.clear();
    FakeDrive& d = AddDrive('C', 10, 512, c.sectorsPerCluster, c.clusters);
    // Clusters are numbered from 2, so the highest number is the count plus one: 16383 clusters
    // end at number 16384.
    d.dpb = DpbOf(c.firstData, static_cast<uint16_t>(c.clusters + 1), c.sectorsPerCluster);
    uint8_t buffer[512];
    // Each case reads sector 0, which either form could reach, so the volume's size alone decides.
    // Without the reset above, the form remembered for C would carry over to the next case.
    ASSERT_TRUE(AbsoluteRead(2, 0, 1, buffer));
    EXPECT_EQ(Transfers(), (Calls{std::string("read C 0 1 ") + (c.packet ? "packet" : "classic")}));
  }
}

// Same geometry as the first case above, but with no parameter block to tell where the clusters
// start: 4 * 16383 = 65532 stays below 65536, so the form is classic.
TEST_F(SectorIoTest, WithoutADpbTheDataAreaDecides) {
  AddDrive('C', 10, 512, 4, 16383);
  uint8_t buffer[512];
  ASSERT_TRUE(AbsoluteRead(2, 0, 1, buffer));
  EXPECT_EQ(Transfers(), (Calls{"read C 0 1 classic"}));
}

TEST_F(SectorIoTest, ARunPastSector65535NeverGoesInTheClassicForm) {
  AddDrive('C', 65600);
  uint8_t buffer[2 * 512];
  // The last sector of this run is 65535, the highest a 16-bit number holds. The next run starts
  // one later and touches 65536, so it needs the packet form even though disk-free reports just
  // 100 sectors and the same drive has just been read in the classic form.
  ASSERT_TRUE(AbsoluteRead(2, 65534, 2, buffer));
  ASSERT_TRUE(AbsoluteRead(2, 65535, 2, buffer));
  EXPECT_TRUE(AbsoluteWrite(2, 65590, 1, buffer));
  EXPECT_EQ(Transfers(),
            (Calls{"read C 65534 2 classic", "read C 65535 2 packet", "write C 65590 1 packet"}));
}

TEST_F(SectorIoTest, ResetDisksIsOneDiskReset) {
  ResetDisks();
  // The whole log is compared, so a query or transfer next to the reset would fail the test.
  EXPECT_EQ(dos.calls, (Calls{"reset"}));
}

}  // namespace
}  // namespace nk::test
