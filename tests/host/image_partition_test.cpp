// SPDX-License-Identifier: GPL-3.0-or-later
// Partition tables: primary and logical partitions numbered as Linux numbers
// them, damaged chains of extended boot records, and the partition that a
// mount picks in a whole-disk image.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_drive_helpers.h"
#include "host/geometry/partition_table.h"

namespace nk::test {
namespace {

using host::Partition;
using host::ReadPartitionTable;

// An image of a few sectors, written as a sparse file that ends after its
// last sector: libblkid reads the table from it as from a disk.
struct SparseImage {
  std::map<uint64_t, std::vector<uint8_t>> sectors;  // by sector number

  std::vector<Partition> Read() {
    TempDir dir;
    const std::string path = dir.File("sparse.img");
    MakeZeroFile(path, sectors.rbegin()->first + 1);
    for (const auto& [number, bytes] : sectors) WriteImageBytes(path, number * 512, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    struct stat st {};
    ::fstat(fd, &st);
    std::vector<Partition> partitions = ReadPartitionTable(fd, static_cast<uint64_t>(st.st_size));
    ::close(fd);
    return partitions;
  }
};

std::string Numbers(const std::vector<Partition>& partitions) {
  std::string s;
  for (const Partition& p : partitions) s += std::to_string(p.number) + " ";
  return s;
}

TEST(ImagePartitionTable, PrimaryAndLogicalNumberedAsLinuxDoes) {
  SparseImage image;
  // Slot 1 empty, slot 2 a FAT16 partition, slot 3 the extended partition.
  image.sectors[0] = TableSector({{}, {0x06, 63, 900}, {0x05, 1000, 5000}, {}});
  // Each logical partition counts from its own record; each link from the
  // start of the extended partition.
  image.sectors[1000] = TableSector({{0x06, 63, 100}, {0x05, 200, 300}});
  image.sectors[1200] = TableSector({{0x01, 63, 50}, {0x05, 400, 300}});
  image.sectors[1400] = TableSector({{0x0E, 32, 70}});
  const auto parts = image.Read();
  ASSERT_EQ(Numbers(parts), "2 3 5 6 7 ");
  EXPECT_EQ(parts[0].firstByte, 63u * 512);
  EXPECT_EQ(parts[0].byteCount, 900u * 512);
  EXPECT_FALSE(parts[0].extended);
  EXPECT_TRUE(parts[1].extended);
  EXPECT_EQ(parts[2].firstByte, 1063u * 512);
  EXPECT_EQ(parts[2].byteCount, 100u * 512);
  EXPECT_EQ(parts[3].firstByte, 1263u * 512);
  EXPECT_EQ(parts[3].type, 0x01);
  EXPECT_EQ(parts[4].firstByte, 1432u * 512);
  EXPECT_EQ(parts[4].type, 0x0E);
}

TEST(ImagePartitionTable, DamagedChainsEndWhereTheyBreak) {
  struct Case {
    const char* name;
    std::map<uint64_t, std::vector<uint8_t>> ebrs;
    const char* numbers;
  };
  const Case cases[] = {
      // The second record links back to the first.
      {"loop",
       {{1000, TableSector({{0x06, 63, 100}, {0x05, 200, 300}})},
        {1200, TableSector({{0x06, 63, 100}, {0x05, 0, 300}})}},
       "1 5 6 "},
      {"record links to itself", {{1000, TableSector({{0x06, 63, 100}, {0x05, 0, 300}})}}, "1 5 "},
      // The link points at a sector the image does not have.
      {"unreadable record", {{1000, TableSector({{0x06, 63, 100}, {0x05, 90000, 300}})}}, "1 5 "},
      {"record without signature", {{1000, std::vector<uint8_t>(512, 0)}}, "1 "},
  };
  for (const Case& c : cases) {
    SparseImage image;
    image.sectors = c.ebrs;
    image.sectors[0] = TableSector({{0x05, 1000, 5000}});
    EXPECT_EQ(Numbers(image.Read()), c.numbers) << c.name;
  }
  // A chain that never repeats a record but goes on and on is cut.
  SparseImage longChain;
  longChain.sectors[0] = TableSector({{0x05, 1000, 900000}});
  for (uint32_t i = 0; i < 300; ++i) {
    longChain.sectors[1000 + i * 10] = TableSector({{0x06, 1, 5}, {0x05, (i + 1) * 10, 10}});
  }
  const auto parts = longChain.Read();
  EXPECT_LE(parts.size(), 1u + 128u);
}

TEST(ImagePartitionTable, SectorsThatAreNoTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> sector;
  };
  std::vector<uint8_t> badStatus = TableSector({{0x06, 63, 100, 0x12}});
  std::vector<uint8_t> noSignature = TableSector({{0x06, 63, 100}});
  noSignature[511] = 0;
  std::vector<uint8_t> allEmpty = TableSector({});
  const Case cases[] = {
      {"status byte", badStatus}, {"signature", noSignature}, {"no entry in use", allEmpty}};
  for (const Case& c : cases) {
    EXPECT_FALSE(host::LooksLikePartitionTable(c.sector.data())) << c.name;
    SparseImage image;
    image.sectors[0] = c.sector;
    EXPECT_TRUE(image.Read().empty()) << c.name;
  }
  // mkfs.fat's own boot sector carries the signature but no table.
  TempDir dir;
  const std::string floppy = dir.File("floppy.img");
  ASSERT_TRUE(MakeFloppy(floppy));
  EXPECT_FALSE(host::LooksLikePartitionTable(ReadImageBytes(floppy, 0, 512).data()));
}

// A whole disk: partition 1 FAT32, partition 2 FAT16, partition 3 extended
// with logical partitions 5 (FAT12) and 6 (FAT16).
class ImagePartitionedDisk : public ::testing::Test {
 protected:
  static constexpr uint32_t kP1 = 2048, kP1Sectors = 81920;
  static constexpr uint32_t kP2 = kP1 + kP1Sectors, kP2Sectors = 16384;
  static constexpr uint32_t kExt = kP2 + kP2Sectors, kExtSectors = 2 * 4096 + 16384;
  static constexpr uint32_t kP5 = kExt + 63, kP5Sectors = 2880;
  static constexpr uint32_t kEbr2 = kExt + 4096;
  static constexpr uint32_t kP6 = kEbr2 + 63, kP6Sectors = 16384;

  void SetUp() override {
    disk = dir.File("disk.img");
    MakeZeroFile(disk, kExt + kExtSectors);
    WriteImageBytes(disk, 0,
                    TableSector({{0x0C, kP1, kP1Sectors},
                                 {0x06, kP2, kP2Sectors, 0x80},
                                 {0x05, kExt, kExtSectors}}));
    WriteImageBytes(disk, uint64_t{kExt} * 512,
                    TableSector({{0x01, 63, kP5Sectors}, {0x05, kEbr2 - kExt, kP6Sectors + 63}}));
    WriteImageBytes(disk, uint64_t{kEbr2} * 512, TableSector({{0x06, 63, kP6Sectors}}));
    FormatAt(disk, kP1, 32, kP1Sectors / 2);
    FormatAt(disk, kP2, 16, kP2Sectors / 2, 1);
    FormatAt(disk, kP5, 12, kP5Sectors / 2);
    FormatAt(disk, kP6, 16, kP6Sectors / 2, 1);
    // A marker file in each FAT12/FAT16 volume tells which one is mounted.
    for (auto [start, name] : {std::pair{kP2, "/P2.TXT"}, {kP5, "/P5.TXT"}, {kP6, "/P6.TXT"}}) {
      ASSERT_TRUE(PutFile(disk + "@@" + std::to_string(uint64_t{start} * 512), dir.path(), name,
                          "marker"));
    }
  }

  bool Holds(host::Drive& drive, const std::string& name) {
    uint16_t attributes = 0;
    return drive.Lookup({name}, attributes) == host::EntryKind::File;
  }

  TempDir dir;
  std::string disk;
};

TEST_F(ImagePartitionedDisk, FirstFatPartitionByDefault) {
  auto drive = MountImage(disk);
  ASSERT_TRUE(drive);
  EXPECT_TRUE(Holds(*drive, "P2.TXT"));
  EXPECT_EQ(drive->layout().totalSectors, kP2Sectors);
}

TEST_F(ImagePartitionedDisk, PartitionChosenByNumber) {
  for (auto [number, marker] : {std::pair{2, "P2.TXT"}, {5, "P5.TXT"}, {6, "P6.TXT"}}) {
    host::ImageDriveSpec spec;
    spec.path = disk;
    spec.partition = number;
    auto drive = MountImage(spec);
    ASSERT_TRUE(drive) << number;
    EXPECT_TRUE(Holds(*drive, marker)) << number;
  }
  host::ImageDriveSpec spec;
  spec.path = disk;
  spec.offset = uint64_t{kP6} * 512;
  auto drive = MountImage(spec);
  ASSERT_TRUE(drive);
  EXPECT_TRUE(Holds(*drive, "P6.TXT"));
}

TEST_F(ImagePartitionedDisk, PartitionsThatCannotBeMounted) {
  struct Case {
    int partition;
    std::string problem;
  };
  const Case cases[] = {
      {1, disk + " partition 1: holds a FAT32 volume, not a FAT12 or FAT16 volume"},
      {3, disk + " partition 3: an extended partition, which holds other partitions, not a FAT12 "
                 "or FAT16 volume"},
      {4, disk + ": no partition 4 (partitions: 1, 2, 3, 5, 6)"},
      {7, disk + ": no partition 7 (partitions: 1, 2, 3, 5, 6)"},
  };
  for (const Case& c : cases) {
    host::ImageDriveSpec spec;
    spec.path = disk;
    spec.partition = c.partition;
    EXPECT_EQ(MountProblem(spec), c.problem);
  }
}

// Transfers reach the partition's sectors, and none beyond its end.
TEST_F(ImagePartitionedDisk, TransfersStayInsideThePartition) {
  auto drive = MountImage(disk);
  ASSERT_TRUE(drive);
  std::vector<uint8_t> sector(512);
  uint16_t error = 0;
  ASSERT_TRUE(drive->Read(Transfer(0, 1, sector.data()), error));
  EXPECT_EQ(sector, ReadImageBytes(disk, uint64_t{kP2} * 512, 512));
  ASSERT_TRUE(drive->Read(Transfer(kP2Sectors - 1, 1, sector.data()), error));
  EXPECT_FALSE(drive->Read(Transfer(kP2Sectors, 1, sector.data()), error));
  EXPECT_EQ(error, 0x0408);
}

TEST(ImageWholeDisk, NoFatPartitionSaysWhatEachHolds) {
  TempDir dir;
  const std::string disk = dir.File("disk.img");
  MakeZeroFile(disk, 2048 + 81920 + 4096);
  WriteImageBytes(disk, 0, TableSector({{0x0C, 2048, 81920}, {0x07, 2048 + 81920, 4096}}));
  FormatAt(disk, 2048, 32, 40960);
  std::vector<uint8_t> ntfs(512, 0);
  ntfs[0] = 0xEB;
  std::memcpy(ntfs.data() + 3, "NTFS    ", 8);
  WriteImageBytes(disk, uint64_t{2048 + 81920} * 512, ntfs);
  host::ImageDriveSpec spec;
  spec.path = disk;
  EXPECT_EQ(MountProblem(spec), disk +
                                    ": holds no FAT12 or FAT16 volume (partition 1: a FAT32 "
                                    "volume; partition 2: an NTFS volume)");
}

}  // namespace
}  // namespace nk::test
