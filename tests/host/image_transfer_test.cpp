// SPDX-License-Identifier: GPL-3.0-or-later
// Absolute reads and writes on image drives: the error words, short images,
// the lock that writes need, and the write-back cache that holds the writes
// until the run commits them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "host/transaction/image_commit.h"
#include "host/transaction/sector_cache.h"

#include "image_drive_helpers.h"

namespace nk::test {
namespace {

constexpr uint16_t kBadRequest = 0x0207;
constexpr uint16_t kSectorNotFound = 0x0408;
constexpr uint16_t kWriteProtect = 0x0300;
constexpr uint16_t kGeneralFailure = 0x200C;

class ImageTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    floppy = dir.File("floppy.img");
    ASSERT_TRUE(MakeFloppy(floppy));
  }
  TempDir dir;
  std::string floppy;
};

TEST_F(ImageTransfer, ReadsGiveTheImageBytes) {
  auto drive = MountImage(floppy);
  ASSERT_TRUE(drive);
  std::vector<uint8_t> buffer(3 * 512, 0xAA);
  uint16_t error = 0;
  ASSERT_TRUE(drive->Read(Transfer(0, 3, buffer.data(), TransferForm::Classic), error));
  EXPECT_EQ(buffer, ReadImageBytes(floppy, 0, 3 * 512));
  ASSERT_TRUE(drive->Read(Transfer(2877, 3, buffer.data()), error));
  EXPECT_EQ(buffer, ReadImageBytes(floppy, 2877 * 512, 3 * 512));
  // No sector at all: nothing to move, and no fault.
  EXPECT_TRUE(drive->Read(Transfer(5000, 0, nullptr), error));
  // The classic form passes only the low 16 bits of the sector number.
  ASSERT_TRUE(drive->Read(Transfer(0x10001, 1, buffer.data(), TransferForm::Classic), error));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 512,
                         ReadImageBytes(floppy, 512, 512).begin()));
}

TEST_F(ImageTransfer, SectorsOfLargerSize) {
  const std::string image = dir.File("big-sectors.img");
  ASSERT_EQ(MkfsFat({"-C", "-F", "16", "-S", "2048", "-s", "1", image, "40000"}).exitCode, 0);
  auto drive = MountImage(image);
  ASSERT_TRUE(drive);
  std::vector<uint8_t> buffer(2 * 2048);
  uint16_t error = 0;
  ASSERT_TRUE(drive->Read(Transfer(5, 2, buffer.data()), error));
  EXPECT_EQ(buffer, ReadImageBytes(image, 5 * 2048, 2 * 2048));
  ASSERT_EQ(drive->layout().totalSectors, 20000u);
  EXPECT_FALSE(drive->Read(Transfer(20000, 1, buffer.data()), error));
  EXPECT_EQ(error, kSectorNotFound);
}

TEST_F(ImageTransfer, PastTheEndOfTheVolume) {
  auto drive = MountImage(floppy);
  ASSERT_TRUE(drive);
  std::vector<uint8_t> buffer(4 * 512);
  struct Case {
    uint32_t first;
    uint16_t count;
  };
  for (const Case& c : {Case{2880, 1}, Case{2878, 3}, Case{0xFFFFFFFF, 2}, Case{70000, 1}}) {
    uint16_t error = 0;
    EXPECT_FALSE(drive->Read(Transfer(c.first, c.count, buffer.data()), error)) << c.first;
    EXPECT_EQ(error, kSectorNotFound) << c.first;
  }
  uint16_t error = 0;
  ASSERT_TRUE(drive->Lock(0, 0, error));
  EXPECT_FALSE(drive->Write(Transfer(2879, 2, buffer.data()), error));
  EXPECT_EQ(error, kSectorNotFound);
}

// A volume of more than 65536 sectors cannot be reached through a 16-bit
// sector number; one of exactly 65536 can.
TEST_F(ImageTransfer, ClassicFormOnLargeVolumes) {
  const std::string large = dir.File("large.img");
  ASSERT_TRUE(MakeFat16(large, 32800, 4));
  const std::string exact = dir.File("exact.img");
  ASSERT_TRUE(MakeFat16(exact, 32768, 4));
  std::vector<uint8_t> buffer(512);
  uint16_t error = 0;

  auto drive = MountImage(large);
  ASSERT_TRUE(drive);
  ASSERT_EQ(drive->layout().totalSectors, 65600u);
  EXPECT_FALSE(drive->Read(Transfer(0, 1, buffer.data(), TransferForm::Classic), error));
  EXPECT_EQ(error, kBadRequest);
  ASSERT_TRUE(drive->Lock(0, 0, error));
  EXPECT_FALSE(drive->Write(Transfer(70, 1, buffer.data(), TransferForm::Classic), error));
  EXPECT_EQ(error, kBadRequest);
  ASSERT_TRUE(drive->Read(Transfer(65599, 1, buffer.data()), error));
  EXPECT_EQ(buffer, ReadImageBytes(large, 65599 * 512, 512));

  auto exactDrive = MountImage(exact);
  ASSERT_TRUE(exactDrive);
  ASSERT_EQ(exactDrive->layout().totalSectors, 65536u);
  ASSERT_TRUE(exactDrive->Read(Transfer(65535, 1, buffer.data(), TransferForm::Classic), error));
  EXPECT_EQ(buffer, ReadImageBytes(exact, 65535u * 512, 512));
}

// An image file cut short: the volume still mounts, and the missing sectors
// are not found, for reads and writes alike, without the file growing.
TEST_F(ImageTransfer, ShortImage) {
  std::filesystem::resize_file(floppy, 1000 * 512);
  auto drive = MountImage(floppy);
  ASSERT_TRUE(drive);
  std::vector<uint8_t> buffer(20 * 512, 0x5A);
  uint16_t error = 0;
  EXPECT_TRUE(drive->Read(Transfer(999, 1, buffer.data()), error));
  for (uint32_t first : {1000u, 990u, 2879u}) {
    error = 0;
    EXPECT_FALSE(drive->Read(Transfer(first, 20, buffer.data()), error)) << first;
    EXPECT_EQ(error, kSectorNotFound) << first;
  }
  ASSERT_TRUE(drive->Lock(0, 0, error));
  EXPECT_FALSE(drive->Write(Transfer(1500, 1, buffer.data()), error));
  EXPECT_EQ(error, kSectorNotFound);
  EXPECT_EQ(std::filesystem::file_size(floppy), 1000u * 512);
  // The path services read what there is.
  uint16_t attributes = 0;
  EXPECT_EQ(drive->Lookup({"ANY.TXT"}, attributes), host::EntryKind::Missing);
  EXPECT_EQ(drive->DiskFree().dx, 2847);
}

TEST_F(ImageTransfer, WritesNeedTheLockAtLevelZeroOrThree) {
  auto drive = MountImage(floppy);
  ASSERT_TRUE(drive);
  std::vector<uint8_t> data(512, 0x42);
  const uint32_t sector = 100;  // a data sector
  uint16_t error = 0;
  auto write = [&]() {
    error = 0;
    return drive->Write(Transfer(sector, 1, data.data()), error);
  };
  EXPECT_FALSE(write());
  EXPECT_EQ(error, kWriteProtect);
  ASSERT_TRUE(drive->Lock(1, 0, error));
  EXPECT_FALSE(write());
  EXPECT_EQ(error, kWriteProtect);
  ASSERT_TRUE(drive->Lock(2, 0, error));
  EXPECT_FALSE(write());
  EXPECT_EQ(error, kWriteProtect);
  ASSERT_TRUE(drive->Lock(3, 0, error));
  EXPECT_TRUE(write());
  ASSERT_TRUE(drive->Unlock(error));
  EXPECT_FALSE(write());
  EXPECT_EQ(error, kWriteProtect);
  ASSERT_TRUE(drive->Unlock(error));
  ASSERT_TRUE(drive->Unlock(error));
  ASSERT_TRUE(drive->Lock(0, 0, error));
  data.assign(512, 0x43);
  EXPECT_TRUE(write());
  ASSERT_TRUE(drive->Unlock(error));
  EXPECT_FALSE(write());
  std::string line;
  EXPECT_TRUE(drive->FinishWrites(host::RunEnd::Commit, false, line)) << line;
  EXPECT_EQ(ReadImageBytes(floppy, sector * 512, 512), data);
  EXPECT_TRUE(FsckFat(floppy).clean());
}

TEST_F(ImageTransfer, ReadOnlyMountRefusesEveryWrite) {
  host::ImageDriveSpec spec;
  spec.path = floppy;
  spec.readOnly = true;
  auto drive = MountImage(spec);
  ASSERT_TRUE(drive);
  const auto before = ReadImageBytes(floppy, 0, 512 * 40);
  std::vector<uint8_t> data(512, 0x42);
  uint16_t error = 0;
  ASSERT_TRUE(drive->Lock(0, 0, error));
  for (uint32_t sector : {0u, 1u, 19u, 100u}) {
    error = 0;
    EXPECT_FALSE(drive->Write(Transfer(sector, 1, data.data()), error));
    EXPECT_EQ(error, kWriteProtect);
  }
  EXPECT_EQ(ReadImageBytes(floppy, 0, 512 * 40), before);
}

// Writes reach the image only at the commit, in one sync; reads see them
// before; a write of the bytes the image already holds is not kept; a run
// that wrote nothing syncs nothing and writes no journal.
TEST_F(ImageTransfer, WritesReachTheImageOnlyAtTheCommit) {
  const auto before = ReadHostFile(floppy);
  const std::string journal = floppy + "-journal";
  {
    auto drive = MountImage(floppy);
    ASSERT_TRUE(drive);
    uint16_t error = 0;
    ASSERT_TRUE(drive->Lock(0, 0, error));
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(drive->Read(Transfer(19, 1, sector.data()), error));
    // The root's first sector written back as it is: nothing is held.
    ASSERT_TRUE(drive->Write(Transfer(19, 1, sector.data()), error));
    EXPECT_EQ(drive->cachedSectors(), 0u);
    ASSERT_TRUE(drive->Unlock(error));
    std::string line;
    EXPECT_TRUE(drive->FinishWrites(host::RunEnd::Commit, false, line));
    EXPECT_EQ(line, "");
    EXPECT_EQ(drive->syncCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
  auto drive = MountImage(floppy);
  ASSERT_TRUE(drive);
  uint16_t error = 0;
  ASSERT_TRUE(drive->Lock(0, 0, error));
  std::vector<uint8_t> data(2 * 512, 0x5A);
  ASSERT_TRUE(drive->Write(Transfer(40, 2, data.data()), error));
  ASSERT_TRUE(drive->Write(Transfer(41, 1, data.data()), error));  // written twice: held once
  EXPECT_EQ(drive->cachedSectors(), 2u);
  // A held sector written back as the image holds it is let go, and held
  // again when it changes once more.
  std::vector<uint8_t> original = ReadImageBytes(floppy, 41 * 512, 512);
  ASSERT_TRUE(drive->Write(Transfer(41, 1, original.data()), error));
  EXPECT_EQ(drive->cachedSectors(), 1u);
  ASSERT_TRUE(drive->Write(Transfer(40, 2, data.data()), error));
  EXPECT_EQ(drive->cachedSectors(), 2u);
  std::vector<uint8_t> read(3 * 512);
  ASSERT_TRUE(drive->Read(Transfer(39, 3, read.data()), error));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin() + 512));
  EXPECT_TRUE(ReadHostFile(floppy) == before);
  // Releasing the lock writes nothing, and keeps the image locked for the
  // commit to come.
  ASSERT_TRUE(drive->Unlock(error));
  EXPECT_TRUE(ReadHostFile(floppy) == before);
  EXPECT_EQ(drive->syncCount(), 0);
  const int other = open(floppy.c_str(), O_RDONLY);
  EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0) << "the lock is kept until the commit";
  std::string line;
  EXPECT_TRUE(drive->FinishWrites(host::RunEnd::Commit, false, line)) << line;
  EXPECT_EQ(drive->syncCount(), 1);
  EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0) << "the commit gives the lock up";
  close(other);
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_EQ(ReadImageBytes(floppy, 40 * 512, 1024), data);
  EXPECT_TRUE(FsckFat(floppy).clean());
}

// A run that does not end normally drops what it wrote.
TEST_F(ImageTransfer, DroppedWritesLeaveTheImageAsItWas) {
  const auto before = ReadHostFile(floppy);
  auto drive = MountImage(floppy);
  ASSERT_TRUE(drive);
  uint16_t error = 0;
  ASSERT_TRUE(drive->Lock(0, 0, error));
  std::vector<uint8_t> data(512, 0x11);
  ASSERT_TRUE(drive->Write(Transfer(1, 1, data.data()), error));
  std::string line;
  EXPECT_TRUE(drive->FinishWrites(host::RunEnd::Drop, true, line));
  EXPECT_EQ(line, "namekeep: nothing was written to " + floppy);
  EXPECT_TRUE(ReadHostFile(floppy) == before);
  EXPECT_EQ(drive->syncCount(), 0);
}

// Past its memory budget the cache spills to a temporary file; what it
// gives back is what was put in, the new bytes and the old bytes of each
// sector's first Put alike (old bytes of zeros among them, which take no
// room).
TEST(SectorCache, SpillsPastItsBudget) {
  host::SectorCache cache(512, 4 * 512);
  std::vector<uint8_t> bytes(512);
  std::vector<uint8_t> old(512);
  for (uint32_t s = 0; s < 20; ++s) {
    std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(s));
    std::fill(old.begin(), old.end(), s % 3 == 0 ? 0 : static_cast<uint8_t>(0x80 + s));
    ASSERT_TRUE(cache.Put(s * 3, bytes.data(), old.data()));
  }
  EXPECT_TRUE(cache.spilled());
  cache.Forget(3);
  std::fill(bytes.begin(), bytes.end(), 0xEE);
  std::fill(old.begin(), old.end(), 0xDD);
  ASSERT_TRUE(cache.Put(1000, bytes.data(), old.data()));  // takes the freed slot
  // A later Put of a held sector keeps the old bytes of the first.
  std::fill(bytes.begin(), bytes.end(), 0x77);
  ASSERT_TRUE(cache.Put(0, bytes.data(), old.data()));
  ASSERT_TRUE(cache.Put(57, bytes.data(), old.data()));
  EXPECT_EQ(cache.size(), 20u);
  std::vector<uint8_t> out(512);
  bool failed = false;
  for (uint32_t s = 0; s < 20; ++s) {
    if (s == 1) {
      EXPECT_FALSE(cache.Get(3, out.data(), failed));
      EXPECT_FALSE(cache.GetOld(3, out.data(), failed));
      continue;
    }
    const uint8_t fresh = s == 0 || s == 19 ? 0x77 : s;
    ASSERT_TRUE(cache.Get(s * 3, out.data(), failed)) << s;
    EXPECT_EQ(out[0], fresh);
    EXPECT_EQ(out[511], fresh);
    ASSERT_TRUE(cache.GetOld(s * 3, out.data(), failed)) << s;
    const uint8_t old = s % 3 == 0 ? 0 : 0x80 + s;
    EXPECT_EQ(out[0], old);
    EXPECT_EQ(out[511], old);
  }
  ASSERT_TRUE(cache.Get(1000, out.data(), failed));
  EXPECT_EQ(out[100], 0xEE);
  ASSERT_TRUE(cache.GetOld(1000, out.data(), failed));
  EXPECT_EQ(out[100], 0xDD);
  EXPECT_EQ(cache.SectorsIn(10, 16), (std::vector<uint32_t>{12, 15}));
}

// Many sectors past the budget, put, put again, forgotten and put anew in
// random order, then read back in any order: the spill file's runs give
// back exactly what a plain map of the sectors holds.
TEST(SectorCache, SpilledRunsGiveBackWhatWasPut) {
  for (uint32_t sectorBytes : {512u, 4096u}) {
    host::SectorCache cache(sectorBytes, 8 * sectorBytes);
    std::map<uint32_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> model;
    std::mt19937 random(sectorBytes);
    std::vector<uint8_t> bytes(sectorBytes);
    std::vector<uint8_t> old(sectorBytes);
    for (int step = 0; step < 4000; ++step) {
      // Mostly runs of neighbouring sectors, as a directory is written.
      const uint32_t sector = step % 7 == 0 ? random() % 3000 : (step * 3u) % 3000;
      if (step % 5 == 0 && !model.empty()) {
        // Reads between the writes, as a run reads what it wrote.
        auto at = model.lower_bound(random() % 3000);
        if (at == model.end()) at = model.begin();
        std::vector<uint8_t> out(sectorBytes);
        bool failed = false;
        ASSERT_TRUE(cache.Get(at->first, out.data(), failed));
        ASSERT_TRUE(out == at->second.first) << "step " << step;
        ASSERT_TRUE(cache.GetOld(at->first, out.data(), failed));
        ASSERT_TRUE(out == at->second.second) << "step " << step;
      }
      if (random() % 10 == 0) {
        cache.Forget(sector);
        model.erase(sector);
        continue;
      }
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
      const bool zeroOld = random() % 4 == 0;
      for (auto& b : old) b = zeroOld ? 0 : static_cast<uint8_t>(random());
      ASSERT_TRUE(cache.Put(sector, bytes.data(), old.data()));
      auto found = model.find(sector);
      if (found == model.end()) {
        model[sector] = {bytes, old};
      } else {
        found->second.first = bytes;
      }
    }
    ASSERT_TRUE(cache.spilled());
    ASSERT_EQ(cache.size(), model.size());
    std::vector<uint32_t> order;
    for (const auto& held : model) order.push_back(held.first);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) std::shuffle(order.begin(), order.end(), random);
      std::vector<uint8_t> out(sectorBytes);
      bool failed = false;
      for (uint32_t sector : order) {
        ASSERT_TRUE(cache.Get(sector, out.data(), failed)) << sector;
        EXPECT_TRUE(out == model[sector].first) << sector;
        ASSERT_TRUE(cache.GetOld(sector, out.data(), failed)) << sector;
        EXPECT_TRUE(out == model[sector].second) << sector;
      }
    }
  }
}

// A sector read from the spill file, then written again and read again,
// gives its latest bytes, whether they still wait to be written or went out.
TEST(SectorCache, ARewrittenSpilledSectorGivesItsLatestBytes) {
  host::SectorCache cache(512, 0);
  std::vector<uint8_t> bytes(512);
  std::vector<uint8_t> old(512, 0x33);
  for (uint32_t s = 0; s < 200; ++s) {
    std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(s));
    ASSERT_TRUE(cache.Put(s, bytes.data(), old.data()));
  }
  std::vector<uint8_t> out(512);
  bool failed = false;
  ASSERT_TRUE(cache.Get(0, out.data(), failed));
  EXPECT_EQ(out[0], 0);
  std::fill(bytes.begin(), bytes.end(), 0xC0);
  ASSERT_TRUE(cache.Put(0, bytes.data(), old.data()));
  ASSERT_TRUE(cache.Get(0, out.data(), failed));
  EXPECT_EQ(out[7], 0xC0) << "still waiting to be written";
  std::fill(bytes.begin(), bytes.end(), 0xC1);
  ASSERT_TRUE(cache.Put(50, bytes.data(), old.data()));  // the sector before went out
  ASSERT_TRUE(cache.Get(0, out.data(), failed));
  EXPECT_EQ(out[7], 0xC0) << "written out";
  ASSERT_TRUE(cache.Get(50, out.data(), failed));
  EXPECT_EQ(out[7], 0xC1);
  ASSERT_TRUE(cache.GetOld(50, out.data(), failed));
  EXPECT_EQ(out[7], 0x33);
  ASSERT_TRUE(cache.Get(199, out.data(), failed));
  EXPECT_EQ(out[7], 199);
}

// A spill file cut short behind the cache's back gives back only the whole
// sectors still in it: a sector at or past the cut reads as failed, never
// as the bytes of another slot or of an earlier read of the file.
TEST(SectorCache, ASpillFileCutShortReadsAsFailedPastTheCut) {
  TempDir spillDir;
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string keptTmp = oldTmp != nullptr ? oldTmp : "";
  setenv("TMPDIR", spillDir.path().c_str(), 1);
  host::SectorCache cache(512, 0);
  std::vector<uint8_t> bytes(512);
  std::vector<uint8_t> old(512);
  // Each sector takes two slots, its new bytes then its old ones.
  for (uint32_t s = 0; s < 600; ++s) {
    std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(s));
    std::fill(old.begin(), old.end(), static_cast<uint8_t>(s % 251 + 1));  // never zeros
    ASSERT_TRUE(cache.Put(s, bytes.data(), old.data()));
  }
  if (oldTmp != nullptr) {
    setenv("TMPDIR", keptTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(cache.spilled());
  std::vector<uint8_t> out(512);
  bool failed = false;
  // A read sends every waiting write to the file first.
  ASSERT_TRUE(cache.Get(10, out.data(), failed));
  EXPECT_EQ(out, std::vector<uint8_t>(512, 10));
  // The spill file is the descriptor that names a deleted file in spillDir.
  int spillFd = -1;
  for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(link.path(), error).string();
    if (!error && target.rfind(spillDir.path(), 0) == 0) spillFd = std::stoi(link.path().filename().string());
  }
  ASSERT_GE(spillFd, 0);
  // Slots 0 to 299 stay whole; slot 300, sector 150's new bytes, is cut.
  ASSERT_EQ(ftruncate(spillFd, 300 * 512 + 100), 0);
  ASSERT_TRUE(cache.Get(149, out.data(), failed));
  EXPECT_EQ(out, std::vector<uint8_t>(512, 149));
  ASSERT_TRUE(cache.GetOld(149, out.data(), failed));
  EXPECT_EQ(out, std::vector<uint8_t>(512, 149 % 251 + 1));
  for (uint32_t cut : {150u, 151u, 300u, 599u}) {
    EXPECT_FALSE(cache.Get(cut, out.data(), failed)) << cut;
    EXPECT_TRUE(failed) << cut;
    EXPECT_EQ(cache.View(cut, true, out.data(), failed), nullptr) << cut;
    EXPECT_TRUE(failed) << cut;
  }
  ASSERT_TRUE(cache.Get(10, out.data(), failed));
  EXPECT_EQ(out, std::vector<uint8_t>(512, 10));
}

// A spill file that cannot grow (the file-size limit here) loses the
// sectors that waited to be written: from then on no spilled sector is
// given back, as none can be trusted, and no Put is taken.
TEST(SectorCache, ASpillThatCannotBeWrittenGivesNothingBack) {
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  host::SectorCache cache(512, 4 * 512);
  std::vector<uint8_t> bytes(512, 0x5A);
  std::vector<uint8_t> old(512, 0xA5);
  struct rlimit small = before;
  small.rlim_cur = 16 * 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool refused = false;
  uint32_t put = 0;
  for (; put < 200 && !refused; ++put) refused = !cache.Put(put, bytes.data(), old.data());
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(cache.Put(5000, bytes.data(), old.data()));
  std::vector<uint8_t> out(512);
  bool failed = false;
  // The first two sectors lie in memory; every other one spilled.
  ASSERT_TRUE(cache.Get(0, out.data(), failed));
  EXPECT_TRUE(out == bytes);
  for (uint32_t s = 2; s + 1 < put; ++s) {
    EXPECT_FALSE(cache.Get(s, out.data(), failed)) << s;
    EXPECT_TRUE(failed) << s;
    EXPECT_FALSE(cache.GetOld(s, out.data(), failed)) << s;
    EXPECT_TRUE(failed) << s;
  }
}

// Host errors below the drive give the general failure word.
TEST_F(ImageTransfer, HostErrorsGiveGeneralFailure) {
  const auto boot = ReadImageBytes(floppy, 0, 512);
  const auto probe = host::ProbeBootSector(boot.data(), boot.size());
  ASSERT_EQ(probe.kind, host::VolumeKind::Fat12);
  std::vector<uint8_t> buffer(512);
  uint16_t error = 0;
  {
    // A folder cannot be read as an image.
    host::Pager io(host::RawImage(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY), 0, 2880 * 512, 2880 * 512,
                                  probe.layout, true));
    EXPECT_FALSE(io.ReadSectors(5, 1, buffer.data(), error));
    EXPECT_EQ(error, kGeneralFailure);
  }
  {
    // The write is held; the commit cannot open the image for writing, so
    // nothing reaches it and the commit says why.
    const auto before = ReadHostFile(floppy);
    host::Pager io(host::RawImage(open(floppy.c_str(), O_RDONLY), 0, 2880 * 512, 2880 * 512, probe.layout,
                                  false, dir.File("missing/floppy.img")));
    ASSERT_TRUE(io.BeginExclusive());
    buffer.assign(512, 0x33);
    ASSERT_TRUE(io.WriteSectors(100, 1, buffer.data(), error));
    host::CommitPlan plan;
    plan.target.imagePath = floppy;
    const host::CommitOutcome outcome = io.Commit(plan);
    EXPECT_FALSE(outcome.ok);
    const std::string line = host::HostErrorText(outcome.error);
    EXPECT_EQ(outcome.error.cause, host::HostErrorKind::ReopenFailed);
    EXPECT_NE(line.find("cannot be opened for writing"), std::string::npos) << line;
    EXPECT_TRUE(ReadHostFile(floppy) == before);
    EXPECT_FALSE(std::filesystem::exists(floppy + "-journal"));
  }
}

}  // namespace
}  // namespace nk::test
