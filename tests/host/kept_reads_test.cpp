// SPDX-License-Identifier: GPL-3.0-or-later
// The directory runs a pager keeps from its reads: what a write takes from
// them is always the bytes that were read, a run is found exactly when a
// plain model of the rules has it, a full block is used again once nothing
// in it is kept; and in a pager, the kept runs stand in for the image only
// while no other writer could change it.
#include "host/transaction/kept_reads.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "host/geometry/volume_probe.h"
#include "host/transaction/pager.h"
#include "image_drive_helpers.h"

namespace nk::test {
namespace {

constexpr uint32_t kSector = 32;
constexpr uint32_t kSectors = 256;

// An image of small sectors: random bytes, some sectors all zeros, some
// with a zero tail.
std::vector<uint8_t> RandomImage(std::mt19937& random) {
  std::vector<uint8_t> image(size_t{kSectors} * kSector);
  for (uint32_t s = 0; s < kSectors; ++s) {
    const uint32_t kind = random() % 3;
    for (uint32_t b = 0; b < kSector; ++b) {
      const bool zero = kind == 0 || (kind == 1 && b >= kSector / 2);
      image[size_t{s} * kSector + b] = zero ? 0 : static_cast<uint8_t>(random());
    }
  }
  return image;
}

// Random keeps and takes against a model of the rules: a run is found by
// its first sector; a take of no more than the run's sectors finds it and
// gives it up, what is left of it kept from the take's end unless a run is
// kept there already.
TEST(KeptReads, TakesGiveTheBytesReadAndFollowTheModel) {
  std::mt19937 random(2112);
  for (int round = 0; round < 40; ++round) {
    const std::vector<uint8_t> image = RandomImage(random);
    host::KeptReads kept(kSector, 1 << 20);
    std::map<uint32_t, uint32_t> model;  // first sector, count
    std::vector<uint8_t> out(16 * kSector);
    for (int step = 0; step < 3000; ++step) {
      const uint32_t first = random() % (kSectors - 16);
      const uint32_t count = 1 + random() % 12;
      if (random() % 2 == 0) {
        const bool kept_now = kept.Keep(first, count, image.data() + size_t{first} * kSector);
        EXPECT_EQ(kept_now, model.count(first) == 0);
        if (kept_now) model[first] = count;
      } else {
        const auto found = model.find(first);
        const bool expected = found != model.end() && count <= found->second;
        std::fill(out.begin(), out.end(), 0xEE);
        ASSERT_EQ(kept.Take(first, count, out.data()), expected) << "round " << round << " step " << step;
        if (!expected) continue;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + count * kSector, image.begin() + size_t{first} * kSector));
        const uint32_t left = found->second - count;
        model.erase(found);
        if (left > 0 && model.count(first + count) == 0) model[first + count] = left;
      }
      ASSERT_EQ(kept.runs(), model.size());
    }
    kept.Clear();
    EXPECT_EQ(kept.runs(), 0u);
    EXPECT_FALSE(kept.Take(0, 1, out.data()));
  }
}

// A table filled to its bound with runs of sectors from all over the
// volume, so that many share their first slots: the bound holds, and runs
// given up in a random order leave every other one found.
TEST(KeptReads, AFullTableFindsEveryRunLeft) {
  std::mt19937 random(1977);
  std::vector<uint8_t> zeros(2 * kSector, 0);
  host::KeptReads kept(kSector, 1 << 16);
  std::map<uint32_t, uint32_t> model;
  while (model.size() < host::KeptReads::kTableSlots / 4 * 3) {
    const uint32_t first = static_cast<uint32_t>(random()) & 0x0FFFFFFF;
    if (model.count(first) != 0) continue;
    ASSERT_TRUE(kept.Keep(first, 2, zeros.data()));
    model[first] = 2;
  }
  EXPECT_FALSE(kept.Keep(0x10000000, 2, zeros.data()));  // the table's bound
  std::vector<uint32_t> firsts;
  for (const auto& run : model) firsts.push_back(run.first);
  std::shuffle(firsts.begin(), firsts.end(), random);
  std::vector<uint8_t> out(2 * kSector);
  for (size_t k = 0; k < firsts.size(); ++k) {
    ASSERT_TRUE(kept.Take(firsts[k], 2, out.data())) << k;
    model.erase(firsts[k]);
    if (k % 97 == 0) {
      // Every run left is found: taken, one sector and then the other (the
      // rest kept from the next sector), and kept again.
      for (size_t j = k + 1; j < firsts.size(); j += 7) {
        ASSERT_TRUE(kept.Take(firsts[j], 1, out.data())) << j;
        ASSERT_TRUE(kept.Take(firsts[j] + 1, 1, out.data())) << j;
        ASSERT_TRUE(kept.Keep(firsts[j], 2, zeros.data())) << j;
      }
    }
    ASSERT_EQ(kept.runs(), model.size());
  }
}

TEST(KeptReads, AFullBlockKeepsNoMoreUntilNothingInItIsKept) {
  std::vector<uint8_t> run(4 * kSector, 0x41);
  host::KeptReads kept(kSector, 8 * kSector);
  EXPECT_TRUE(kept.Keep(10, 4, run.data()));
  EXPECT_TRUE(kept.Keep(20, 4, run.data()));
  EXPECT_FALSE(kept.Keep(30, 4, run.data()));  // no room
  std::vector<uint8_t> zeros(4 * kSector, 0);
  EXPECT_TRUE(kept.Keep(40, 4, zeros.data()));  // zeros take no room
  std::vector<uint8_t> out(4 * kSector);
  EXPECT_TRUE(kept.Take(10, 4, out.data()));
  EXPECT_FALSE(kept.Keep(30, 4, run.data()));  // the block is still in use
  EXPECT_TRUE(kept.Take(20, 4, out.data()));
  EXPECT_TRUE(kept.Take(40, 4, out.data()));
  EXPECT_EQ(out, zeros);
  EXPECT_TRUE(kept.Keep(30, 4, run.data()));  // used again from its start
  EXPECT_TRUE(kept.Take(30, 4, out.data()));
  EXPECT_EQ(out, run);
}

// A pager over a floppy: the runs read while the lock is exclusive stand in
// for the image at the write; once the lock was given up they are
// forgotten, and a write compares with the image as it now is.
TEST(KeptReads, APagerTrustsThemOnlyWhileTheImageIsHeld) {
  TempDir dir;
  const std::string image = dir.File("floppy.img");
  ASSERT_TRUE(MakeFloppy(image));
  const auto boot = ReadImageBytes(image, 0, 512);
  const host::VolumeProbe probe = host::ProbeBootSector(boot.data(), boot.size());
  ASSERT_EQ(probe.kind, host::VolumeKind::Fat12);
  const uint32_t root = probe.layout.firstRootSector;
  WriteImageBytes(image, uint64_t{root} * 512, std::vector<uint8_t>(512, 0x11));
  host::Pager pager(host::RawImage(open(image.c_str(), O_RDONLY | O_CLOEXEC), 0, 2880 * 512, 2880 * 512,
                                   probe.layout, false, image));
  uint16_t error = 0;
  std::vector<uint8_t> bytes(4 * 512);
  ASSERT_TRUE(pager.Lock(0, error));
  ASSERT_TRUE(pager.ReadSectors(root, 4, bytes.data(), error));
  // The same bytes are no change; other bytes are held with the image's.
  ASSERT_TRUE(pager.WriteSectors(root, 1, bytes.data(), error));
  EXPECT_TRUE(pager.cache().empty());
  EXPECT_EQ(pager.state(), host::PagerState::Exclusive);
  ASSERT_TRUE(pager.ReadSectors(root, 4, bytes.data(), error));
  std::vector<uint8_t> fresh(512, 0x22);
  ASSERT_TRUE(pager.WriteSectors(root, 1, fresh.data(), error));
  std::vector<uint8_t> old(512);
  bool failed = false;
  ASSERT_TRUE(pager.cache().GetOld(root, old.data(), failed));
  EXPECT_EQ(old, std::vector<uint8_t>(512, 0x11));
  ASSERT_TRUE(pager.Drop());

  host::Pager again(host::RawImage(open(image.c_str(), O_RDONLY | O_CLOEXEC), 0, 2880 * 512, 2880 * 512,
                                   probe.layout, false, image));
  ASSERT_TRUE(again.Lock(0, error));
  ASSERT_TRUE(again.ReadSectors(root, 4, bytes.data(), error));
  ASSERT_TRUE(again.Unlock(error));
  // Another writer changes the image while the lock is not held.
  WriteImageBytes(image, uint64_t{root} * 512, std::vector<uint8_t>(512, 0x33));
  ASSERT_TRUE(again.Lock(0, error));
  ASSERT_TRUE(again.WriteSectors(root, 1, bytes.data(), error));  // the bytes read before the change
  ASSERT_TRUE(again.cache().GetOld(root, old.data(), failed));
  EXPECT_EQ(old, std::vector<uint8_t>(512, 0x33));
  std::vector<uint8_t> now(512, 0x33);
  ASSERT_TRUE(again.WriteSectors(root, 1, now.data(), error));
  EXPECT_TRUE(again.cache().empty());
  ASSERT_TRUE(again.Drop());
}

}  // namespace
}  // namespace nk::test
