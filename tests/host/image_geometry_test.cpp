// SPDX-License-Identifier: GPL-3.0-or-later
// The disk-free answer and the drive parameter block of image drives,
// checked against the layout that fsck.fat reads from volumes of mkfs.fat.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "image_drive_helpers.h"
#include "host/geometry/image_geometry.h"
#include "support/le.h"

namespace nk::test {
namespace {

// The layout fsck.fat -v -n reports, by name.
std::map<std::string, uint32_t> FsckLayout(const std::string& image) {
  // The option -n keeps fsck.fat from changing the image, and -v makes it print the layout that
  // the patterns below look for.
  const CommandResult verbose = RunCommand({"fsck.fat", "-v", "-n", image});
  const std::string& text = verbose.out;
  // The value is taken from the last group of each pattern. "used" has two groups, files and
  // clusters, so "12 files, 34/5000 clusters" gives 34.
  const std::pair<const char*, const char*> fields[] = {
      {"bytesPerSector", R"((\d+) bytes per logical sector)"},
      {"bytesPerCluster", R"((\d+) bytes per cluster)"},
      {"reserved", R"((\d+) reserved sectors?)"},
      {"fats", R"((\d+) FATs, \d+ bit entries)"},
      {"fatBits", R"(\d+ FATs, (\d+) bit entries)"},
      {"sectorsPerFat", R"(bytes per FAT \(= (\d+) sectors\))"},
      {"rootSector", R"(Root directory starts at byte \d+ \(sector (\d+)\))"},
      {"rootEntries", R"((\d+) root directory entries)"},
      {"dataSector", R"(Data area starts at byte \d+ \(sector (\d+)\))"},
      {"clusters", R"((\d+) data clusters)"},
      {"media", R"(Media byte 0x([0-9a-f]+))"},
      {"used", R"((\d+) files, (\d+)/\d+ clusters)"},
  };
  std::map<std::string, uint32_t> values;
  for (const auto& [name, pattern] : fields) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) {
      ADD_FAILURE() << "fsck.fat shows no " << name << ":\n" << text;
      continue;
    }
    const std::string number = m[m.size() - 1];
    // The media byte is the one number printed in hexadecimal: "f8" becomes 248. The name is a
    // char pointer, so it is turned into a string to compare the text and not the address.
    values[name] = static_cast<uint32_t>(std::stoul(number, nullptr, name == std::string("media") ? 16 : 10));
  }
  return values;
}

// Compares two answers of the drive, the disk-free registers and the parameter block, with one
// reading by fsck.fat. The image must not change between these calls, or the free counts would
// differ for no fault of the drive.
void ExpectDosView(host::ImageDrive& drive, const std::string& image, const std::string& what) {
  auto f = FsckLayout(image);
  const uint32_t sectorsPerCluster = f["bytesPerCluster"] / f["bytesPerSector"];

  const DiskFreeInfo free = drive.DiskFree();
  EXPECT_EQ(free.ax, sectorsPerCluster) << what;
  EXPECT_EQ(free.cx, f["bytesPerSector"]) << what;
  EXPECT_EQ(free.dx, f["clusters"]) << what;
  EXPECT_EQ(free.bx, f["clusters"] - f["used"]) << what;

  DriveParameterBlock dpb{};
  ASSERT_TRUE(drive.GetDpb(dpb)) << what;
  const uint8_t* p = dpb.data();
  EXPECT_EQ(loadLe16(p + 0x02), f["bytesPerSector"]) << what;
  // The block stores the cluster size as a mask and a shift: 4 sectors give 3 here and 2 in the
  // next byte.
  EXPECT_EQ(p[0x04], sectorsPerCluster - 1) << what;
  EXPECT_EQ(1u << p[0x05], sectorsPerCluster) << what;
  EXPECT_EQ(loadLe16(p + 0x06), f["reserved"]) << what;
  EXPECT_EQ(p[0x08], f["fats"]) << what;
  EXPECT_EQ(loadLe16(p + 0x09), f["rootEntries"]) << what;
  EXPECT_EQ(loadLe16(p + 0x0B), f["dataSector"]) << what;
  // This field is the highest cluster number, not the count. Numbering begins at 2, so 100
  // clusters run from 2 to 101.
  EXPECT_EQ(loadLe16(p + 0x0D), f["clusters"] + 1) << what;
  EXPECT_EQ(loadLe16(p + 0x0F), f["sectorsPerFat"]) << what;
  EXPECT_EQ(loadLe16(p + 0x11), f["rootSector"]) << what;
  EXPECT_EQ(p[0x17], f["media"]) << what;
  EXPECT_EQ(loadLe16(p + 0x1F), f["clusters"] - f["used"]) << what;
  EXPECT_EQ(drive.layout().fat12, f["fatBits"] == 12) << what;
}

TEST(ImageGeometry, DiskFreeAndDpbOfMkfsFatVolumes) {
  TempDir dir;
  // The list varies what the answers depend on: FAT width, a single FAT, the size of the root
  // directory, reserved sectors, 1024-byte sectors and cluster sizes up to 64 sectors. IMG is
  // replaced by the path of the image.
  const std::vector<std::vector<std::string>> layouts = {
      {"-F", "12", "IMG", "1440"},
      {"-F", "12", "IMG", "360"},
      {"-F", "12", "-f", "1", "-r", "64", "IMG", "720"},
      {"-F", "16", "-s", "1", "IMG", "8192"},
      {"-F", "16", "IMG", "20000"},
      {"-F", "16", "-S", "1024", "IMG", "20000"},
      {"-F", "16", "-s", "4", "-r", "1024", "-R", "8", "IMG", "32800"},
      {"-F", "16", "-s", "64", "IMG", "500000"},
  };
  int n = 0;
  // A copy of each list, because the loop edits it.
  for (std::vector<std::string> args : layouts) {
    const std::string image = dir.File("v" + std::to_string(n++) + ".img");
    std::string what;
    for (auto& a : args) {
      if (a == "IMG") a = image;
      what += a + " ";
    }
    // Makes mkfs.fat create the image file itself, so each layout gets a file name of its own.
    args.insert(args.begin(), "-C");
    const CommandResult made = MkfsFat(args);
    ASSERT_EQ(made.exitCode, 0) << Describe(made);
    auto drive = MountImage(image);
    ASSERT_TRUE(drive) << what;
    ExpectDosView(*drive, image, what);
  }
}

// The free count follows the FAT as it is when the query is made.
TEST(ImageGeometry, FreeClustersFollowTheFat) {
  TempDir dir;
  const std::string image = dir.File("fat16.img");
  ASSERT_TRUE(MakeFat16(image, 8192, 1));
  auto drive = MountImage(image);
  ASSERT_TRUE(drive);
  const uint16_t before = drive->DiskFree().bx;
  // mtools writes to the file behind the mounted drive's back, so a count kept from the first
  // query would be out of date.
  ASSERT_TRUE(Mmd(image, "/Some Folder"));
  ASSERT_TRUE(PutFile(image, dir.path(), "/Some Folder/big.bin", std::string(10000, 'x')));
  ASSERT_TRUE(PutFile(image, dir.path(), "/small.txt", "y"));
  // 1 cluster for the folder, 20 for the big file, 1 for the small one.
  EXPECT_EQ(drive->DiskFree().bx, before - 22);
  ExpectDosView(*drive, image, "after mcopy");
}

// Under the exclusive lock the count is made once and made again after a
// write that reaches the FAT, so it follows the run's own writes; other
// writes leave it as it was.
TEST(ImageGeometry, FreeClustersFollowTheRunsOwnFatWrites) {
  TempDir dir;
  const std::string image = dir.File("fat16.img");
  ASSERT_TRUE(MakeFat16(image, 8192, 1));
  auto drive = MountImage(image);
  ASSERT_TRUE(drive);
  uint16_t error = 0;
  ASSERT_TRUE(drive->Lock(0, 0, error));
  const uint16_t before = drive->DiskFree().bx;
  std::vector<uint8_t> sector(512, 0);
  // The first FAT starts right after the reserved sectors, so their number is also its sector
  // number.
  const uint32_t fatSector = drive->layout().reservedSectors;
  ASSERT_TRUE(drive->Read(Transfer(fatSector, 1, sector.data()), error));
  // Clusters 100 and 101 taken, as a chain growth takes them.
  storeLe16(&sector[200], 101);
  // FAT16 entry n is at byte 2n, so clusters 100 and 101 are at 200 and 202, both in the first FAT
  // sector. 100 points to 101, and 0xFFFF ends the chain.
  storeLe16(&sector[202], 0xFFFF);
  ASSERT_TRUE(drive->Write(Transfer(fatSector, 1, sector.data()), error));
  EXPECT_EQ(drive->DiskFree().bx, before - 2);
  DriveParameterBlock dpb{};
  // The parameter block carries a free count too; asking for it must not disturb the one that
  // DiskFree gives.
  ASSERT_TRUE(drive->GetDpb(dpb));
  EXPECT_EQ(drive->DiskFree().bx, before - 2);
  std::vector<uint8_t> data(512, 0x55);
  // The last sector of the volume is far behind the FAT, so this write must not change the count.
  ASSERT_TRUE(drive->Write(Transfer(drive->layout().totalSectors - 1, 1, data.data()), error));
  EXPECT_EQ(drive->DiskFree().bx, before - 2);
  std::string line;
  // Dropping the run's writes takes back the two FAT entries as well, so the count made from them
  // must not survive.
  EXPECT_TRUE(drive->FinishWrites(host::RunEnd::Drop, false, line));
  EXPECT_EQ(drive->DiskFree().bx, before) << "the writes were dropped";
}

TEST(ImageGeometry, AnswersOfAPartition) {
  TempDir dir;
  const std::string disk = dir.File("disk.img");
  // 2048 sectors before the partition and 40000 in it, which are the 20000 KB formatted below. The
  // file must have its full size first, since making it empties whatever was there.
  MakeZeroFile(disk, 2048 + 40000);
  WriteImageBytes(disk, 0, TableSector({{0x06, 2048, 40000}}));
  FormatAt(disk, 2048, 16, 20000);
  // mtools takes the start of the partition in bytes, while FormatAt takes it in sectors: 2048 *
  // 512 = 1048576.
  ASSERT_TRUE(PutFile(disk + "@@" + std::to_string(2048 * 512), dir.path(), "/file.txt",
                      std::string(5000, 'z')));
  auto drive = MountImage(disk);
  ASSERT_TRUE(drive);
  const DiskFreeInfo free = drive->DiskFree();
  EXPECT_EQ(free.ax, 4);
  EXPECT_EQ(free.cx, 512);
  // 9971 clusters of 4 sectors fill 39884 of the 40000 sectors; the other 116 are outside the data
  // clusters.
  EXPECT_EQ(free.dx, 9971);
  // A cluster has 2048 bytes, so the file of 5000 bytes takes three.
  EXPECT_EQ(free.bx, 9971 - 3);
}

}  // namespace
}  // namespace nk::test
