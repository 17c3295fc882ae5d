// SPDX-License-Identifier: GPL-3.0-or-later
// The whole-volume check on FAT32 volumes made by mkfs.fat and filled by
// mtools, through the host's image drive: one pass over the FAT copies in
// use serves the comparison of the copies, the search for lost clusters and
// the restore's count and search of free clusters, and what the check says
// of a damaged FAT is what the comparison copy by copy says.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_dos.h"
#include "fat_tools.h"
#include "host/image/image_drive.h"
#include "host/setup/host_error_text.h"
#include "recorded_report.h"
#include "support/le.h"
#include "support/program_values.h"
#include "volume/fat_table.h"
#include "volume/volume.h"
#include "volume/volume_check.h"

namespace nk::test {
namespace {

constexpr uint32_t kSector = 512;

// The DOS services of the emulated machine for one image drive of the host
// platform, everything else faked; every sector read is counted by where it
// lies.
class CountingImageDos : public FakeDos {
 public:
  RecordedReport report;  // outlives the drive, which tells it
  std::unique_ptr<host::Drive> drive;
  std::vector<uint32_t> sectorsRead;  // one per sector, in the order read
  uint32_t unreadable = UINT32_MAX;   // a sector whose every read fails

  DiskFreeInfo DiskFree(uint8_t drive1) override { return drive1 == 3 ? drive->DiskFree() : DiskFreeInfo{}; }
  bool GetDriveParameterBlock(uint8_t drive1, DriveParameterBlock& dpb) override {
    return drive1 == 3 && drive->GetDpb(dpb);
  }
  bool AbsoluteRead(const DiskTransfer& t, uint16_t& error) override {
    for (uint32_t s = 0; s < t.sectorCount; ++s) sectorsRead.push_back(t.firstSector + s);
    if (unreadable - t.firstSector < t.sectorCount) {
      error = 0x0408;
      return false;
    }
    return drive->Read(t, error);
  }
  bool AbsoluteWrite(const DiskTransfer& t, uint16_t& error) override { return drive->Write(t, error); }
  void DiskReset() override { drive->Flush(); }
};

// The layout of a FAT32 image as its boot sector gives it.
struct Layout {
  uint32_t reserved = 0;
  uint32_t fatSectors = 0;
  uint32_t fats = 0;
  uint32_t highest = 0;  // the highest cluster number
};

Layout LayoutOf(const std::string& bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  Layout l;
  l.reserved = loadLe16(b + 14);
  l.fats = b[16];
  l.fatSectors = loadLe32(b + 36);
  const uint32_t dataStart = l.reserved + l.fats * l.fatSectors;
  l.highest = (loadLe32(b + 32) - dataStart) / b[13] + 1;
  return l;
}

uint8_t* EntryIn(std::string& bytes, const Layout& l, uint32_t copy, uint32_t cluster) {
  return reinterpret_cast<uint8_t*>(bytes.data()) + (size_t{l.reserved} + size_t{copy} * l.fatSectors) * kSector +
         size_t{cluster} * 4;
}
uint32_t EntryOf(const std::string& bytes, const Layout& l, uint32_t copy, uint32_t cluster) {
  return loadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) +
                  (size_t{l.reserved} + size_t{copy} * l.fatSectors) * kSector + size_t{cluster} * 4) &
         0x0FFFFFFF;
}
void PutInCopies(std::string& bytes, const Layout& l, const std::vector<uint32_t>& copies, uint32_t cluster,
                 uint32_t value) {
  for (uint32_t copy : copies) storeLe32(EntryIn(bytes, l, copy, cluster), value);
}

// A FAT32 volume of 64 MB with clusters of one sector (about 130,000
// clusters, a FAT of about 1,000 sectors a copy) holding the tests' tree.
class Fat32Survey : public ::testing::Test {
 protected:
  void TearDown() override { Close(); }

  bool Make(const std::vector<std::string>& extra = {}) {
    image_ = temp_.File("fat32.img");
    std::vector<std::string> args = {"-F", "32", "-s", "1", "-S", "512"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-C", image_, "65536"});
    if (MkfsFat(args).exitCode != 0 || !PopulateTree(image_, temp_.path(), 40)) return false;
    bytes_ = ReadHostFile(image_);
    layout_ = LayoutOf(bytes_);
    return true;
  }
  void Save() { WriteHostFile(image_, bytes_); }

  // Mounts the image as drive C: under the exclusive lock and opens it.
  void Open() {
    ResetProgramValues(&dos_);
    host::HostError problem;
    dos_.drive = host::MountImageDrive(host::ImageDriveSpec{image_, 0, {}, false, true}, dos_.report, problem);
    ASSERT_NE(dos_.drive, nullptr) << host::HostErrorText(problem);
    uint16_t error = 0;
    ASSERT_TRUE(dos_.drive->Lock(0, 0, error));
    volume_ = OpenVolume('C');
    ASSERT_NE(volume_, nullptr) << std::hex << Program().diskError;
    ASSERT_TRUE(volume_->isFat32);
    ASSERT_EQ(volume_->highestCluster, layout_.highest);
    dos_.sectorsRead.clear();
  }
  void Close() {
    CloseVolume(volume_);
    volume_ = nullptr;
    if (dos_.drive != nullptr) {
      uint16_t error = 0;
      dos_.drive->Unlock(error);
      dos_.drive.reset();
    }
  }

  // Sectors read from FAT copy `copy` (0-based) since the last count.
  uint32_t ReadFromCopy(uint32_t copy) const {
    const uint32_t first = layout_.reserved + copy * layout_.fatSectors;
    uint32_t n = 0;
    for (uint32_t s : dos_.sectorsRead)
      if (s >= first && s < first + layout_.fatSectors) ++n;
    return n;
  }
  // The FAT sectors that hold the entries of clusters 0 to highest.
  uint32_t SectorsNeeded() const { return ((layout_.highest + 1) * 4 + kSector - 1) / kSector; }

  TempDir temp_;
  std::string image_;
  std::string bytes_;
  Layout layout_;
  CountingImageDos dos_;
  Volume* volume_ = nullptr;
};

// The check reads each copy once, and the count and search of free clusters
// that a restore's growth makes after it read no FAT sector at all.
TEST_F(Fat32Survey, EachCopyIsReadOnceForTheCheckTheLostClustersAndTheFreeClusters) {
  ASSERT_TRUE(Make());
  Open();
  const VolumeCheckResult result = CheckVolume(*volume_);
  ASSERT_EQ(result.outcome, VolumeCheckOutcome::Sound) << result.problem;
  // Copy 2 is read once whole; copy 1 once whole, and beside it the pages
  // (16 sectors each, at most 32 of them held) that the walk of the tree's
  // chains takes through the FAT window.
  EXPECT_EQ(ReadFromCopy(1), SectorsNeeded());
  EXPECT_LE(ReadFromCopy(0), SectorsNeeded() + 32 * 16);
  EXPECT_GE(ReadFromCopy(0), SectorsNeeded());

  dos_.sectorsRead.clear();
  uint32_t free = 0, firstFree = 0, lastFree = 0;
  for (uint32_t c = 2; c <= layout_.highest; ++c) {
    if (EntryOf(bytes_, layout_, 0, c) != 0) continue;
    ++free;
    if (firstFree == 0) firstFree = c;
    lastFree = c;
  }
  EXPECT_EQ(FreeClusterCount(*volume_), free);
  EXPECT_EQ(NextFreeCluster(*volume_, 1), firstFree);
  EXPECT_EQ(NextFreeCluster(*volume_, lastFree), firstFree);  // wraps to cluster 2
  const uint64_t* map = FreeClusterMap(*volume_);
  ASSERT_NE(map, nullptr);
  uint32_t differing = 0;
  for (uint32_t c = 2; c <= layout_.highest; ++c)
    if (((map[c / 64] >> (c % 64)) & 1) != (EntryOf(bytes_, layout_, 0, c) == 0 ? 1u : 0u)) ++differing;
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(ReadFromCopy(0) + ReadFromCopy(1), 0u);
}

// Damage to the FAT and what the check says of it: the same words as the
// comparison copy by copy and the lost-cluster pass entry by entry give.
struct FatDamage {
  const char* name;
  std::vector<std::string> mkfs;  // extra mkfs.fat options
  // Damages the image; gives the problem expected, empty for a sound volume.
  std::string (*damage)(std::string& bytes, const Layout& l);
};

// The highest free cluster that starts a run of 130 free clusters below it.
uint32_t FreeRunTop(const std::string& bytes, const Layout& l) {
  uint32_t run = 0;
  for (uint32_t c = l.highest; c >= 2; --c) {
    run = EntryOf(bytes, l, 0, c) == 0 ? run + 1 : 0;
    if (run == 130) return c + 129;
  }
  return 0;
}

std::string Lost(uint32_t first, uint32_t count) {
  return "cluster " + std::to_string(first) + " is in use but belongs to no file (" + std::to_string(count) +
         (count == 1 ? " such cluster)" : " such clusters)");
}

const FatDamage kDamage[] = {
    {"sound", {}, [](std::string&, const Layout&) { return std::string(); }},
    {"lost_highest_cluster", {},
     [](std::string& bytes, const Layout& l) {
       PutInCopies(bytes, l, {0, 1}, l.highest, 0x0FFFFFFF);
       return Lost(l.highest, 1);
     }},
    {"lost_across_a_word_of_the_maps", {},
     [](std::string& bytes, const Layout& l) {
       // Clusters 64k - 1 and 64k, a bad cluster below them.
       const uint32_t top = FreeRunTop(bytes, l) / 64 * 64;
       PutInCopies(bytes, l, {0, 1}, top - 70, 0x0FFFFFF7);
       PutInCopies(bytes, l, {0, 1}, top - 1, 0x0FFFFFFF);
       PutInCopies(bytes, l, {0, 1}, top, 0x0FFFFFFF);
       return Lost(top - 1, 2);
     }},
    {"a_reserved_value_is_lost", {},
     [](std::string& bytes, const Layout& l) {
       const uint32_t c = FreeRunTop(bytes, l);
       PutInCopies(bytes, l, {0, 1}, c, 1);
       return Lost(c, 1);
     }},
    {"bad_clusters_are_not_lost", {},
     [](std::string& bytes, const Layout& l) {
       const uint32_t top = FreeRunTop(bytes, l);
       for (uint32_t c = top - 100; c <= top; c += 7) PutInCopies(bytes, l, {0, 1}, c, 0x0FFFFFF7);
       return std::string();
     }},
    {"copies_differ", {},
     [](std::string& bytes, const Layout& l) {
       const uint32_t top = FreeRunTop(bytes, l);
       PutInCopies(bytes, l, {1}, top - 5, 0x0FFFFFF7);
       PutInCopies(bytes, l, {1}, top - 3, 0x0FFFFFFF);
       return "the FAT copies differ at cluster " + std::to_string(top - 5);
     }},
    {"the_top_bits_may_differ", {},
     [](std::string& bytes, const Layout& l) {
       const uint32_t c = l.highest / 2;
       storeLe32(EntryIn(bytes, l, 1, c), loadLe32(EntryIn(bytes, l, 1, c)) | 0xF0000000);
       return std::string();
     }},
    {"copy_3_differs_first_copy_2_is_named", {"-f", "3"},
     [](std::string& bytes, const Layout& l) {
       const uint32_t top = FreeRunTop(bytes, l);
       PutInCopies(bytes, l, {2}, 3 * 1000, 0x0FFFFFF7);
       PutInCopies(bytes, l, {1}, top, 0x0FFFFFF7);
       return "the FAT copies differ at cluster " + std::to_string(top);
     }},
    {"copy_3_alone_differs", {"-f", "3"},
     [](std::string& bytes, const Layout& l) {
       PutInCopies(bytes, l, {2}, l.highest - 1, 0x0FFFFFF7);
       return "the FAT copies differ at cluster " + std::to_string(l.highest - 1);
     }},
    {"mirroring_off_a_copy_not_in_use_differs", {},
     [](std::string& bytes, const Layout& l) {
       // Copy 2 (active copy 1) alone is in use.
       for (uint32_t s : {0u, 6u}) storeLe16(reinterpret_cast<uint8_t*>(bytes.data()) + s * kSector + 40, 0x0081);
       PutInCopies(bytes, l, {0}, FreeRunTop(bytes, l), 0x0FFFFFFF);
       return std::string();
     }},
    {"mirroring_off_lost_in_the_copy_in_use", {},
     [](std::string& bytes, const Layout& l) {
       for (uint32_t s : {0u, 6u}) storeLe16(reinterpret_cast<uint8_t*>(bytes.data()) + s * kSector + 40, 0x0081);
       const uint32_t top = FreeRunTop(bytes, l);
       PutInCopies(bytes, l, {1}, top, 0x0FFFFFFF);
       PutInCopies(bytes, l, {1}, top - 64, 0x0FFFFFFF);
       return Lost(top - 64, 2);
     }},
};

class Fat32Damage : public Fat32Survey, public ::testing::WithParamInterface<FatDamage> {};

TEST_P(Fat32Damage, TheCheckNamesWhatTheCopyByCopyComparisonNames) {
  const FatDamage& c = GetParam();
  ASSERT_TRUE(Make(c.mkfs));
  ASSERT_NE(FreeRunTop(bytes_, layout_), 0u);
  const std::string problem = c.damage(bytes_, layout_);
  Save();
  Open();
  const VolumeCheckResult result = CheckVolume(*volume_);
  if (problem.empty()) {
    EXPECT_EQ(result.outcome, VolumeCheckOutcome::Sound) << result.problem;
  } else {
    EXPECT_EQ(result.outcome, VolumeCheckOutcome::Damaged);
    EXPECT_EQ(result.problem, problem);
  }
  Close();
  EXPECT_EQ(ReadHostFile(image_), bytes_);
}

INSTANTIATE_TEST_SUITE_P(Fat, Fat32Damage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// A FAT sector that cannot be read ends the check as it ended when the
// copies were compared one by one and the lost clusters sought entry by
// entry: the failed transfer's word when a copy compared cannot be read,
// the FAT's own when only the copy in use is read.
struct UnreadableFat {
  const char* name;
  bool mirroringOff;  // copy 2 alone in use
  uint32_t copy;      // the copy (0-based) whose middle sector fails
  uint16_t diskError;
};

const UnreadableFat kUnreadable[] = {
    {"copy_read", false, 0, 0x4408},
    {"copy_compared", false, 1, 0x4408},
    {"only_copy_in_use", true, 1, 0x400C},
};

class Fat32Unreadable : public Fat32Survey, public ::testing::WithParamInterface<UnreadableFat> {};

TEST_P(Fat32Unreadable, EndsTheCheckAsTheComparisonCopyByCopyEndedIt) {
  const UnreadableFat& c = GetParam();
  ASSERT_TRUE(Make());
  if (c.mirroringOff) {
    for (uint32_t s : {0u, 6u}) storeLe16(reinterpret_cast<uint8_t*>(bytes_.data()) + s * kSector + 40, 0x0081);
    Save();
  }
  Open();
  dos_.unreadable = layout_.reserved + c.copy * layout_.fatSectors + SectorsNeeded() / 2;
  Program().diskError = 0;
  const VolumeCheckResult result = CheckVolume(*volume_);
  EXPECT_EQ(result.outcome, VolumeCheckOutcome::CannotCheck) << result.problem;
  EXPECT_EQ(result.unreadDirectory, "");
  EXPECT_EQ(static_cast<uint16_t>(Program().diskError), c.diskError);
}

INSTANTIATE_TEST_SUITE_P(Fat, Fat32Unreadable, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nk::test
