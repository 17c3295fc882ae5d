// SPDX-License-Identifier: GPL-3.0-or-later
// FAT32 volumes made by mkfs.fat -F 32 and filled by mtools, through the
// Linux subcommands: backup, the long names stripped as an 8.3-only program
// leaves them, restore; mdir shows the tree as it was, fsck.fat -n finds
// nothing, the FSInfo sector's free count is true and the backup boot
// sector untouched. Damaged volumes are refused with nothing written; the
// DOS program refuses FAT32 as it always has.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "lfn_reader.h"
#include "lfn_stripper.h"
#include "support/le.h"

namespace nk::test {
namespace {

constexpr uint32_t kSector = 512;

// A FAT32 volume of 40 MB with clusters of one sector: about 81,000
// clusters, the smallest that FAT32 takes, and a root of 16 entries per
// cluster, so that a root of many names spans many clusters.
bool MakeFat32(const std::string& image, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"-F", "32", "-s", "1", "-S", "512", "-n", "WIN98", "-C", image, "40960"};
  args.insert(args.end() - 2, extra.begin(), extra.end());
  return MkfsFat(args).exitCode == 0;
}

// Many long names in the root and below it.
bool Populate(const TempDir& dir, const std::string& image, int rootFiles) {
  const std::string tree = dir.File("tree");
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree + "/Program Files/Internet Explorer");
  std::filesystem::create_directories(tree + "/My Documents/Letters 1998");
  WriteHostFile(tree + "/Program Files/Internet Explorer/Read me first.txt", "read me\r\n");
  WriteHostFile(tree + "/My Documents/Letters 1998/To Grandma.doc", std::string(3000, 'g'));
  WriteHostFile(tree + "/PLAIN.TXT", "8.3\r\n");
  for (int i = 0; i < rootFiles; ++i)
    WriteHostFile(tree + "/A long name in the root number " + std::to_string(i) + ".txt",
                  std::string(static_cast<size_t>(i % 7) * 300, 'x'));
  std::vector<std::string> args = {"-s"};
  for (const auto& top : std::filesystem::directory_iterator(tree)) args.push_back(top.path().string());
  args.push_back("::/");
  return Mtools("mcopy", image, args).exitCode == 0;
}

std::string Sector(const std::string& bytes, uint32_t n) { return bytes.substr(size_t{n} * kSector, kSector); }

uint16_t Word(const std::string& bytes, size_t at) { return loadLe16(reinterpret_cast<const uint8_t*>(bytes.data()) + at); }
uint32_t Dword(const std::string& bytes, size_t at) {
  return loadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// Free clusters as FAT copy `copy` counts them.
uint32_t FreeInFat(const std::string& bytes, int copy = 0) {
  const uint32_t reserved = Word(bytes, 14);
  const uint32_t fatSectors = Dword(bytes, 36);
  const uint32_t total = Dword(bytes, 32);
  const uint32_t clusters = (total - reserved - bytes[16] * fatSectors) / static_cast<uint8_t>(bytes[13]);
  const size_t fat = (size_t{reserved} + size_t{fatSectors} * static_cast<size_t>(copy)) * kSector;
  uint32_t free = 0;
  for (uint32_t c = 2; c < clusters + 2; ++c)
    if ((Dword(bytes, fat + size_t{c} * 4) & 0x0FFFFFFF) == 0) ++free;
  return free;
}

void PatchBoth(const std::string& image, size_t at, uint16_t value) {
  std::string bytes = ReadHostFile(image);
  for (uint32_t sector : {0u, 6u}) {
    auto* p = reinterpret_cast<uint8_t*>(bytes.data()) + size_t{sector} * kSector + at;
    storeLe16(p, value);
  }
  WriteHostFile(image, bytes);
}

class Fat32 {
 public:
  explicit Fat32(int rootFiles = 120, const std::vector<std::string>& mkfs = {}) {
    image_ = dir_.File("win98.img");
    ok_ = MakeFat32(image_, mkfs) && Populate(dir_, image_, rootFiles);
    if (ok_) mdirBefore_ = MdirAll(image_);
  }
  bool ok() const { return ok_; }
  const std::string& image() const { return image_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& mdirBefore() const { return mdirBefore_; }

  CommandResult Run(const std::vector<std::string>& args) { return RunNamekeep(args, dir_.path()); }

 private:
  TempDir dir_;
  std::string image_;
  bool ok_ = false;
  std::string mdirBefore_;
};

uint8_t* FatEntryAt(std::string& bytes, const VolumeScan& scan, int copy, uint32_t cluster);
const FoundDirectory& Directory(const VolumeScan& scan, const std::string& path);

struct RoundTripCase {
  const char* name;
  StripMode strip;
  bool mirroringOff;
  int activeCopy = 0;  // with mirroring off: the only FAT copy in use (0 or 1)
};

const RoundTripCase kRoundTrips[] = {
    {"compacted", StripMode::Compact, false},
    {"slots_deleted", StripMode::MarkDeleted, false},
    // The root and every subdirectory cut to the clusters their 8.3 entries
    // need: the restore grows the root's chain as any other.
    {"chains_shortened", StripMode::CompactAndShorten, false},
    {"chains_shortened_mirroring_off", StripMode::CompactAndShorten, true, 0},
    {"chains_shortened_only_copy_2", StripMode::CompactAndShorten, true, 1},
};

class Fat32RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Fat32RoundTrip, LongNamesComeBackAndTheVolumeStaysClean) {
  const RoundTripCase& c = GetParam();
  Fat32 v;
  ASSERT_TRUE(v.ok());
  if (c.mirroringOff) PatchBoth(v.image(), 40, static_cast<uint16_t>(0x0080 | c.activeCopy));
  const VolumeScan scan = ScanVolume(v.image());
  ASSERT_TRUE(scan.ok) << scan.problem;
  ASSERT_EQ(scan.geometry.fatBits, 32);
  // The root spans many clusters.
  ASSERT_GT(scan.directories.front().chain.size(), 20u);

  const CommandResult backup = v.Run({"backup", v.image(), "-o", v.File("names.lfn")});
  ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
  EXPECT_NE(backup.out.find("backed up 126 long names from 5 directories"), std::string::npos) << backup.out;

  const StripResult stripped = StripLongNames(v.image(), c.strip);
  ASSERT_TRUE(stripped.ok) << stripped.problem;
  if (c.strip == StripMode::CompactAndShorten) {
    ASSERT_GT(stripped.clustersFreed, 10u);
  }
  ASSERT_NE(MdirWithoutFreeSpace(MdirAll(v.image())), MdirWithoutFreeSpace(v.mdirBefore()));
  const std::string strippedBytes = ReadHostFile(v.image());

  const CommandResult restore = v.Run({"restore", v.image(), "-f", v.File("names.lfn"), "-y"});
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(v.image())), MdirWithoutFreeSpace(v.mdirBefore()));

  const std::string after = ReadHostFile(v.image());
  // The FSInfo sector's count is the FAT's own, its hint a free cluster;
  // the backup boot sector and its FSInfo copy are as they were.
  if (!c.mirroringOff) {
    EXPECT_EQ(Dword(after, 488 + kSector), FreeInFat(after));
  }
  if (c.strip == StripMode::CompactAndShorten) {
    // Clusters were taken: the hint is the one after the last taken.
    const uint32_t hint = Dword(after, 492 + kSector);
    const size_t fatInUse =
        (size_t{Word(after, 14)} + size_t{Dword(after, 36)} * static_cast<size_t>(c.activeCopy)) * kSector;
    EXPECT_EQ(Dword(after, fatInUse + size_t{hint} * 4) & 0x0FFFFFFF, 0u) << hint;
    EXPECT_NE(Dword(after, fatInUse + size_t{hint - 1} * 4) & 0x0FFFFFFF, 0u) << hint;
  }
  EXPECT_EQ(Sector(after, 6), Sector(strippedBytes, 6));
  EXPECT_EQ(Sector(after, 7), Sector(strippedBytes, 7));
  if (c.mirroringOff) {
    // Only the copy in use was written; the other is as the strip left it.
    const uint32_t fatSectors = Dword(after, 36);
    const int unused = 1 - c.activeCopy;
    const size_t other = (size_t{Word(after, 14)} + size_t{fatSectors} * static_cast<size_t>(unused)) * kSector;
    EXPECT_EQ(after.substr(other, size_t{fatSectors} * kSector),
              strippedBytes.substr(other, size_t{fatSectors} * kSector));
    EXPECT_NE(FreeInFat(after, c.activeCopy), FreeInFat(strippedBytes, c.activeCopy));
    EXPECT_EQ(Dword(after, 488 + kSector), FreeInFat(after, c.activeCopy));
  } else {
    const FsckReport fsck = FsckFat(v.image());
    EXPECT_TRUE(fsck.clean()) << Describe(fsck.run);
    EXPECT_FALSE(fsck.orphans());
  }
  const CommandResult verify = v.Run({"verify", v.image(), "-f", v.File("names.lfn")});
  EXPECT_EQ(verify.exitCode, 0) << Describe(verify);
}

INSTANTIATE_TEST_SUITE_P(Ways, Fat32RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fat32Volume, ListingAndDryRunReadOnly) {
  Fat32 v(30);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v.Run({"backup", v.image(), "-o", v.File("names.lfn")}).exitCode, 0);
  const CommandResult list = v.Run({"list", v.File("names.lfn")});
  ASSERT_EQ(list.exitCode, 0) << Describe(list);
  EXPECT_NE(list.out.find("/Program Files/Internet Explorer/Read me first.txt"), std::string::npos) << list.out;
  ASSERT_TRUE(StripLongNames(v.image(), StripMode::CompactAndShorten).ok);
  const std::string before = ReadHostFile(v.image());
  const CommandResult dry = v.Run({"restore", v.image(), "-f", v.File("names.lfn"), "-y", "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << Describe(dry);
  EXPECT_NE(dry.err.find("5 directories"), std::string::npos) << dry.err;
  EXPECT_EQ(ReadHostFile(v.image()), before);
}

// A file of 35 MB fills the clusters below 65536 first, so that the
// folders and files made after it start above: their first clusters need
// the entries' high words, and growing a chain keeps the top 4 bits of the
// entries it links.
TEST(Fat32Volume, ChainsAboveCluster65535AndTheTopBitsOfEntries) {
  TempDir dir;
  const std::string image = dir.File("high.img");
  ASSERT_TRUE(MakeFat32(image));
  WriteHostFile(dir.File("filler.bin"), std::string(size_t{35} << 20, 'f'));
  ASSERT_EQ(Mtools("mcopy", image, {dir.File("filler.bin"), "::/FILLER.BIN"}).exitCode, 0);
  ASSERT_TRUE(Populate(dir, image, 40));
  const std::string before = MdirAll(image);
  const VolumeScan scan = ScanVolume(image);
  ASSERT_TRUE(scan.ok);
  const FoundDirectory& deep = Directory(scan, "\\PROGRA~1\\INTERN~1\\");
  ASSERT_GT(deep.firstCluster, 0xFFFFu);
  ASSERT_EQ(RunNamekeep({"backup", image, "-o", dir.File("names.lfn")}, dir.path()).exitCode, 0);
  ASSERT_TRUE(StripLongNames(image, StripMode::CompactAndShorten).ok);
  // The root's chain now ends at its first cluster (its 8.3 entries fit
  // one); that entry gets top bits, which the growth must keep.
  const VolumeScan stripped = ScanVolume(image);
  const uint32_t rootEnd = stripped.directories.front().chain.back();
  std::string bytes = ReadHostFile(image);
  for (int copy = 0; copy < 2; ++copy) {
    uint8_t* entry = FatEntryAt(bytes, stripped, copy, rootEnd);
    storeLe32(entry, loadLe32(entry) | 0xA0000000);
  }
  WriteHostFile(image, bytes);
  const CommandResult restore = RunNamekeep({"restore", image, "-f", dir.File("names.lfn"), "-y"}, dir.path());
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(image)), MdirWithoutFreeSpace(before));
  std::string after = ReadHostFile(image);
  for (int copy = 0; copy < 2; ++copy) {
    const uint32_t entry = loadLe32(FatEntryAt(after, stripped, copy, rootEnd));
    EXPECT_EQ(entry & 0xF0000000u, 0xA0000000u) << copy;
    EXPECT_GE(entry & 0x0FFFFFFFu, 2u) << copy;  // now linked on
    EXPECT_LT(entry & 0x0FFFFFFFu, 0x0FFFFFF8u) << copy;
  }
  EXPECT_EQ(Dword(after, 488 + kSector), FreeInFat(after));
}

TEST(Fat32Volume, UndoPutsTheStrippedVolumeBack) {
  Fat32 v(40);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v.Run({"backup", v.image(), "-o", v.File("names.lfn")}).exitCode, 0);
  ASSERT_TRUE(StripLongNames(v.image(), StripMode::CompactAndShorten).ok);
  const std::string stripped = ReadHostFile(v.image());
  const CommandResult restore =
      v.Run({"restore", v.image(), "-f", v.File("names.lfn"), "-y", "--undo-file", v.File("undo.nk")});
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  ASSERT_NE(ReadHostFile(v.image()), stripped);
  const CommandResult undo = v.Run({"undo", v.image(), v.File("undo.nk")});
  ASSERT_EQ(undo.exitCode, 0) << Describe(undo);
  EXPECT_EQ(ReadHostFile(v.image()), stripped);
}

TEST(Fat32Volume, AnFsInfoWithWrongSignaturesIsRestoredAndLeftUnwritten) {
  Fat32 v(40);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v.Run({"backup", v.image(), "-o", v.File("names.lfn")}).exitCode, 0);
  ASSERT_TRUE(StripLongNames(v.image(), StripMode::CompactAndShorten).ok);
  std::string bytes = ReadHostFile(v.image());
  bytes[kSector + 484] = 'X';  // the structure signature
  WriteHostFile(v.image(), bytes);
  const CommandResult restore = v.Run({"restore", v.image(), "-f", v.File("names.lfn"), "-y"});
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(v.image())), MdirWithoutFreeSpace(v.mdirBefore()));
  EXPECT_EQ(Sector(ReadHostFile(v.image()), 1), Sector(bytes, 1));
}

TEST(Fat32Volume, AnUnknownFreeCountStaysUnknown) {
  Fat32 v(40);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v.Run({"backup", v.image(), "-o", v.File("names.lfn")}).exitCode, 0);
  ASSERT_TRUE(StripLongNames(v.image(), StripMode::CompactAndShorten).ok);
  std::string bytes = ReadHostFile(v.image());
  storeLe32(reinterpret_cast<uint8_t*>(bytes.data()) + kSector + 488, 0xFFFFFFFF);
  WriteHostFile(v.image(), bytes);
  ASSERT_EQ(v.Run({"restore", v.image(), "-f", v.File("names.lfn"), "-y"}).exitCode, 0);
  EXPECT_EQ(Dword(ReadHostFile(v.image()), kSector + 488), 0xFFFFFFFFu);
}

// Damage that a restore must not write over; each is refused (exit 3, the
// volume check's refusal) and the image is left as it was.
struct DamageCase {
  const char* name;
  void (*damage)(std::string& bytes, const VolumeScan& scan);
  const char* problem;
};

uint8_t* FatEntryAt(std::string& bytes, const VolumeScan& scan, int copy, uint32_t cluster) {
  const FatGeometry& g = scan.geometry;
  return reinterpret_cast<uint8_t*>(bytes.data()) +
         (uint64_t{g.reservedSectors} + uint64_t{g.sectorsPerFat} * static_cast<uint64_t>(copy)) * kSector +
         uint64_t{cluster} * 4;
}

const FoundDirectory& Directory(const VolumeScan& scan, const std::string& path) {
  for (const auto& d : scan.directories)
    if (d.path == path) return d;
  return scan.directories.front();
}

const DamageCase kDamage[] = {
    {"root_cluster_lies",
     [](std::string& bytes, const VolumeScan& scan) {
       // The root cluster names the first cluster of a subdirectory.
       const uint32_t other = Directory(scan, "\\PROGRA~1\\").firstCluster;
       for (uint32_t s : {0u, 6u}) storeLe32(reinterpret_cast<uint8_t*>(bytes.data()) + s * kSector + 44, other);
     },
     "does not start with its . and .. entries"},
    {"fat_copies_differ",
     [](std::string& bytes, const VolumeScan& scan) {
       const uint32_t c = scan.directories.front().chain.back();
       storeLe32(FatEntryAt(bytes, scan, 1, c), 0x0FFFFFF7);
     },
     "the FAT copies differ at cluster"},
    {"cross_link",
     [](std::string& bytes, const VolumeScan& scan) {
       // A subdirectory's chain runs on into the root's.
       const uint32_t last = Directory(scan, "\\MYDOCU~1\\").chain.back();
       const uint32_t root = scan.directories.front().chain[1];
       for (int copy = 0; copy < 2; ++copy) storeLe32(FatEntryAt(bytes, scan, copy, last), root);
     },
     "are also used by"},
    {"cycle",
     [](std::string& bytes, const VolumeScan& scan) {
       // The root's chain runs back to its first cluster.
       const std::vector<uint32_t>& root = scan.directories.front().chain;
       for (int copy = 0; copy < 2; ++copy) storeLe32(FatEntryAt(bytes, scan, copy, root.back()), root.front());
     },
     "the chain of \\ runs in a cycle"},
};

class Fat32Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Fat32Damaged, RefusedWithNothingWritten) {
  const DamageCase& c = GetParam();
  Fat32 v(60);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v.Run({"backup", v.image(), "-o", v.File("names.lfn")}).exitCode, 0);
  ASSERT_TRUE(StripLongNames(v.image(), StripMode::CompactAndShorten).ok);
  const VolumeScan scan = ScanVolume(v.image());
  ASSERT_TRUE(scan.ok);
  std::string bytes = ReadHostFile(v.image());
  c.damage(bytes, scan);
  WriteHostFile(v.image(), bytes);
  const CommandResult restore = v.Run({"restore", v.image(), "-f", v.File("names.lfn"), "-y"});
  EXPECT_NE(restore.exitCode, 0) << Describe(restore);
  EXPECT_NE(restore.err.find(c.problem), std::string::npos) << restore.err;
  EXPECT_EQ(ReadHostFile(v.image()), bytes);
}

INSTANTIATE_TEST_SUITE_P(Volumes, Fat32Damaged, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fat32Volume, TheDosProgramRefusesItAsBefore) {
  Fat32 v(5);
  ASSERT_TRUE(v.ok());
  const CommandResult dos = v.Run({"-i", v.image(), "C:\\"});
  EXPECT_EQ(dos.exitCode, 99) << Describe(dos);
  EXPECT_NE(dos.err.find("holds a FAT32 volume, not a FAT12 or FAT16 volume"), std::string::npos) << dos.err;
}

TEST(Fat32Volume, AnUnknownVersionIsRefused) {
  Fat32 v(5);
  ASSERT_TRUE(v.ok());
  PatchBoth(v.image(), 42, 0x0100);
  const CommandResult backup = v.Run({"backup", v.image(), "-o", v.File("names.lfn")});
  EXPECT_EQ(backup.exitCode, 4) << Describe(backup);
  EXPECT_NE(backup.err.find("a FAT32 volume of version 1.0, which namekeep does not know"), std::string::npos)
      << backup.err;
}

}  // namespace
}  // namespace nk::test
