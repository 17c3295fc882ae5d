// SPDX-License-Identifier: GPL-3.0-or-later
// A fixed-size VHD, as Virtual PC and 86Box make it, is the raw disk followed
// by a 512-byte footer that starts with "conectix". namekeep reads it as a raw
// image: the volume lies at the start and the footer lies past its end. A
// round trip on one made by qemu-img must bring every long name back and leave
// the footer as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "fat_tools.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

constexpr uint64_t kFooterBytes = 512;

TEST(FixedVhdE2eTest, RoundTripKeepsNamesAndFooter) {
  if (ToolPath("qemu-img") == "qemu-img") GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
  TempDir dir;
  const std::string image = dir.File("disk.vhd");
  const CommandResult made =
      RunCommand({"qemu-img", "create", "-q", "-f", "vpc", "-o", "subformat=fixed", image, "16M"});
  ASSERT_EQ(made.exitCode, 0) << Describe(made);
  const uint64_t fileBytes = std::filesystem::file_size(image);
  ASSERT_GT(fileBytes, kFooterBytes);
  const std::string footer = ReadHostFile(image).substr(fileBytes - kFooterBytes);
  ASSERT_EQ(footer.substr(0, 8), "conectix");

  // The guest formats the disk it sees: everything before the footer.
  const std::string kilobytes = std::to_string((fileBytes - kFooterBytes) / 1024);
  const CommandResult formatted = MkfsFat({"-F", "16", image, kilobytes});
  ASSERT_EQ(formatted.exitCode, 0) << Describe(formatted);
  ASSERT_TRUE(PopulateTree(image, dir.path(), 20));
  const std::string before = MdirAll(image);

  const std::string work = dir.File("work");
  std::filesystem::create_directories(work);
  const CommandResult backup = RunNamekeep({"-i", image, "C:"}, work);
  ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
  ASSERT_TRUE(StripLongNames(image, StripMode::CompactAndShorten).ok);
  ASSERT_NE(MdirAll(image), before);

  const CommandResult restore = RunNamekeep({"-i", image, "C:", "/r", "/force"}, work);
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  EXPECT_EQ(MdirAll(image), before);
  EXPECT_TRUE(FsckFat(image).clean());
  const std::string after = ReadHostFile(image);
  ASSERT_EQ(after.size(), fileBytes);
  EXPECT_EQ(after.substr(fileBytes - kFooterBytes), footer);
}

}  // namespace
}  // namespace nk::test
