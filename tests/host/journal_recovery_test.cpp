// SPDX-License-Identifier: GPL-3.0-or-later
// The roll-back at mount and the undo, on a real floppy image and the
// journal a real commit wrote: what each finds (a hot journal, one that may
// not be trusted, one the image moved past, an incomplete one, something
// else at the journal's place), what it does to the image and the journal,
// why it stops, and what it tells the report meanwhile.
#include "host/transaction/journal_recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "host/geometry/volume_probe.h"
#include "host/posix/posix_io.h"
#include "host/transaction/image_commit.h"
#include "host/transaction/image_identity.h"
#include "host/transaction/pager.h"
#include "host/transaction/undo_run.h"
#include "recorded_report.h"
#include "support/fat_layout.h"
#include "support/le.h"

namespace nk::test {
namespace {

using host::HostErrorKind;
using host::Recovery;

constexpr uint32_t kFirstSector = 40;  // in the floppy's data area
constexpr uint32_t kSectors = 3;

class JournalRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.File("floppy.img");
    kept_ = dir_.File("kept.jnl");
    ASSERT_TRUE(MakeFloppy(image_));
    before_ = ReadHostFile(image_);
  }

  // The image's identity as a run that opened it through `fd` finds it.
  host::JournalTarget TargetOf(int fd) {
    host::JournalTarget target;
    target.imagePath = image_;
    target.imageBytes = before_.size();
    const auto* boot = reinterpret_cast<const uint8_t*>(before_.data());
    if (boot[boot::kExtendedSignature] == boot::kExtendedSignatureMark) target.serial = loadLe32(boot + boot::kVolumeSerial);
    EXPECT_TRUE(host::IdentifyImage(fd, target.identity));
    return target;
  }

  // A restore's commit of three sectors of 5Ah, its journal kept as kept_.
  void Commit() {
    const int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const host::VolumeProbe probe =
        host::ProbeBootSector(reinterpret_cast<const uint8_t*>(before_.data()), 512);
    host::Pager io(host::RawImage(fd, 0, before_.size(), before_.size(), probe.layout, false, image_));
    ASSERT_TRUE(io.BeginExclusive());
    std::vector<uint8_t> fresh(512 * kSectors, 0x5A);
    uint16_t error = 0;
    ASSERT_TRUE(io.WriteSectors(kFirstSector, kSectors, fresh.data(), error));
    host::CommitPlan plan;
    plan.target = TargetOf(fd);
    plan.keepJournalAs = kept_;
    const host::CommitOutcome outcome = io.Commit(plan);
    ASSERT_TRUE(outcome.ok) << host::HostErrorText(outcome.error);
    after_ = ReadHostFile(image_);
    ASSERT_NE(after_, before_);
  }

  // The kept journal where a commit of the image puts its own: what a
  // commit cut short after the image was written leaves.
  void LeaveHotJournal() {
    std::filesystem::copy_file(kept_, hot(), std::filesystem::copy_options::overwrite_existing);
    ::chmod(hot().c_str(), 0600);
  }

  Recovery Recover(bool mayWrite, host::HostError& error) {
    const host::UniqueFd fd(::open(image_.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    return host::RecoverHotJournal(fd.get(), TargetOf(fd.get()), mayWrite, report_, error);
  }

  std::string hot() const { return image_ + "-journal"; }

  TempDir dir_;
  std::string image_;
  std::string kept_;
  std::string before_;
  std::string after_;
  RecordedReport report_;
};

TEST_F(JournalRecovery, AHotJournalPutsTheImageBackAndSaysSo) {
  Commit();
  LeaveHotJournal();
  host::HostError error;
  EXPECT_EQ(Recover(true, error), Recovery::RolledBack);
  EXPECT_FALSE(error);
  EXPECT_TRUE(ReadHostFile(image_) == before_);
  EXPECT_FALSE(std::filesystem::exists(hot()));
  ASSERT_EQ(report_.lines.size(), 1u);
  EXPECT_EQ(report_.lines[0], "rolled back an unfinished restore of " + image_);
  // Once is all: the next mount finds nothing.
  EXPECT_EQ(Recover(true, error), Recovery::None);
  EXPECT_EQ(report_.lines.size(), 1u);
}

// Each case leaves the image as the commit left it and the journal where it
// lies, and ends the look with the outcome and the reason.
TEST_F(JournalRecovery, AJournalThatCannotBeAppliedIsKeptWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(const std::string& image, const std::string& journal)> change;
    bool mayWrite;
    Recovery outcome;
    HostErrorKind kind;
    uint64_t number;  // the figure the reason gives
  };
  const std::vector<Case> cases = {
      {"a run that may not write", [](const std::string&, const std::string&) {}, false, Recovery::Refused,
       HostErrorKind::RollBackNeedsWriter, 0},
      {"others may write the journal",
       [](const std::string&, const std::string& journal) { ::chmod(journal.c_str(), 0666); }, true, Recovery::Failed,
       HostErrorKind::JournalWritableByOthers, 0},
      {"another user owns the journal",
       [](const std::string&, const std::string& journal) { ASSERT_EQ(::chown(journal.c_str(), 4321, 4321), 0); },
       true, Recovery::Failed, HostErrorKind::JournalOwnedByOther, 4321},
      {"the image changed in a sector the journal names",
       [](const std::string& image, const std::string&) {
         const host::UniqueFd fd(::open(image.c_str(), O_WRONLY | O_CLOEXEC));
         const uint8_t other = 0x77;
         ASSERT_TRUE(host::WriteAll(fd.get(), uint64_t{kFirstSector + 1} * 512 + 10, &other, 1));
       },
       true, Recovery::Kept, HostErrorKind::JournalInTheWay, uint64_t{kFirstSector + 1} * 512},
      {"the image changed its size",
       [](const std::string& image, const std::string&) {
         ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(std::filesystem::file_size(image) + 512)), 0);
       },
       true, Recovery::Kept, HostErrorKind::JournalInTheWaySize, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHostFile(image_, before_);
    std::filesystem::remove(kept_);
    Commit();
    LeaveHotJournal();
    c.change(image_, hot());
    const std::string image = ReadHostFile(image_);
    const std::string journal = ReadHostFile(hot());
    host::HostError error;
    EXPECT_EQ(Recover(c.mayWrite, error), c.outcome);
    EXPECT_EQ(error.kind, c.kind) << host::HostErrorText(error);
    EXPECT_EQ(error.path, hot());
    EXPECT_EQ(error.image, image_);
    EXPECT_EQ(error.number, c.number);
    EXPECT_TRUE(ReadHostFile(image_) == image);
    EXPECT_TRUE(ReadHostFile(hot()) == journal);
    EXPECT_TRUE(report_.lines.empty()) << report_.lines.front();
    std::filesystem::remove(hot());
  }
}

// What lies at the journal's place and is no journal: an incomplete one
// tells nothing and goes; anything but a file stops the run, whatever it is.
TEST_F(JournalRecovery, TheJournalsPlaceHoldsNoJournal) {
  Commit();
  LeaveHotJournal();
  ASSERT_EQ(::truncate(hot().c_str(), 200), 0);
  host::HostError error;
  EXPECT_EQ(Recover(true, error), Recovery::None);
  EXPECT_FALSE(std::filesystem::exists(hot()));
  EXPECT_TRUE(ReadHostFile(image_) == after_);

  ASSERT_EQ(::mkfifo(hot().c_str(), 0600), 0);
  EXPECT_EQ(Recover(true, error), Recovery::Refused);
  EXPECT_EQ(error.kind, HostErrorKind::JournalPlaceTaken);
  EXPECT_TRUE(S_ISFIFO(static_cast<mode_t>(error.number)));
  EXPECT_TRUE(std::filesystem::is_fifo(hot()));
  EXPECT_TRUE(report_.lines.empty());
}

TEST_F(JournalRecovery, AnUndoPutsTheOldSectorsBackOnceAndRefusesAnImageThatMovedOn) {
  Commit();
  host::HostError failure = host::RunUndo(host::UndoRequest{image_, kept_, std::nullopt}, report_);
  EXPECT_FALSE(failure) << host::HostErrorText(failure);
  EXPECT_TRUE(ReadHostFile(image_) == before_);
  EXPECT_FALSE(std::filesystem::exists(hot()));
  // Again: every sector holds its old bytes already; nothing is written.
  failure = host::RunUndo(host::UndoRequest{image_, kept_, std::nullopt}, report_);
  EXPECT_FALSE(failure) << host::HostErrorText(failure);
  EXPECT_TRUE(ReadHostFile(image_) == before_);

  // The image written since the restore: neither old nor new bytes there.
  WriteHostFile(image_, after_);
  const host::UniqueFd fd(::open(image_.c_str(), O_WRONLY | O_CLOEXEC));
  const uint8_t other = 0x77;
  ASSERT_TRUE(host::WriteAll(fd.get(), uint64_t{kFirstSector} * 512, &other, 1));
  const std::string changed = ReadHostFile(image_);
  failure = host::RunUndo(host::UndoRequest{image_, kept_, std::nullopt}, report_);
  EXPECT_EQ(failure.kind, HostErrorKind::UndoImageChanged);
  EXPECT_EQ(failure.number, uint64_t{kFirstSector} * 512);
  EXPECT_TRUE(host::ImageChangedSinceRestore(failure));
  EXPECT_TRUE(ReadHostFile(image_) == changed);
  EXPECT_TRUE(report_.lines.empty());
}

// A cut-short commit's journal at the image's place is rolled back before
// the undo looks at the image, and the report hears of it; the kept
// journal then finds every sector back already.
TEST_F(JournalRecovery, AnUndoRollsBackACutShortCommitFirst) {
  Commit();
  LeaveHotJournal();
  const host::HostError failure = host::RunUndo(host::UndoRequest{image_, kept_, std::nullopt}, report_);
  EXPECT_FALSE(failure) << host::HostErrorText(failure);
  EXPECT_TRUE(ReadHostFile(image_) == before_);
  EXPECT_FALSE(std::filesystem::exists(hot()));
  ASSERT_EQ(report_.told.size(), 1u);
  EXPECT_EQ(report_.told[0].kind, HostErrorKind::RolledBack);
}

// The undo named the journal at the image's own place: its old bytes go
// straight back and the journal goes; a journal cut short is refused.
TEST_F(JournalRecovery, AnUndoOfTheJournalAtTheImagesPlaceRollsItBack) {
  Commit();
  LeaveHotJournal();
  host::HostError failure = host::RunUndo(host::UndoRequest{image_, hot(), std::nullopt}, report_);
  EXPECT_FALSE(failure) << host::HostErrorText(failure);
  EXPECT_TRUE(ReadHostFile(image_) == before_);
  EXPECT_FALSE(std::filesystem::exists(hot()));

  WriteHostFile(kept_, ReadHostFile(kept_).substr(0, 150));
  failure = host::RunUndo(host::UndoRequest{image_, kept_, std::nullopt}, report_);
  EXPECT_EQ(failure.kind, HostErrorKind::UndoJournalIncomplete);
  EXPECT_FALSE(host::ImageChangedSinceRestore(failure));
  EXPECT_EQ(failure.path, kept_);
  EXPECT_TRUE(report_.lines.empty());
}

}  // namespace
}  // namespace nk::test
