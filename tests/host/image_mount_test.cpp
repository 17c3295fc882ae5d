// SPDX-License-Identifier: GPL-3.0-or-later
// Mounting an image: what the drive says about an image that holds no
// FAT12/FAT16 volume, and the options of a mount.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "image_drive_helpers.h"

namespace nk::test {
namespace {

// Builds small images in a temporary directory and checks either the exact text that MountProblem
// gives for a spec or the properties of the drive that MountImage returns. Specs start from a bare
// path, and a test then sets the offset, partition or read-only flag it is about. Problem texts
// are compared whole, path included, so a change of wording in the mount code has to be made here
// too.
host::ImageDriveSpec Spec(const std::string& path) {
  host::ImageDriveSpec spec;
  spec.path = path;
  return spec;
}

// Copies exactly eight bytes of the name without looking for a terminator, so a shorter name must
// be padded with spaces, as in "NTFS    ". The parameter fields stay zero, which leaves the name
// as the one thing that tells two such sectors apart.
std::vector<uint8_t> SignedSector(const char* oemName) {
  std::vector<uint8_t> sector(512, 0);
  sector[0] = 0xEB;
  sector[1] = 0x52;
  sector[2] = 0x90;
  std::memcpy(sector.data() + 3, oemName, 8);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

TEST(ImageMount, ImagesWithoutFatVolumeAreRefusedWithWhatTheyHold) {
  TempDir dir;
  const std::string fat32 = dir.File("fat32.img");
  ASSERT_EQ(MkfsFat({"-C", "-F", "32", fat32, "40000"}).exitCode, 0);
  const std::string zero = dir.File("zero.img");
  MakeZeroFile(zero, 2880);
  const std::string ntfs = dir.File("ntfs.img");
  MakeZeroFile(ntfs, 2048);
  WriteImageBytes(ntfs, 0, SignedSector("NTFS    "));
  const std::string exfat = dir.File("exfat.img");
  MakeZeroFile(exfat, 2048);
  WriteImageBytes(exfat, 0, SignedSector("EXFAT   "));
  const std::string text = dir.File("notes.txt");
  WriteHostFile(text, "not an image at all\n");
  const std::string empty = dir.File("empty.img");
  WriteHostFile(empty, "");

  const std::string tail = ", not a FAT12 or FAT16 volume";
  struct Case {
    std::string path;
    std::string problem;
  };
  // The text file is shorter than one sector and gets the same answer as a zeroed image, while an
  // empty file has a wording of its own. The last three paths are refused for what they are, not
  // for what they hold, so their texts lack the tail.
  const Case cases[] = {
      {fat32, fat32 + ": holds a FAT32 volume" + tail},
      {zero, zero + ": holds no boot sector" + tail},
      {ntfs, ntfs + ": holds an NTFS volume" + tail},
      {exfat, exfat + ": holds an exFAT volume" + tail},
      {text, text + ": holds no boot sector" + tail},
      {empty, empty + ": the image is empty" + tail},
      {dir.File("missing.img"), dir.File("missing.img") + ": No such file or directory"},
      {dir.path(), dir.path() + ": Is a directory"},
      {"/dev/null", "/dev/null: not an image file or a block device"},
  };
  for (const Case& c : cases) EXPECT_EQ(MountProblem(Spec(c.path)), c.problem);
}

TEST(ImageMount, OffsetOptions) {
  TempDir dir;
  const std::string disk = dir.File("disk.img");
  // Sizes here count 512-byte sectors, but FormatAt takes a start sector and a length in KiB: 1440
  // KiB fill sectors 63 to 2942, and 40960 KiB fill the 81920 sectors from 2943 to the end. Sector
  // 0 stays zero, so the disk has no partition table.
  MakeZeroFile(disk, 63 + 2880 + 81920);
  FormatAt(disk, 63, 12, 1440);
  FormatAt(disk, 63 + 2880, 32, 40960);

  host::ImageDriveSpec spec = Spec(disk);
  spec.offset = 63 * 512;
  auto drive = MountImage(spec);
  ASSERT_TRUE(drive);
  // The size comes from the volume itself: 84800 sectors lie between the offset and the end of the
  // image.
  EXPECT_EQ(drive->layout().totalSectors, 2880u);

  struct Case {
    uint64_t offset;
    int partition;
    std::string problem;
  };
  const std::string tail = ", not a FAT12 or FAT16 volume";
  const uint64_t size = (63 + 2880 + 81920) * 512;
  // An offset equal to the size is already out of range, since the last byte is at size - 1. The
  // last row uses the offset that mounted above, so the partition beside it is what causes the
  // refusal; 0 in the other rows counts as no partition given.
  const Case cases[] = {
      {(63 + 2880) * 512, 0,
       disk + " at offset " + std::to_string((63 + 2880) * 512) + ": holds a FAT32 volume" + tail},
      {512, 0, disk + " at offset 512: holds no boot sector" + tail},
      {size, 0,
       disk + " at offset " + std::to_string(size) +
           ": the offset lies beyond the end of the image (" + std::to_string(size) + " bytes)"},
      {63 * 512, 1, disk + ": give either partition= or offset=, not both"},
  };
  for (const Case& c : cases) {
    host::ImageDriveSpec bad = Spec(disk);
    bad.offset = c.offset;
    bad.partition = c.partition;
    EXPECT_EQ(MountProblem(bad), c.problem);
  }
  // An image without a partition table has no partition to choose.
  host::ImageDriveSpec noTable = Spec(disk);
  noTable.partition = 1;
  EXPECT_EQ(MountProblem(noTable), disk + ": holds no partition table, so no partition 1");
}

TEST(ImageMount, ReadOnlyMounts) {
  TempDir dir;
  const std::string floppy = dir.File("floppy.img");
  ASSERT_TRUE(MakeFloppy(floppy));

  host::ImageDriveSpec spec = Spec(floppy);
  spec.readOnly = true;
  auto ro = MountImage(spec);
  ASSERT_TRUE(ro);
  EXPECT_TRUE(ro->readOnly());
  // The read-only drive is still open, so this also shows that the flag belongs to a mount and not
  // to the file.
  auto rw = MountImage(floppy);
  ASSERT_TRUE(rw);
  EXPECT_FALSE(rw->readOnly());
}

// An image that may not be written still mounts, as a write-protected disk.
TEST(ImageMount, UnwritableImageMountsReadOnly) {
  TempDir dir;
  const std::string floppy = dir.File("floppy.img");
  ASSERT_TRUE(MakeFloppy(floppy));
  // Even root cannot open an immutable file for writing.
  if (RunCommand({"chattr", "+i", floppy}).exitCode != 0) {
    GTEST_SKIP() << "chattr +i is not available here";
  }
  auto drive = MountImage(floppy);
  // Cleared before any assertion can leave the test, because an immutable file could not be
  // deleted with the temporary directory.
  RunCommand({"chattr", "-i", floppy});
  ASSERT_TRUE(drive);
  EXPECT_TRUE(drive->readOnly());
}

}  // namespace
}  // namespace nk::test
