// SPDX-License-Identifier: GPL-3.0-or-later
// Whole disks whose partition tables sfdisk writes: an MBR disk with a FAT32
// primary partition and a logical FAT16 one in an extended partition, and a
// GPT disk with a FAT32 basic data partition. Partitions are numbered as
// Linux numbers them; a disk of two FAT volumes makes restore ask which;
// `info` tells what each partition holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

// Builds whole disk images in a temporary directory and runs the namekeep program on them as a
// separate command. The order of building is fixed: an empty file of full size, the partition
// table, a file system in each partition, then the long names. The tests read the volumes back
// through mtools and fsck at the partition's byte offset and compare listings, exit codes and
// messages with what the program reports. The layout is counted in sectors and multiplied by
// kSector where a tool wants bytes.
constexpr uint64_t kSector = 512;
constexpr uint64_t kP1 = 2048, kP1Sectors = 81920;      // FAT32, 40 MB
// The extended partition begins where partition 1 ends, at sector 2048 + 81920 = 83968. It must
// enclose the logical one, which ends at 86016 + 32768 = 118784, below the extended end at 124928.
constexpr uint64_t kExt = kP1 + kP1Sectors, kExtSectors = 40960;
// The 2048 sectors skipped at the start of the extended partition leave room for the table that
// describes the logical one; a volume starting at kExt itself would overwrite it.
constexpr uint64_t kP5 = kExt + 2048, kP5Sectors = 32768;  // FAT16, 16 MB

// The script goes to sfdisk on standard input. An empty answer from ToolPath falls back to the
// bare command name.
bool Sfdisk(const std::string& image, const std::string& script) {
  RunOptions options;
  options.input = script;
  const std::string sfdisk = ToolPath("sfdisk");
  return RunCommand({sfdisk.empty() ? "sfdisk" : sfdisk, "-q", image}, options).exitCode == 0;
}

// mtools takes a volume inside an image as image@@offset in bytes, so partition 1 becomes
// @@1048576 (2048 * 512).
std::string At(const std::string& image, uint64_t sector) { return image + "@@" + std::to_string(sector * kSector); }

// mkfs.fat counts the offset in sectors but the size in blocks of 1024 bytes, hence the halving:
// 81920 sectors are 40960 blocks.
bool Format(const std::string& image, uint64_t sector, uint64_t sectors, const std::string& type,
            const std::string& label) {
  // One sector per cluster gives the 40 MB volume about 80000 clusters, above the 65525 that FAT32
  // needs; four would leave about 20000. The 16 MB volume with four has about 8000, within the
  // FAT16 range.
  const std::vector<std::string> args = {"-F", type, "-n", label, "-s", type == "32" ? "1" : "4", "--offset",
                                         std::to_string(sector), image, std::to_string(sectors / 2)};
  return MkfsFat(args).exitCode == 0;
}

// Makes 14 long names: 12 files in the root, a folder, and one file in it. Tests below expect
// exactly these counts, so a name added here changes them too. The tag in the names tells which
// volume a listing came from.
bool PutNames(const TempDir& dir, const std::string& volume, const std::string& tag) {
  for (int i = 0; i < 12; ++i)
    if (!PutFile(volume, dir.path(), "/Long name " + std::to_string(i) + " on drive " + tag + ".txt", tag))
      return false;
  return Mmd(volume, "/Folder of " + tag) &&
         PutFile(volume, dir.path(), "/Folder of " + tag + "/A letter to grandma.doc", "letter");
}

// gtest makes a new fixture object for each test, so a test may strip or rewrite its disk without
// disturbing the next.
class MbrDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    disk = dir.File("disk.img");
    WriteHostFile(disk, "");
    // Growing the empty file fills it with zeros up to the end of the extended partition, 124928 *
    // 512 = 63963136 bytes; sfdisk can only place partitions that fit the file.
    std::filesystem::resize_file(disk, (kExt + kExtSectors) * kSector);
    // The third start lies inside the second partition, which makes it a logical partition.
    // Logical ones are numbered from 5, so this disk has partitions 1, 2 and 5.
    ASSERT_TRUE(Sfdisk(disk, "label: dos\nstart=" + std::to_string(kP1) + ", size=" + std::to_string(kP1Sectors) +
                                 ", type=c\nstart=" + std::to_string(kExt) + ", size=" + std::to_string(kExtSectors) +
                                 ", type=5\nstart=" + std::to_string(kP5) + ", size=" + std::to_string(kP5Sectors) +
                                 ", type=6\n"));
    ASSERT_TRUE(Format(disk, kP1, kP1Sectors, "32", "DRIVE_C"));
    ASSERT_TRUE(Format(disk, kP5, kP5Sectors, "16", "DRIVE_D"));
    ASSERT_TRUE(PutNames(dir, At(disk, kP1), "C"));
    ASSERT_TRUE(PutNames(dir, At(disk, kP5), "D"));
  }

  CommandResult Run(const std::vector<std::string>& args) { return RunNamekeep(args, dir.path()); }

  TempDir dir;
  std::string disk;
};

TEST_F(MbrDisk, EachPartitionRoundTripsByItsLinuxNumber) {
  for (auto [number, start, tag] : {std::tuple{"1", kP1, "C"}, {"5", kP5, "D"}}) {
    SCOPED_TRACE(number);
    const std::string volume = At(disk, start);
    const std::string before = MdirAll(volume);
    const std::string file = dir.File(std::string("p") + number + ".lfn");
    const CommandResult backup = Run({"backup", disk, "--partition", number, "-o", file});
    ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
    EXPECT_NE(backup.out.find("backed up 14 long names from 2 directories"), std::string::npos) << backup.out;
    ASSERT_TRUE(StripLongNames(disk, StripMode::CompactAndShorten, start * kSector).ok);
    // Without a visible loss here, the equal listings after the restore would prove nothing.
    ASSERT_NE(MdirWithoutFreeSpace(MdirAll(volume)), MdirWithoutFreeSpace(before));
    const CommandResult restore = Run({"restore", disk, "--partition", number, "-f", file, "-y"});
    ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
    EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(volume)), MdirWithoutFreeSpace(before));
    const FsckReport fsck = FsckFat(disk, start * kSector);
    EXPECT_TRUE(fsck.clean()) << Describe(fsck.run);
    EXPECT_NE(MdirAll(volume).find(std::string("on drive ") + tag), std::string::npos);
  }
}

TEST_F(MbrDisk, WithoutPartitionTheFirstFatVolumeIsUsedAndRestoreAsks) {
  const CommandResult backup = Run({"backup", disk, "-o", dir.File("c.lfn")});
  ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
  EXPECT_EQ(backup.err, "namekeep: " + disk +
                            " holds 2 FAT volumes (partitions 1 FAT32, 5 FAT16); using partition 1; choose "
                            "another with --partition N\n");
  // The image is kept after the backup, so the comparison at the end covers both refused commands.
  const std::string image = ReadHostFile(disk);
  // The -y does not choose a volume: a command that writes still needs --partition when there are
  // two.
  const CommandResult restore = Run({"restore", disk, "-f", dir.File("c.lfn"), "-y"});
  EXPECT_EQ(restore.exitCode, 2) << Describe(restore);
  EXPECT_NE(restore.err.find("name the one to restore with --partition N"), std::string::npos) << restore.err;
  const CommandResult undo = Run({"undo", disk, dir.File("c.lfn")});
  EXPECT_EQ(undo.exitCode, 2) << Describe(undo);
  EXPECT_EQ(ReadHostFile(disk), image);
}

TEST_F(MbrDisk, TheDosProgramStillChoosesTheFirstFat16Partition) {
  // The same disk gives another volume here than to the backup subcommand, which takes partition
  // 1: the names of drive D lie in partition 5.
  const CommandResult dos = Run({"-i", disk, "C:\\"});
  EXPECT_EQ(dos.exitCode, 0) << Describe(dos);
  const CommandResult list = Run({"list", dir.File("BACKUP.LFN")});
  EXPECT_NE(list.out.find("on drive D.txt"), std::string::npos) << Describe(list);
  EXPECT_EQ(list.out.find("on drive C.txt"), std::string::npos) << Describe(list);
}

TEST_F(MbrDisk, InfoTellsWhatEachPartitionHolds) {
  const CommandResult info = Run({"info", disk, "--json"});
  ASSERT_EQ(info.exitCode, 0) << Describe(info);
  std::istringstream lines(info.out);
  std::vector<nlohmann::json> parts;
  for (std::string line; std::getline(lines, line);) parts.push_back(nlohmann::json::parse(line));
  // This must stop the test on a mismatch, since the lines below index the vector without a check.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["partition"], 1);
  EXPECT_EQ(parts[0]["type"], "MBR type 0Ch");
  EXPECT_EQ(parts[0]["fat"], "FAT32");
  EXPECT_EQ(parts[0]["label"], "DRIVE_C");
  EXPECT_EQ(parts[0]["start"], kP1 * kSector);
  EXPECT_EQ(parts[0]["bytesPerCluster"], 512);
  EXPECT_EQ(parts[0]["directories"], 2);
  // The folder has a long name but is no file: 13 files and 1 folder make the 14 long names.
  EXPECT_EQ(parts[0]["files"], 13);
  EXPECT_EQ(parts[0]["longNames"], 14);
  EXPECT_EQ(parts[0]["journal"], nullptr);
  EXPECT_EQ(parts[0]["codePage"], 437);
  // The extended partition gets a line of its own but no "fat" key, as it holds only the logical
  // partition.
  EXPECT_EQ(parts[1]["extended"], true);
  EXPECT_EQ(parts[1].count("fat"), 0u);
  EXPECT_EQ(parts[2]["partition"], 5);
  EXPECT_EQ(parts[2]["fat"], "FAT16");
  EXPECT_EQ(parts[2]["label"], "DRIVE_D");
  // A journal left beside the image by a restore that did not finish.
  WriteHostFile(disk + "-journal", "journal");
  // One chosen partition gives one JSON object, so the whole output parses at once.
  const CommandResult left = Run({"info", disk, "--partition", "1", "--json"});
  ASSERT_EQ(left.exitCode, 0) << Describe(left);
  EXPECT_EQ(nlohmann::json::parse(left.out)["journal"], disk + "-journal") << left.out;
  std::filesystem::remove(disk + "-journal");
  const CommandResult one = Run({"info", disk, "--partition", "5"});
  ASSERT_EQ(one.exitCode, 0) << Describe(one);
  // A search backwards from position 0 can match only there, so this tests how the output begins.
  EXPECT_EQ(one.out.rfind("code page: 437\npartition 5: MBR type 06h, start " + std::to_string(kP5 * kSector), 0), 0u)
      << one.out;
  EXPECT_NE(one.out.find("FAT16, label \"DRIVE_D\""), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("14 long names"), std::string::npos) << one.out;
}

TEST(GptDisk, ABasicDataPartitionHoldingFat32) {
  TempDir dir;
  const std::string disk = dir.File("gpt.img");
  WriteHostFile(disk, "");
  // The 2048 sectors after the partition leave room for the second copy of the GPT, which lies at
  // the end of the disk.
  std::filesystem::resize_file(disk, (kP1 + kP1Sectors + 2048) * kSector);
  ASSERT_TRUE(Sfdisk(disk, "label: gpt\nstart=" + std::to_string(kP1) + ", size=" + std::to_string(kP1Sectors) +
                               ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"));
  ASSERT_TRUE(Format(disk, kP1, kP1Sectors, "32", "GPT_DISK"));
  ASSERT_TRUE(PutNames(dir, At(disk, kP1), "G"));
  const std::string before = MdirAll(At(disk, kP1));
  const CommandResult info = RunNamekeep({"info", disk}, dir.path());
  ASSERT_EQ(info.exitCode, 0) << Describe(info);
  EXPECT_EQ(info.out.rfind("code page: 437\npartition 1: GPT basic data, start 1048576", 0), 0u) << info.out;
  ASSERT_EQ(RunNamekeep({"backup", disk, "-o", dir.File("g.lfn")}, dir.path()).exitCode, 0);
  ASSERT_TRUE(StripLongNames(disk, StripMode::Compact, kP1 * kSector).ok);
  // This disk has a single FAT volume, so the restore runs without --partition.
  const CommandResult restore = RunNamekeep({"restore", disk, "-f", dir.File("g.lfn"), "-y"}, dir.path());
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(At(disk, kP1))), MdirWithoutFreeSpace(before));
  EXPECT_TRUE(FsckFat(disk, kP1 * kSector).clean());
}

TEST(InfoOfAnImage, NoReadableVolumeIsExitFour) {
  TempDir dir;
  const std::string zeros = dir.File("zeros.img");
  WriteHostFile(zeros, std::string(1 << 20, '\0'));
  const CommandResult info = RunNamekeep({"info", zeros}, dir.path());
  EXPECT_EQ(info.exitCode, 4) << Describe(info);
  EXPECT_NE(info.err.find("holds no partition namekeep can read"), std::string::npos) << info.err;
}

}  // namespace
}  // namespace nk::test
