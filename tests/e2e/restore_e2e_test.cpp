// SPDX-License-Identifier: GPL-3.0-or-later
// Round trips on real volumes: back up, strip the long names as an 8.3-only
// program leaves its directories, restore with /force. Afterwards mdir must
// show exactly the original tree, the files must be unchanged, fsck.fat must
// find nothing wrong, and every FAT copy must be alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "fat_tools.h"
#include "lfn_reader.h"
#include "lfn_stripper.h"
#include "sample_image.h"

namespace nk::test {
namespace {

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// This total is the number the tests expect in the "Renamed N files from" line of a full restore.
size_t GroupCount(const VolumeScan& scan) {
  size_t n = 0;
  for (const auto& d : scan.directories) n += d.groups.size();
  return n;
}

// The clusters that subdirectories no longer need once their slots are gone.
uint32_t SpareClusters(const VolumeScan& scan) {
  // A FAT directory entry takes 32 bytes, so a 512-byte cluster holds 16 of them.
  const uint32_t perCluster = scan.geometry.clusterBytes() / 32;
  uint32_t spare = 0;
  for (const auto& d : scan.directories) {
    // The fixed root of FAT12 and FAT16 lies outside the cluster area and has no chain to shorten.
    if (d.firstCluster == 0) continue;
    uint32_t kept = 0;
    // Byte 11 of an entry is its attribute byte, and 0x0F there marks a long-name slot. Only this
    // byte is looked at, so an entry of another kind counts as kept whatever its first byte says.
    for (uint32_t i = 0; i < d.usedEntries; ++i) kept += d.entries[i * 32 + 11] == 0x0F ? 0 : 1;
    // Rounded up, and at least one, because a subdirectory keeps its first cluster even when
    // almost nothing is left in it. With 16 entries per cluster, 122 kept entries need (122 + 15)
    // / 16 = 8 clusters.
    const uint32_t needed = std::max<uint32_t>(1, (kept + perCluster - 1) / perCluster);
    // The capacity is counted in entries, so it is divided to get clusters. A capacity of 384 at
    // 16 per cluster is 24 clusters; with 8 needed, 16 are spare.
    spare += d.capacity / perCluster - needed;
  }
  return spare;
}

// Judges by mdir's listing, so that the check does not rest on this project's own scanner. A
// listing without directories also gives false.
bool AnyLongName(const std::string& mdir) {
  for (const auto& d : ParseMdir(mdir)) {
    for (const auto& e : d.entries) {
      if (!e.longName.empty()) return true;
    }
  }
  return false;
}

// One volume and what it looked like before anything touched it. A test checks ok() first, since a
// constructor cannot use the ASSERT macros, then backs up, strips and restores, and calls
// ExpectRestored() last.
class RoundTrip {
 public:
  explicit RoundTrip(const std::string& kind, int manyFiles = 60) {
    // The tree is copied in only when the volume could be made.
    ok_ = MakeRealVolume(kind, dir_.path(), volume_) &&
          PopulateTree(volume_.mtools, dir_.path(), manyFiles);
    // Namekeep runs in this folder, apart from the image and the "before" and "after" copies.
    work_ = dir_.File("work");
    std::filesystem::create_directories(work_);
    if (!ok_) return;
    // The listing, the scan and the copied files are all taken here, before a backup or strip can
    // run; later checks compare against them.
    mdirBefore_ = MdirAll(volume_.mtools);
    scanBefore_ = ScanVolume(volume_.file, volume_.offset);
    ok_ = scanBefore_.ok && CopyTreeOut(volume_.mtools, dir_.File("before"));
  }

  // Every run shares one working folder, so a restore finds the backup an earlier call wrote
  // there. The mount options go before the DOS arguments, and `input` answers any question the
  // program asks.
  CommandResult Namekeep(const std::vector<std::string>& dosArgs, const std::string& input = "") {
    return RunNamekeep(With(volume_.mount, dosArgs), work_, input);
  }

  // Everything a restored volume must show, as test failures.
  void ExpectRestored() {
    // Free space is left out because a rebuilt directory may take up a different number of
    // clusters than it did at first.
    EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(volume_.mtools)), MdirWithoutFreeSpace(mdirBefore_));
    const std::string after = dir_.File("after");
    // Files left by an earlier call would otherwise be compared as part of the restored tree.
    std::filesystem::remove_all(after);
    // A failure here leaves only this function: the checks below are skipped, but the calling test
    // runs on.
    ASSERT_TRUE(CopyTreeOut(volume_.mtools, after));
    EXPECT_EQ(CompareTrees(dir_.File("before"), after), "");
    const FsckReport fsck = FsckFat(volume_.file, volume_.offset);
    EXPECT_TRUE(fsck.clean()) << Describe(fsck.run);
    EXPECT_FALSE(fsck.orphans());
    std::string detail;
    EXPECT_TRUE(FatCopiesEqual(volume_.file, volume_.offset, &detail)) << detail;
    // The groups are back exactly as they were saved.
    const VolumeScan now = ScanVolume(volume_.file, volume_.offset);
    EXPECT_EQ(CompareBackups(ExpectedBackup(scanBefore_), ExpectedBackup(now)), "");
  }

  bool ok() const { return ok_; }
  const RealVolume& volume() const { return volume_; }
  const VolumeScan& scanBefore() const { return scanBefore_; }
  const std::string& mdirBefore() const { return mdirBefore_; }
  const std::string& work() const { return work_; }
  TempDir& dir() { return dir_; }

 private:
  TempDir dir_;
  RealVolume volume_;
  // Never refreshed after the strip, so tests can still take the original group counts, directory
  // paths and sizes from it.
  VolumeScan scanBefore_;
  std::string mdirBefore_;
  std::string work_;
  bool ok_ = false;
};

// The parameter pairs a kind of volume with a way of stripping it.
class RestoreRoundTripTest
    : public ::testing::TestWithParam<std::tuple<std::string, StripMode>> {};

TEST_P(RestoreRoundTripTest, StrippedNamesComeBackExactly) {
  const auto& [kind, mode] = GetParam();
  RoundTrip trip(kind);
  ASSERT_TRUE(trip.ok());
  // The backup has to come before the strip, as it is the only record of the long names the
  // restore can use.
  const CommandResult backup = trip.Namekeep({"C:"});
  ASSERT_EQ(backup.exitCode, 0) << Describe(backup);

  const StripResult strip = StripLongNames(trip.volume().file, mode, trip.volume().offset);
  ASSERT_TRUE(strip.ok) << strip.problem;
  // Shows that the strip really took effect; otherwise a restore that did nothing would pass the
  // comparison below.
  ASSERT_FALSE(AnyLongName(MdirAll(trip.volume().mtools)));
  EXPECT_GT(strip.slotsRemoved, 100u);
  // Only this mode gives clusters back, and the expected number is worked out from the scan made
  // before the strip.
  if (mode == StripMode::CompactAndShorten) {
    EXPECT_EQ(strip.clustersFreed, SpareClusters(trip.scanBefore()));
  }

  const CommandResult restore = trip.Namekeep({"C:", "/r", "/force"});
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  // Directories without long names are counted too: 75 groups in a scan of 9 directories give
  // "Renamed 75 files from 9 directories overall."
  const std::string summary = "Renamed " + std::to_string(GroupCount(trip.scanBefore())) +
                              " files from " +
                              std::to_string(trip.scanBefore().directories.size()) +
                              " directories overall.\n";
  EXPECT_NE(restore.out.find(summary), std::string::npos) << restore.out;
  trip.ExpectRestored();
}

// Builds the test's name from both parameters: "fat16-512" with MarkDeleted becomes
// "fat16_512_slots_deleted". The suffix keeps the three modes of one volume apart, since names in
// a suite must be unique.
std::string RoundTripName(const ::testing::TestParamInfo<std::tuple<std::string, StripMode>>& info) {
  std::string name = std::get<0>(info.param);
  switch (std::get<1>(info.param)) {
    case StripMode::Compact:
      name += "_compacted";
      break;
    case StripMode::MarkDeleted:
      name += "_slots_deleted";
      break;
    case StripMode::CompactAndShorten:
      name += "_chains_shortened";
      break;
  }
  // GoogleTest does not accept hyphens in parameter names.
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Volumes, RestoreRoundTripTest,
                         ::testing::Combine(::testing::ValuesIn(RealVolumeKinds()),
                                            ::testing::Values(StripMode::Compact,
                                                              StripMode::MarkDeleted,
                                                              StripMode::CompactAndShorten)),
                         RoundTripName);

// The demo's sample image, laid out by the image kit, comes back whole in
// every way of stripping it.
TEST(RestoreE2eTest, SampleImageComesBackByteForByte) {
  for (const StripMode mode :
       {StripMode::Compact, StripMode::MarkDeleted, StripMode::CompactAndShorten}) {
    SCOPED_TRACE(StripModeName(mode));
    // A new folder for each mode, so no image or backup is carried over from the one before.
    TempDir dir;
    const std::string image = dir.File("sample.img");
    ASSERT_TRUE(kit::MakeSampleImage().Save(image));
    const std::string original = ReadHostFile(image);
    const std::string mdir = MdirAll(image);
    ASSERT_EQ(RunNamekeep({"-i", image, "C:"}, dir.path()).exitCode, 0);
    ASSERT_TRUE(StripLongNames(image, mode).ok);
    const CommandResult restore = RunNamekeep({"-i", image, "C:", "/r", "/force"}, dir.path());
    ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
    EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(image)), MdirWithoutFreeSpace(mdir));
    EXPECT_TRUE(FsckFat(image).clean());
    // Compacted directories grow back into the same clusters and come back
    // exactly; slots marked deleted stay and the names go after them.
    if (mode != StripMode::MarkDeleted) {
      // Compared inside EXPECT_TRUE so that a failure does not print two whole images; the other
      // image comparisons do the same.
      EXPECT_TRUE(ReadHostFile(image) == original) << "the restored image differs";
    }
  }
}

TEST(RestoreE2eTest, RestoreOverIntactNamesChangesNothing) {
  RoundTrip trip("fat16-512");
  ASSERT_TRUE(trip.ok());
  ASSERT_EQ(trip.Namekeep({"C:"}).exitCode, 0);
  // Read after the backup, so that only the restore is measured.
  const std::string before = ReadHostFile(trip.volume().file);
  const CommandResult restore = trip.Namekeep({"C:", "/r", "/force"});
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  EXPECT_NE(restore.out.find("Renamed 0 files from "), std::string::npos) << restore.out;
  EXPECT_TRUE(ReadHostFile(trip.volume().file) == before) << "the image was rewritten";
}

TEST(RestoreE2eTest, OnlyTheStrippedDirectoryIsRewritten) {
  RoundTrip trip("floppy");
  ASSERT_TRUE(trip.ok());
  ASSERT_EQ(trip.Namekeep({"C:"}).exitCode, 0);
  // The path in the form that the stripper, the scan and the restore's output share.
  const std::string docs = BackupPathOf(trip.scanBefore(), "/My Documents");
  const StripResult strip =
      StripLongNames(trip.volume().file, StripMode::CompactAndShorten, 0, {docs});
  ASSERT_TRUE(strip.ok) << strip.problem;
  EXPECT_EQ(strip.directories, 1u);
  const CommandResult restore = trip.Namekeep({"C:", "/r", "/force"});
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  const size_t groups = FindScanned(trip.scanBefore(), docs)->groups.size();
  // The same number must appear for this directory and in the overall total below; names rewritten
  // in any other directory would make the total larger.
  EXPECT_NE(restore.out.find("Renamed " + std::to_string(groups) + " files in " + docs + "\n"),
            std::string::npos)
      << restore.out;
  EXPECT_NE(restore.out.find("Renamed " + std::to_string(groups) + " files from "),
            std::string::npos)
      << restore.out;
  trip.ExpectRestored();
}

// A directory of 512-byte clusters whose names were compacted away into a
// single cluster must grow by several clusters again.
TEST(RestoreE2eTest, CompactedDirectoryGrowsItsChainBack) {
  RoundTrip trip("fat16-512", 120);
  ASSERT_TRUE(trip.ok());
  ASSERT_EQ(trip.Namekeep({"C:"}).exitCode, 0);
  const std::string many = BackupPathOf(trip.scanBefore(), "/Many files");
  const FoundDirectory* before = FindScanned(trip.scanBefore(), many);
  ASSERT_NE(before, nullptr);
  const StripResult strip = StripLongNames(trip.volume().file, StripMode::CompactAndShorten);
  ASSERT_TRUE(strip.ok) << strip.problem;
  const VolumeScan stripped = ScanVolume(trip.volume().file);
  const uint32_t clusterEntries = stripped.geometry.clusterBytes() / 32;
  // 120 files with "." and ".." make 122 short entries. At 16 per cluster they need eight
  // clusters, which have room for 128.
  EXPECT_EQ(FindScanned(stripped, many)->capacity, 8 * clusterEntries);  // 122 entries
  ASSERT_EQ(trip.Namekeep({"C:", "/r", "/force"}).exitCode, 0);
  const VolumeScan now = ScanVolume(trip.volume().file);
  // Only a lower bound: the chain must again have room for every entry used before the strip.
  EXPECT_GE(FindScanned(now, many)->capacity, before->usedEntries);
  trip.ExpectRestored();
}

// The root of a floppy holds 224 entries and cannot grow: when the slots
// marked deleted are not reused, the names no longer fit.
TEST(RestoreE2eTest, RootThatCannotHoldTheNamesEndsWithWriteError) {
  TempDir dir;
  const std::string image = dir.File("full.img");
  ASSERT_TRUE(MakeFloppy(image));
  // The names are 18 or 19 characters long and a slot holds 13, hence two slots each. The 140
  // deleted slots stay in place, and adding the 210 entries of the rebuilt root makes 350, well
  // over 224.
  for (int i = 0; i < 70; ++i) {
    // Two slots and a short entry each: 210 entries in the root.
    ASSERT_TRUE(PutFile(image, dir.path(), "/Name in the root " + std::to_string(i), "x"));
  }
  std::filesystem::create_directories(dir.File("work"));
  ASSERT_EQ(RunNamekeep({"-i", image, "C:"}, dir.File("work")).exitCode, 0);
  ASSERT_TRUE(StripLongNames(image, StripMode::MarkDeleted).ok);
  // Taken after the strip, because a refused restore must leave the stripped image, not the
  // original one.
  const std::string stripped = ReadHostFile(image);
  const CommandResult restore = RunNamekeep({"-i", image, "C:", "/r", "/force"}, dir.File("work"));
  EXPECT_EQ(restore.exitCode, 96) << Describe(restore);
  EXPECT_NE(restore.err.find("Write error 8004 on \\"), std::string::npos) << restore.err;
  EXPECT_TRUE(ReadHostFile(image) == stripped) << "a refused root write changed the image";
}

// A file whose size changed since the backup is asked about; "no" leaves it
// without its name and restores the others, "yes" renames it with its new
// size.
TEST(RestoreE2eTest, ChangedFileIsAskedAbout) {
  for (const char* answer : {"n", "y"}) {
    SCOPED_TRACE(answer);
    // Each answer needs its own volume, since the restore changes the image.
    RoundTrip trip("floppy");
    ASSERT_TRUE(trip.ok());
    ASSERT_EQ(trip.Namekeep({"C:"}).exitCode, 0);
    const std::string changed = "/My Documents/Letters 1996/To Grandma.doc";
    const std::string host = trip.dir().File("changed.doc");
    WriteHostFile(host, "a longer letter than before");
    // Done after the backup, so that the recorded size no longer matches, and before the strip,
    // while the long path can still be found on the volume. With -o, mcopy overwrites without
    // asking.
    ASSERT_EQ(Mtools("mcopy", trip.volume().mtools, {"-o", host, "::" + changed}).exitCode, 0);
    ASSERT_TRUE(StripLongNames(trip.volume().file, StripMode::Compact).ok);
    // Without /force the program asks, and reads the answer from its input.
    const CommandResult restore = trip.Namekeep({"C:", "/r"}, std::string(answer) + "\n");
    ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
    EXPECT_NE(restore.out.find("Warning:  file size for To Grandma.doc"), std::string::npos)
        << restore.out;
    EXPECT_NE(restore.err.find("Rename anyways?"), std::string::npos) << restore.err;
    const std::string mdir = MdirAll(trip.volume().mtools);
    // One comparison serves both answers: the name must be there after "y" and missing after "n".
    EXPECT_EQ(mdir.find("To Grandma.doc") != std::string::npos, answer[0] == 'y') << mdir;
    // A name from elsewhere in the tree has to return whichever answer was given.
    EXPECT_NE(mdir.find("Deepest level of all"), std::string::npos);
    EXPECT_TRUE(FsckFat(trip.volume().file).clean());
  }
}

}  // namespace
}  // namespace nk::test
