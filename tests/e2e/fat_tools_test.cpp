// SPDX-License-Identifier: GPL-3.0-or-later
// The helpers that drive the real FAT tools: if they were wrong, every test
// built on them would check the wrong thing.
#include <gtest/gtest.h>

#include <filesystem>

#include "fat_tools.h"

namespace nk::test {
namespace {

// The child gets $a from its standard input and $X from its environment, so a single run shows
// that the input, the added variable, both output streams and the exit code each arrive in their
// own field.
TEST(RunCommandTest, CollectsBothStreamsTheExitCodeAndFeedsInput) {
  const CommandResult run = RunCommand(
      {"sh", "-c", "read a; echo \"out:$a\"; echo \"err:$X\" >&2; exit 7"},
      {.input = "hello\n", .workDir = "", .env = {"X=set"}, .unset = {}});
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_EQ(run.out, "out:hello\n");
  EXPECT_EQ(run.err, "err:set\n");
}

TEST(RunCommandTest, RunsInTheWorkingDirectoryAndSurvivesUnreadInput) {
  // The input is 1 MiB, far more than a pipe buffer usually holds, so RunCommand is still writing
  // when pwd ends.
  TempDir dir;
  // The child ignores a large input and ends at once: the test must not die
  // of a broken pipe.
  const CommandResult run =
      RunCommand({"pwd"}, {.input = std::string(1 << 20, 'x'), .workDir = dir.path(), .env = {},
                           .unset = {}});
  EXPECT_EQ(run.exitCode, 0);
  // The temporary directory may be reached through a symbolic link, while pwd prints the resolved
  // path; canonical() resolves the expected side too.
  EXPECT_EQ(run.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunCommandTest, AProgramThatDoesNotExistGives127) {
  // 127 is also the status a shell gives for a command it can't find.
  EXPECT_EQ(RunCommand({"/nonexistent/program"}).exitCode, 127);
}

TEST(FatToolsTest, FloppyAndFat16AreCleanAndListed) {
  TempDir dir;
  const std::string floppy = dir.File("floppy.img"), disk = dir.File("disk.img");
  ASSERT_TRUE(MakeFloppy(floppy));
  EXPECT_EQ(std::filesystem::file_size(floppy), 1440u * 1024u);
  ASSERT_TRUE(MakeFat16(disk, 16384, 4));
  // Both images go through the same steps, so the helpers must work alike on a floppy and on a
  // FAT16 disk. The directory has to be made before a file can be put in it.
  for (const auto& image : {floppy, disk}) {
    ASSERT_TRUE(Mmd(image, "/Long Directory"));
    ASSERT_TRUE(PutFile(image, dir.path(), "/Long Directory/My Letter.txt", "dear"));
    ASSERT_TRUE(PutFile(image, dir.path(), "/readme.txt", "plain"));
    const FsckReport fsck = FsckFat(image);
    EXPECT_TRUE(fsck.clean()) << Describe(fsck.run);
    const auto dirs = ParseMdir(MdirAll(image));
    // The root and the one subdirectory. The size checks are ASSERTs because the lines after them
    // index into the vectors.
    ASSERT_EQ(dirs.size(), 2u) << MdirAll(image);
    EXPECT_EQ(dirs[0].path, "/");
    ASSERT_EQ(dirs[0].entries.size(), 2u);
    EXPECT_EQ(dirs[0].entries[0].longName, "Long Directory");
    EXPECT_TRUE(dirs[0].entries[0].directory);
    EXPECT_EQ(dirs[0].entries[1].longName, "");  // fits the case bits
    EXPECT_EQ(dirs[1].path, "/Long Directory");
    ASSERT_EQ(dirs[1].entries.size(), 3u);  // . .. and the file
    EXPECT_EQ(dirs[1].entries[2].longName, "My Letter.txt");
    EXPECT_FALSE(dirs[1].entries[2].directory);
  }
}

TEST(FatToolsTest, PartitionedDiskIsReachedAtItsOffset) {
  TempDir dir;
  const std::string disk = dir.File("whole.img");
  // mkfs.fat counts 1024-byte blocks and the disk counts 512-byte sectors: 16384 blocks are 32768
  // sectors, so the volume ends exactly with the disk, at sector 32831.
  const uint32_t start = 63, total = 63 + 16384 * 2;
  ASSERT_TRUE(WriteMbrDisk(disk, total, start, 0x04));
  ASSERT_EQ(MkfsFat({"-F", "16", "--offset", std::to_string(start), disk, "16384"}).exitCode, 0);
  // mkfs.fat takes the offset in sectors, but the mtools suffix after @@ takes it in bytes: 63 *
  // 512 = 32256.
  const std::string volume = disk + "@@" + std::to_string(start * 512);
  ASSERT_TRUE(PutFile(volume, dir.path(), "/Inside the partition.txt", "x"));
  EXPECT_NE(MdirAll(volume).find("Inside the partition.txt"), std::string::npos);
  const std::string bytes = ReadHostFile(disk);
  // The casts matter where char is signed: 0xAA would otherwise compare as a negative number. The
  // partition table starts at byte 446, and byte 4 of its first entry is the type given to
  // WriteMbrDisk.
  EXPECT_EQ(static_cast<uint8_t>(bytes[510]), 0x55);
  EXPECT_EQ(static_cast<uint8_t>(bytes[511]), 0xAA);
  EXPECT_EQ(static_cast<uint8_t>(bytes[446 + 4]), 0x04);
  EXPECT_EQ(bytes.size(), size_t{total} * 512);
}

// The two images are built one after the other from the same input, so a clock time or a random
// serial number left in either would make their bytes differ.
TEST(FatToolsTest, ImagesAreReproducible) {
  TempDir dir;
  std::string first;
  for (int run = 0; run < 2; ++run) {
    const std::string image = dir.File("same" + std::to_string(run) + ".img");
    ASSERT_TRUE(MakeFloppy(image));
    ASSERT_TRUE(PutFile(image, dir.path(), "/A long name.txt", "same"));
    if (run == 0) {
      first = ReadHostFile(image);
    } else {
      // EXPECT_EQ would print both 1,474,560-byte strings on a failure.
      EXPECT_TRUE(ReadHostFile(image) == first);
    }
  }
}

TEST(FatToolsTest, CompareTreesNamesEveryDifference) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("a/sub"));
  std::filesystem::create_directories(dir.File("b/sub"));
  WriteHostFile(dir.File("a/sub/same"), "1");
  WriteHostFile(dir.File("b/sub/same"), "1");
  EXPECT_EQ(CompareTrees(dir.File("a"), dir.File("b")), "");
  WriteHostFile(dir.File("a/sub/changed"), "1");
  WriteHostFile(dir.File("b/sub/changed"), "2");
  // This file is empty and exists in one tree only, so it has to be reported for its name, not its
  // contents.
  WriteHostFile(dir.File("b/extra"), "");
  const std::string diff = CompareTrees(dir.File("a"), dir.File("b"));
  EXPECT_NE(diff.find("contents differ: sub/changed"), std::string::npos) << diff;
  EXPECT_NE(diff.find("extra"), std::string::npos) << diff;
}

TEST(FatToolsTest, MdirParsingKeepsBlanksAndDotsOfLongNames) {
  // The accented letter of the last entry takes two bytes, and its line is padded by bytes: the
  // long name starts at the same byte column as in the line above.
  const std::string listing =
      " Volume in drive : has no label\n"
      "Directory for ::/Some dir\n"
      "\n"
      ".            <DIR>     2001-09-09   1:46 \n"
      "MYFILE~1 TXT         3 2001-09-09  11:46  My  File..txt\n"
      "CAF\xc3\x89~1  DOC       123 2001-09-09   1:46  Caf\xc3\xa9 x.doc\n"
      "        3 files                   3 bytes\n";
  const auto dirs = ParseMdir(listing);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].path, "/Some dir");
  // The volume line before the header and the summary line after the entries must not be taken for
  // entries.
  ASSERT_EQ(dirs[0].entries.size(), 3u);
  EXPECT_EQ(dirs[0].entries[0].longName, "");
  EXPECT_TRUE(dirs[0].entries[0].directory);
  EXPECT_EQ(dirs[0].entries[1].shortName, "MYFILE~1 TXT");
  EXPECT_EQ(dirs[0].entries[1].longName, "My  File..txt");
  EXPECT_EQ(dirs[0].entries[2].longName, "Caf\xc3\xa9 x.doc");
}

}  // namespace
}  // namespace nk::test
