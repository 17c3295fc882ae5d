// SPDX-License-Identifier: GPL-3.0-or-later
// The pager's states: what each one does with a write, which transitions
// it allows and which it refuses (leaving the state as it was), the end
// after a failed commit, a dry run that never commits, the flock kept while
// writes are held, and the FAT sums noted as the run reads: the journal of
// a commit that takes them is byte for byte the journal of one that reads
// the FAT again.
#include "host/transaction/pager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/geometry/volume_probe.h"
#include "host/transaction/fat_sums.h"
#include "host/transaction/rollback_journal.h"
#include "image_drive_helpers.h"

namespace nk::test {
namespace {

using host::PagerState;

constexpr uint16_t kWriteProtect = 0x0300;
constexpr uint16_t kGeneralFailure = 0x200C;

class PagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.File("floppy.img");
    ASSERT_TRUE(MakeFloppy(image));
    const auto boot = ReadImageBytes(image, 0, 512);
    probe = host::ProbeBootSector(boot.data(), boot.size());
    ASSERT_EQ(probe.kind, host::VolumeKind::Fat12);
  }

  // A pager over the floppy; `path` is the name a commit reopens it by.
  std::unique_ptr<host::Pager> Open(bool readOnly = false, const std::string& path = std::string()) {
    return std::make_unique<host::Pager>(host::RawImage(open(image.c_str(), O_RDONLY | O_CLOEXEC), 0, 2880 * 512,
                                                        2880 * 512, probe.layout, readOnly,
                                                        path.empty() ? image : path));
  }

  // Writes one sector of bytes that differ from the image's.
  static bool Write(host::Pager& pager, uint32_t sector, uint16_t& error, uint8_t fill = 0x5A) {
    std::vector<uint8_t> bytes(512, fill);
    error = 0;
    return pager.WriteSectors(sector, 1, bytes.data(), error);
  }

  host::CommitPlan Plan() const {
    host::CommitPlan plan;
    plan.target.imagePath = image;
    return plan;
  }

  TempDir dir;
  std::string image;
  host::VolumeProbe probe;
};

// How each state is reached from a new pager.
struct Recipe {
  const char* name;
  PagerState state;
  std::function<void(host::Pager&)> reach;
};

std::vector<Recipe> Recipes() {
  return {
      {"Reading", PagerState::Reading, [](host::Pager&) {}},
      {"NoWrites", PagerState::NoWrites, [](host::Pager& p) { ASSERT_TRUE(p.PromiseNoWrites()); }},
      {"Exclusive", PagerState::Exclusive, [](host::Pager& p) { uint16_t e = 0; ASSERT_TRUE(p.Lock(0, e)); }},
      {"Holding", PagerState::Holding,
       [](host::Pager& p) {
         uint16_t e = 0;
         ASSERT_TRUE(p.Lock(0, e));
         std::vector<uint8_t> bytes(512, 0x5A);
         ASSERT_TRUE(p.WriteSectors(40, 1, bytes.data(), e));
       }},
      {"Parked", PagerState::Parked,
       [](host::Pager& p) {
         uint16_t e = 0;
         ASSERT_TRUE(p.Lock(0, e));
         std::vector<uint8_t> bytes(512, 0x5A);
         ASSERT_TRUE(p.WriteSectors(40, 1, bytes.data(), e));
         ASSERT_TRUE(p.Unlock(e));
       }},
      {"Rehearsing", PagerState::Rehearsing, [](host::Pager& p) { ASSERT_TRUE(p.BeginRehearsal()); }},
      {"Refused", PagerState::Refused, [](host::Pager& p) { ASSERT_TRUE(p.RefuseWrites("a journal is in the way")); }},
      {"RefusedRehearsal", PagerState::RefusedRehearsal,
       [](host::Pager& p) {
         ASSERT_TRUE(p.BeginRehearsal());
         ASSERT_TRUE(p.RefuseWrites("a journal is in the way"));
       }},
      {"Ended", PagerState::Ended, [](host::Pager& p) { ASSERT_TRUE(p.Drop()); }},
  };
}

// Each state reached as its recipe says, and what a write does there.
TEST_F(PagerTest, EachStateTakesOrRefusesAWrite) {
  struct Expect {
    PagerState state;
    bool taken;
    uint16_t error;
  };
  const std::vector<Expect> table = {
      {PagerState::Reading, false, kWriteProtect},   {PagerState::Exclusive, true, 0},
      {PagerState::NoWrites, false, kWriteProtect},
      {PagerState::Holding, true, 0},                {PagerState::Parked, false, kWriteProtect},
      {PagerState::Rehearsing, true, 0},             {PagerState::Refused, false, kWriteProtect},
      {PagerState::RefusedRehearsal, false, kWriteProtect}, {PagerState::Ended, false, kWriteProtect},
  };
  for (const Recipe& recipe : Recipes()) {
    SCOPED_TRACE(recipe.name);
    auto pager = Open();
    recipe.reach(*pager);
    ASSERT_EQ(pager->state(), recipe.state) << host::NameOf(pager->state());
    for (const Expect& e : table) {
      if (e.state != recipe.state) continue;
      uint16_t error = 0;
      EXPECT_EQ(Write(*pager, 41, error), e.taken);
      EXPECT_EQ(error, e.error);
      EXPECT_EQ(pager->writable(), e.taken);
    }
  }
}

// Every transition asked of every state: those the state does not allow
// are refused and leave it as it was.
TEST_F(PagerTest, TransitionsAStateDoesNotAllowAreRefused) {
  enum Step { kRehearse, kRefuse, kExclusive, kPromise };
  struct Expect {
    PagerState from;
    Step step;
    bool allowed;
    PagerState to;
  };
  const std::vector<Expect> table = {
      {PagerState::Reading, kRehearse, true, PagerState::Rehearsing},
      {PagerState::Reading, kRefuse, true, PagerState::Refused},
      {PagerState::Reading, kExclusive, true, PagerState::Exclusive},
      {PagerState::Reading, kPromise, true, PagerState::NoWrites},
      {PagerState::NoWrites, kRehearse, false, PagerState::NoWrites},
      {PagerState::NoWrites, kRefuse, true, PagerState::Refused},
      {PagerState::NoWrites, kExclusive, false, PagerState::NoWrites},
      {PagerState::NoWrites, kPromise, false, PagerState::NoWrites},
      {PagerState::Exclusive, kRehearse, false, PagerState::Exclusive},
      {PagerState::Exclusive, kRefuse, true, PagerState::Refused},
      {PagerState::Exclusive, kExclusive, false, PagerState::Exclusive},
      {PagerState::Exclusive, kPromise, true, PagerState::NoWrites},
      {PagerState::Holding, kRehearse, false, PagerState::Holding},
      {PagerState::Holding, kRefuse, false, PagerState::Holding},
      {PagerState::Holding, kExclusive, false, PagerState::Holding},
      {PagerState::Holding, kPromise, false, PagerState::Holding},
      {PagerState::Parked, kRehearse, false, PagerState::Parked},
      {PagerState::Parked, kRefuse, false, PagerState::Parked},
      {PagerState::Parked, kExclusive, false, PagerState::Parked},
      {PagerState::Parked, kPromise, false, PagerState::Parked},
      {PagerState::Rehearsing, kRehearse, false, PagerState::Rehearsing},
      {PagerState::Rehearsing, kRefuse, true, PagerState::RefusedRehearsal},
      {PagerState::Rehearsing, kExclusive, false, PagerState::Rehearsing},
      {PagerState::Rehearsing, kPromise, false, PagerState::Rehearsing},
      {PagerState::Refused, kRehearse, false, PagerState::Refused},
      {PagerState::Refused, kRefuse, true, PagerState::Refused},
      {PagerState::Refused, kExclusive, false, PagerState::Refused},
      {PagerState::Refused, kPromise, false, PagerState::Refused},
      {PagerState::RefusedRehearsal, kRehearse, false, PagerState::RefusedRehearsal},
      {PagerState::RefusedRehearsal, kRefuse, true, PagerState::RefusedRehearsal},
      {PagerState::RefusedRehearsal, kExclusive, false, PagerState::RefusedRehearsal},
      {PagerState::RefusedRehearsal, kPromise, false, PagerState::RefusedRehearsal},
      {PagerState::Ended, kRehearse, false, PagerState::Ended},
      {PagerState::Ended, kRefuse, false, PagerState::Ended},
      {PagerState::Ended, kExclusive, false, PagerState::Ended},
      {PagerState::Ended, kPromise, false, PagerState::Ended},
  };
  for (const Expect& e : table) {
    for (const Recipe& recipe : Recipes()) {
      if (recipe.state != e.from) continue;
      SCOPED_TRACE(std::string(recipe.name) + " step " + std::to_string(e.step));
      auto pager = Open();
      recipe.reach(*pager);
      const size_t held = pager->cache().size();
      const bool done = e.step == kRehearse    ? pager->BeginRehearsal()
                        : e.step == kRefuse    ? pager->RefuseWrites("why")
                        : e.step == kExclusive ? pager->BeginExclusive()
                                               : pager->PromiseNoWrites();
      EXPECT_EQ(done, e.allowed);
      EXPECT_EQ(pager->state(), e.to) << host::NameOf(pager->state());
      EXPECT_EQ(pager->cache().size(), held) << "a transition refused or made keeps what is held";
    }
  }
}

// A commit asked of each state: where nothing was ever held it ends the
// pager with nothing written or said; a dry run and an ended pager refuse
// it, and the image is untouched.
TEST_F(PagerTest, ACommitIsRefusedWhereNoCommitMayCome) {
  struct Expect {
    PagerState from;
    bool ok;
    PagerState to;
    bool written;
  };
  const std::vector<Expect> table = {
      {PagerState::Reading, true, PagerState::Ended, false},
      {PagerState::NoWrites, true, PagerState::Ended, false},
      {PagerState::Exclusive, true, PagerState::Ended, false},
      {PagerState::Holding, true, PagerState::Ended, true},
      {PagerState::Parked, true, PagerState::Ended, true},
      {PagerState::Rehearsing, false, PagerState::Rehearsing, false},
      {PagerState::Refused, true, PagerState::Ended, false},
      {PagerState::RefusedRehearsal, false, PagerState::RefusedRehearsal, false},
      {PagerState::Ended, false, PagerState::Ended, false},
  };
  const std::string before = ReadHostFile(image);
  for (const Expect& e : table) {
    for (const Recipe& recipe : Recipes()) {
      if (recipe.state != e.from) continue;
      SCOPED_TRACE(recipe.name);
      WriteHostFile(image, before);
      auto pager = Open();
      recipe.reach(*pager);
      if (e.from == PagerState::Rehearsing) {
        uint16_t error = 0;
        ASSERT_TRUE(Write(*pager, 40, error));
      }
      const host::CommitOutcome outcome = pager->Commit(Plan());
      EXPECT_EQ(outcome.ok, e.ok) << host::HostErrorText(outcome.error);
      EXPECT_EQ(!outcome.error, e.ok) << host::HostErrorText(outcome.error);
      EXPECT_EQ(pager->state(), e.to) << host::NameOf(pager->state());
      EXPECT_EQ(ReadHostFile(image) != before, e.written);
      EXPECT_FALSE(std::filesystem::exists(image + "-journal"));
      EXPECT_TRUE(pager->Drop());
      EXPECT_EQ(pager->state(), PagerState::Ended);
    }
  }
}

// A commit that fails leaves the pager Failed: writes are refused, a second
// commit is refused, and only the drop ends it, with the image as it was.
TEST_F(PagerTest, AfterAFailedCommitOnlyADropEndsIt) {
  const std::string before = ReadHostFile(image);
  // The name a commit reopens the image by leads nowhere.
  auto pager = Open(false, dir.File("missing/floppy.img"));
  uint16_t error = 0;
  ASSERT_TRUE(pager->Lock(0, error));
  ASSERT_TRUE(Write(*pager, 40, error));
  ASSERT_EQ(pager->state(), PagerState::Holding);
  const host::CommitOutcome first = pager->Commit(Plan());
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(pager->state(), PagerState::Failed);
  EXPECT_FALSE(Write(*pager, 41, error));
  EXPECT_EQ(error, kGeneralFailure);
  EXPECT_FALSE(pager->BeginExclusive());
  EXPECT_FALSE(pager->RefuseWrites("why"));
  const host::CommitOutcome second = pager->Commit(Plan());
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(host::HostErrorText(second.error),
            "nothing was written to " + dir.File("missing/floppy.img") + ": a write of the run could not be held or committed");
  EXPECT_EQ(pager->state(), PagerState::Failed);
  // Reads still see the held write until the drop.
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(pager->ReadSectors(40, 1, sector.data(), error));
  EXPECT_EQ(sector, std::vector<uint8_t>(512, 0x5A));
  EXPECT_TRUE(pager->Drop());
  EXPECT_EQ(pager->state(), PagerState::Ended);
  EXPECT_EQ(pager->cache().size(), 0u);
  EXPECT_EQ(ReadHostFile(image), before);
  const int other = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the drop gives the lock up";
  close(other);
}

// A write the cache cannot take (its memory full and no spill file to be
// had) leaves the pager Failed: the sectors held before it are never
// committed, even by a run that ends as if all went well; only the drop ends
// it, with the image as it was.
TEST_F(PagerTest, AfterAWriteThatCouldNotBeHeldOnlyADropEndsIt) {
  const std::string big = dir.File("fat16.img");
  ASSERT_TRUE(MakeFat16(big, 65536));
  const std::string before = ReadHostFile(big);
  auto drive = MountImage(big);
  ASSERT_TRUE(drive);
  uint16_t error = 0;
  ASSERT_TRUE(drive->Lock(0, 0, error));
  const char* tmp = std::getenv("TMPDIR");
  const std::string savedTmp = tmp != nullptr ? tmp : "";
  setenv("TMPDIR", dir.File("no-such-folder").c_str(), 1);
  // Past the cache's 32 MB in memory every run must spill, which fails.
  constexpr uint16_t kRun = 128;
  std::vector<uint8_t> bytes(size_t{kRun} * 512, 0x66);
  uint32_t sector = drive->layout().firstDataSector;
  bool failed = false;
  for (int k = 0; k < 1000 && !failed; ++k, sector += kRun) {
    failed = !drive->Write(Transfer(sector, kRun, bytes.data()), error);
  }
  if (tmp != nullptr) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(failed) << "the cache took every write";
  EXPECT_EQ(error, kGeneralFailure);
  EXPECT_EQ(drive->pager().state(), PagerState::Failed);
  EXPECT_GT(drive->cachedSectors(), 0u) << "the runs before the failed one are held";
  EXPECT_FALSE(drive->Write(Transfer(drive->layout().firstDataSector, 1, bytes.data()), error));
  EXPECT_EQ(error, kGeneralFailure);
  ASSERT_TRUE(drive->Unlock(error));
  std::string line;
  MountReport().lines.clear();
  EXPECT_FALSE(drive->FinishWrites(host::RunEnd::Commit, false, line));
  EXPECT_EQ(line, "");
  EXPECT_EQ(MountReport().lines,
            std::vector<std::string>{"nothing was written to " + big + ": a write of the run could not be held or committed"});
  EXPECT_EQ(drive->pager().state(), PagerState::Ended);
  EXPECT_EQ(drive->syncCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(big + "-journal"));
  EXPECT_TRUE(ReadHostFile(big) == before);
}

// A dry run takes writes without the lock and keeps them from the image
// whatever is asked of it.
TEST_F(PagerTest, ADryRunNeverReachesTheImage) {
  const std::string before = ReadHostFile(image);
  auto pager = Open();
  ASSERT_TRUE(pager->BeginRehearsal());
  EXPECT_TRUE(pager->rehearsal());
  uint16_t error = 0;
  ASSERT_TRUE(Write(*pager, 40, error));
  ASSERT_TRUE(Write(*pager, 19, error));
  EXPECT_EQ(pager->cache().size(), 2u);
  EXPECT_FALSE(pager->RefuseWrites("why")) << "a dry run that holds writes is not refused after them";
  const host::CommitOutcome outcome = pager->Commit(Plan());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(host::HostErrorText(outcome.error),
            "nothing was written to " + image + ": no commit comes in the state Rehearsing of its writes");
  EXPECT_EQ(pager->state(), PagerState::Rehearsing);
  EXPECT_EQ(ReadHostFile(image), before);
  EXPECT_FALSE(std::filesystem::exists(image + "-journal"));
  EXPECT_TRUE(pager->Drop());
  EXPECT_EQ(ReadHostFile(image), before);
}

// While writes are held the exclusive flock stays, whatever the levels; the
// levels coming back make the pager take writes again.
TEST_F(PagerTest, HeldWritesKeepTheFlockUntilTheEnd) {
  auto pager = Open();
  uint16_t error = 0;
  ASSERT_TRUE(pager->Lock(0, error));
  ASSERT_TRUE(pager->Unlock(error));
  EXPECT_EQ(pager->state(), PagerState::Reading) << "nothing held: the lock goes with the levels";
  const int other = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
  ASSERT_EQ(flock(other, LOCK_UN), 0);
  ASSERT_TRUE(pager->Lock(3, error));
  ASSERT_TRUE(Write(*pager, 40, error));
  ASSERT_TRUE(pager->Unlock(error));
  EXPECT_EQ(pager->state(), PagerState::Parked);
  EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0) << "the flock is kept while writes are held";
  ASSERT_TRUE(pager->Lock(1, error));
  EXPECT_EQ(pager->state(), PagerState::Parked) << "a shared level does not make it writable";
  ASSERT_TRUE(pager->Lock(0, error));
  EXPECT_EQ(pager->state(), PagerState::Holding);
  EXPECT_TRUE(Write(*pager, 41, error));
  const host::CommitOutcome outcome = pager->Commit(Plan());
  EXPECT_TRUE(outcome.ok) << host::HostErrorText(outcome.error);
  EXPECT_EQ(pager->state(), PagerState::Ended);
  EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0) << "the commit gives the lock up";
  close(other);
  EXPECT_EQ(ReadImageBytes(image, 40 * 512, 1024), std::vector<uint8_t>(1024, 0x5A));
}

// A run that promised to write nothing takes and gives up the lock as any
// other, the flock with it, but refuses every write even with the lock
// held, and keeps nothing for a commit: no FAT sums, nothing in the cache.
// A promise made with the lock held forgets the sums noted before it.
TEST_F(PagerTest, APromiseOfNoWritesKeepsTheLockAndRefusesEveryWrite) {
  const host::FatLayout layout = probe.layout;
  const uint32_t fatSectors = layout.firstRootSector - layout.reservedSectors;
  std::vector<uint8_t> fat(size_t{fatSectors} * 512);
  auto noted = [&](const host::Pager& pager) {
    uint32_t count = 0;
    for (uint32_t s = layout.reservedSectors; s < layout.firstRootSector; ++s) {
      uint32_t sum = 0;
      if (pager.NotedFatSum(s, sum)) ++count;
    }
    return count;
  };
  const std::string before = ReadHostFile(image);
  const int other = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  for (bool lockFirst : {false, true}) {
    SCOPED_TRACE(lockFirst ? "promised with the lock held" : "promised before the lock");
    auto pager = Open();
    uint16_t error = 0;
    if (lockFirst) {
      ASSERT_TRUE(pager->Lock(0, error));
      ASSERT_TRUE(pager->ReadSectors(layout.reservedSectors, fatSectors, fat.data(), error));
      ASSERT_EQ(noted(*pager), fatSectors);
    }
    ASSERT_TRUE(pager->PromiseNoWrites());
    EXPECT_EQ(noted(*pager), 0u);
    if (!lockFirst) {
      ASSERT_TRUE(pager->Lock(0, error));
    }
    EXPECT_EQ(pager->state(), PagerState::NoWrites);
    EXPECT_TRUE(pager->lock().exclusive());
    EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0) << "the flock is taken as before";
    ASSERT_TRUE(pager->ReadSectors(layout.reservedSectors, fatSectors, fat.data(), error));
    EXPECT_EQ(noted(*pager), 0u) << "nothing is noted for a commit that cannot come";
    EXPECT_FALSE(pager->writable());
    EXPECT_FALSE(Write(*pager, 40, error));
    EXPECT_EQ(error, kWriteProtect);
    EXPECT_TRUE(pager->cache().empty());
    ASSERT_TRUE(pager->Unlock(error));
    EXPECT_EQ(pager->state(), PagerState::NoWrites);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0) << "the flock goes with the levels";
    ASSERT_EQ(flock(other, LOCK_UN), 0);
    ASSERT_TRUE(pager->Lock(3, error));
    EXPECT_FALSE(Write(*pager, 40, error)) << "a lock taken again does not end the promise";
    const host::CommitOutcome outcome = pager->Commit(Plan());
    EXPECT_TRUE(outcome.ok) << host::HostErrorText(outcome.error);
    EXPECT_EQ(pager->state(), PagerState::Ended);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0) << "the end gives the lock up";
    ASSERT_EQ(flock(other, LOCK_UN), 0);
  }
  close(other);
  EXPECT_EQ(ReadHostFile(image), before);
  EXPECT_FALSE(std::filesystem::exists(image + "-journal"));
}

// A mount for a run that writes nothing promises it; a dry run stays a dry
// run, and an image that may not be written stays refused with its reason.
TEST_F(PagerTest, AMountForARunThatWritesNothingPromisesIt) {
  struct Case {
    const char* name;
    bool dryRun;
    bool readOnly;
    PagerState state;
  };
  const std::vector<Case> cases = {
      {"a backup", false, false, PagerState::NoWrites},
      {"a dry run", true, false, PagerState::Rehearsing},
      {"a read-only image", false, true, PagerState::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ImageDriveSpec spec;
    spec.path = image;
    spec.readOnly = c.readOnly;
    host::ImageRunSettings run;
    run.dryRun = c.dryRun;
    run.writesNothing = true;
    host::HostError problem;
    auto mounted = host::MountImageDrive(spec, MountReport(), problem, run);
    ASSERT_TRUE(mounted) << host::HostErrorText(problem);
    auto* drive = dynamic_cast<host::ImageDrive*>(mounted.get());
    EXPECT_EQ(drive->pager().state(), c.state) << host::NameOf(drive->pager().state());
    EXPECT_EQ(drive->pager().refusal().empty(), !c.readOnly);
  }
}

// The FAT sums are noted only while the image is held exclusively for a
// commit to come, and forgotten when the lock goes with nothing held.
TEST_F(PagerTest, FatSumsAreNotedOnlyWhileTheImageIsHeld) {
  const host::FatLayout layout = probe.layout;
  const uint32_t fatSectors = layout.firstRootSector - layout.reservedSectors;
  std::vector<uint8_t> fat(size_t{fatSectors} * 512);
  auto noted = [&](const host::Pager& pager) {
    uint32_t count = 0;
    for (uint32_t s = layout.reservedSectors; s < layout.firstRootSector; ++s) {
      uint32_t sum = 0;
      if (pager.NotedFatSum(s, sum)) {
        EXPECT_EQ(sum, host::Checksum(fat.data() + size_t{s - layout.reservedSectors} * 512, 512)) << s;
        ++count;
      }
    }
    return count;
  };
  auto pager = Open();
  uint16_t error = 0;
  ASSERT_TRUE(pager->ReadSectors(layout.reservedSectors, fatSectors, fat.data(), error));
  EXPECT_EQ(noted(*pager), 0u) << "Reading: another writer may change the image";
  ASSERT_TRUE(pager->Lock(0, error));
  ASSERT_TRUE(pager->ReadSectors(layout.reservedSectors, fatSectors, fat.data(), error));
  EXPECT_EQ(noted(*pager), fatSectors);
  uint32_t sum = 0;
  EXPECT_FALSE(pager->NotedFatSum(layout.firstRootSector, sum)) << "the root is no FAT sector";
  ASSERT_TRUE(pager->Unlock(error));
  EXPECT_EQ(noted(*pager), 0u) << "the lock went with nothing held";

  auto rehearsal = Open();
  ASSERT_TRUE(rehearsal->BeginRehearsal());
  ASSERT_TRUE(rehearsal->Lock(0, error));
  ASSERT_TRUE(rehearsal->ReadSectors(layout.reservedSectors, fatSectors, fat.data(), error));
  EXPECT_EQ(noted(*rehearsal), 0u) << "a dry run commits nothing";
}

// The journal of a commit whose FAT sums come from the run's reads is byte
// for byte the journal of one that reads the FAT again, on FAT12 and FAT32,
// with FAT sectors held and not.
TEST_F(PagerTest, NotedFatSumsWriteTheSameJournal) {
  struct Volume {
    const char* name;
    std::vector<std::string> mkfs;
  };
  const std::vector<Volume> volumes = {
      {"fat12", {"-C", "-F", "12", "IMG", "1440"}},
      {"fat32", {"-F", "32", "-s", "1", "-S", "512", "-C", "IMG", "40960"}},
  };
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.name);
    const std::string path = dir.File(std::string(v.name) + ".img");
    std::vector<std::string> args = v.mkfs;
    for (std::string& a : args)
      if (a == "IMG") a = path;
    ASSERT_EQ(MkfsFat(args).exitCode, 0);
    ASSERT_TRUE(Mmd(path, "/FOLDER"));
    const std::string pristine = ReadHostFile(path);
    std::vector<std::string> journals;
    for (bool readFirst : {true, false}) {
      // Put back in place: the same inode, so the journals name the same image.
      WriteImageBytes(path, 0, std::vector<uint8_t>(pristine.begin(), pristine.end()));
      const std::string kept = dir.File(std::string(v.name) + (readFirst ? "-noted" : "-read") + ".journal");
      host::ImageDriveSpec spec;
      spec.path = path;
      spec.fat32 = true;
      host::ImageRunSettings run;
      run.keepJournalAs = kept;
      host::HostError problem;
      auto mounted = host::MountImageDrive(spec, MountReport(), problem, run);
      ASSERT_TRUE(mounted) << host::HostErrorText(problem);
      auto* drive = dynamic_cast<host::ImageDrive*>(mounted.get());
      const host::FatLayout& layout = drive->layout();
      const uint32_t fatSectors = layout.firstRootSector - layout.reservedSectors;
      uint16_t error = 0;
      ASSERT_TRUE(drive->Lock(0, 0, error));
      std::vector<uint8_t> fat(size_t{fatSectors} * 512);
      if (readFirst) {
        for (uint32_t s = 0; s < fatSectors; ++s) {
          ASSERT_TRUE(drive->Read(Transfer(layout.reservedSectors + s, 1, fat.data() + size_t{s} * 512), error));
        }
      }
      // A FAT sector of each copy and a data sector change.
      std::vector<uint8_t> bytes(512, 0x77);
      for (uint32_t sector : {uint32_t{layout.reservedSectors} + 1u, layout.reservedSectors + layout.sectorsPerFat + 1,
                              layout.firstDataSector + 3}) {
        ASSERT_TRUE(drive->Write(Transfer(sector, 1, bytes.data()), error));
      }
      uint32_t notedCount = 0;
      for (uint32_t s = layout.reservedSectors; s < layout.firstRootSector; ++s) {
        uint32_t sum = 0;
        if (drive->pager().NotedFatSum(s, sum)) ++notedCount;
      }
      if (readFirst) {
        EXPECT_EQ(notedCount, fatSectors);
      } else {
        EXPECT_LE(notedCount, 2u) << "only the sectors whose old bytes a write read";
      }
      ASSERT_TRUE(drive->Unlock(error));
      std::string line;
      ASSERT_TRUE(drive->FinishWrites(host::RunEnd::Commit, false, line)) << line;
      journals.push_back(ReadHostFile(kept));
      ASSERT_FALSE(journals.back().empty());
    }
    EXPECT_TRUE(journals[0] == journals[1]) << "the journals differ";
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Ends the process with 0 when sums that cannot be had under an
// address-space limit note nothing.
[[noreturn]] void NoteUnderALimit() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  const auto limit = static_cast<rlim_t>(pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + (64u << 20));
  struct rlimit rl {};
  rl.rlim_cur = limit;
  rl.rlim_max = limit;
  if (setrlimit(RLIMIT_AS, &rl) != 0) std::exit(2);
  // 400 MB of sums for 100 million sectors cannot be had under the limit.
  host::FatSums sums(0, 100'000'000);
  sums.Note(7, 0x1234);
  uint32_t sum = 0;
  std::exit(sums.unavailable() && !sums.Find(7, sum) ? 0 : 1);
}
#endif

// A note lands only on the FAT's own sectors and is found until cleared.
// When the sums' memory cannot be had nothing is noted and no note is
// found, so the commit reads the FAT as it would without them; the child
// process that shows it runs under an address-space limit, which the
// sanitizers' shadow memory cannot live with, so it runs in the plain build
// alone.
TEST(FatSums, MemoryThatCannotBeHadNotesNothing) {
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_EXIT(NoteUnderALimit(), ::testing::ExitedWithCode(0), "");
#endif
  host::FatSums small(10, 20);
  small.Note(9, 1);
  small.Note(12, 0xABCD);
  small.Note(20, 2);
  uint32_t sum = 0;
  EXPECT_FALSE(small.Find(9, sum));
  EXPECT_FALSE(small.Find(20, sum));
  EXPECT_FALSE(small.Find(13, sum));
  ASSERT_TRUE(small.Find(12, sum));
  EXPECT_EQ(sum, 0xABCDu);
  small.Clear();
  EXPECT_FALSE(small.Find(12, sum));
}

}  // namespace
}  // namespace nk::test
