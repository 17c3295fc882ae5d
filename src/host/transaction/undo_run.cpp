// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/undo_run.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/transaction/image_commit.h"
#include "host/transaction/image_identity.h"
#include "host/transaction/image_reopen.h"
#include "host/transaction/journal_apply.h"
#include "host/transaction/journal_recovery.h"
#include "host/transaction/pager.h"
#include "host/transaction/rollback_journal.h"
#include "host/geometry/volume_probe.h"
#include "host/guard/writer_scan.h"

namespace nk::host {
namespace {

// What the steps of an undo share: the request, the image and the journal
// as they are opened, and why the undo ends, when it ends early.
struct UndoRun {
  UndoRun(const UndoRequest& r, HostReport& out) : request(r), report(out), image(r.image), file(r.journal) {}

  const UndoRequest& request;
  HostReport& report;
  std::string image;  // the image's path
  std::string file;   // the journal's path
  UniqueFd imageFd;
  struct stat st {};
  UniqueFd journalFd;
  struct stat journalSt {};
  Journal journal;
  JournalTarget target;
  bool hot = false;   // the journal lies where a commit of the image puts its own: a commit cut short
  bool done = false;  // every sector holds its old bytes already
  HostError error;

  // Ends the undo for `kind`; false, as a step that ends it answers.
  bool Fail(HostErrorKind kind, int errnum = 0, uint64_t number = 0) {
    error.kind = kind;
    error.error = errnum;
    error.image = image;
    error.path = file;
    error.number = number;
    return false;
  }
  // Ends the undo for `kind` about the file `path` (the image or the journal).
  bool Unopenable(const std::string& path, int errnum) {
    Fail(HostErrorKind::Unopenable, errnum);
    error.path = path;
    return false;
  }
};

// The image, an image file or a block device.
bool OpenImage(UndoRun& run) {
  run.imageFd.Reset(open(run.image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!run.imageFd.valid() || fstat(run.imageFd.get(), &run.st) != 0) return run.Unopenable(run.image, errno);
  if (!S_ISREG(run.st.st_mode) && !S_ISBLK(run.st.st_mode)) {
    run.Fail(HostErrorKind::NotImageOrDevice);
    run.error.path = run.image;
    return false;
  }
  fcntl(run.imageFd.get(), F_SETFL, fcntl(run.imageFd.get(), F_GETFL) & ~O_NONBLOCK);
  return true;
}

// The journal named, read whole: a journal that --undo-file kept, or one
// that a commit cut short left (perhaps beside a copy of the image).
bool ReadNamedJournal(UndoRun& run) {
  run.journalFd.Reset(open(run.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!run.journalFd.valid() || fstat(run.journalFd.get(), &run.journalSt) != 0)
    return run.Unopenable(run.file, errno);
  const JournalRead read = ReadJournalFrom(run.journalFd.get(), run.journal);
  if (read.state == JournalState::Newer) return run.Fail(HostErrorKind::UndoJournalNewer, 0, read.version);
  if (read.state == JournalState::Unreadable) return run.Unopenable(run.file, read.error);
  if (read.state != JournalState::Complete) return run.Fail(HostErrorKind::UndoJournalIncomplete);
  const struct stat& st = run.st;
  run.target = JournalTarget{run.image, S_ISBLK(st.st_mode), run.journal.identity.serial,
                             S_ISBLK(st.st_mode) ? run.journal.identity.imageBytes : static_cast<uint64_t>(st.st_size),
                             ImageIdentity{}};
  if (!IdentifyImage(run.imageFd.get(), run.target.identity)) return run.Unopenable(run.image, errno);
  run.hot = IsOwnJournalPlace(run.target, run.file);
  return true;
}

// A commit cut short (a restore's or an undo's) is rolled back first, as
// any run that mounts the image would; the journal named is left to this
// run.
bool RollBackCutShortCommit(UndoRun& run) {
  HostError why;
  const Recovery recovery = RecoverHotJournal(run.imageFd.get(), run.target, true, run.report, why, &run.journalSt);
  if (recovery == Recovery::Kept || recovery == Recovery::Failed || recovery == Recovery::Refused) {
    run.error = std::move(why);
    return false;
  }
  return true;
}

// The lock keeps a run of the program, or another undo, away meanwhile.
bool LockImage(UndoRun& run) {
  if (flock(run.imageFd.get(), LOCK_EX | LOCK_NB) == 0) return true;
  const ImageHolder holder = FlockHolder(run.st);
  run.Fail(HostErrorKind::ImageLocked, 0, static_cast<uint64_t>(holder.pid));
  run.error.detail = holder.name;
  return false;
}

// The journal must fit the volume it names on this image.
bool CheckJournalFits(UndoRun& run) {
  uint64_t strange = 0;
  if (!JournalFitsVolume(run.imageFd.get(), run.journal, run.target.imageBytes, strange))
    return run.Fail(HostErrorKind::UndoJournalMisfit, 0, strange);
  return true;
}

// The image must hold what the restore left: sectors that already hold
// their old bytes are those an undo cut short put back; every other one
// must hold its new bytes. Done when every sector is back already.
bool CheckImageUnchanged(UndoRun& run) {
  const Journal& journal = run.journal;
  if (S_ISREG(run.st.st_mode) && static_cast<uint64_t>(run.st.st_size) != journal.identity.imageBytes)
    return run.Fail(HostErrorKind::UndoImageResized);
  SectorsFound found;
  uint64_t strange = 0;
  if (!FindSectors(run.imageFd.get(), run.journalFd.get(), journal, found))
    return run.Fail(HostErrorKind::UndoSectorsUnreadable);
  if (!found.allOldOrNew) strange = found.firstStrange;
  // A journal of a commit cut short finds each sector old or new, its FAT
  // perhaps torn between them: its old bytes go back as a roll-back would.
  if (!found.allOldOrNew || (!run.hot && !FatSectorsHold(run.imageFd.get(), run.journalFd.get(), journal, strange)))
    return run.Fail(HostErrorKind::UndoImageChanged, 0, strange);
  run.done = !found.anyNew && !run.hot;
  return !run.done;
}

// The undo is a commit of its own: the old sectors go to a volume's cache
// and reach the image through a journal, so that an undo cut short leaves
// the image as the restore left it, for the next run to roll back to.
bool CommitOldSectors(UndoRun& run) {
  const Journal& journal = run.journal;
  const std::string& image = run.image;
  std::vector<uint8_t> boot(512);
  bool ended = false;
  if (!ReadAll(run.imageFd.get(), journal.identity.volumeStart, boot.data(), boot.size(), ended))
    return run.Fail(HostErrorKind::UndoBootUnreadable);
  const VolumeProbe probe = ProbeBootSector(boot.data(), boot.size());
  // The journal was written by a run on the volume: a FAT32 one is taken
  // back as well (only the Linux subcommands restore FAT32 volumes).
  if (!IsMountable(probe, true) || probe.layout.bytesPerSector != journal.identity.sectorBytes)
    return run.Fail(HostErrorKind::UndoVolumeGone);
  const bool regular = S_ISREG(run.st.st_mode);
  const uint64_t imageBytes = regular ? static_cast<uint64_t>(run.st.st_size) : journal.identity.imageBytes;
  // A second descriptor of the same open file: the lock stays with both.
  Pager io(RawImage(dup(run.imageFd.get()), journal.identity.volumeStart, imageBytes - journal.identity.volumeStart,
                    imageBytes, probe.layout, false, image));
  // The undo holds the image's flock itself (LockImage).
  io.BeginExclusive();
  const uint32_t sectorBytes = journal.identity.sectorBytes;
  std::vector<uint8_t> old(sectorBytes);
  for (const JournalSector& sector : journal.sectors) {
    uint16_t error = 0;
    const uint64_t at = sector.offset - journal.identity.volumeStart;
    if (sector.offset < journal.identity.volumeStart || at % sectorBytes != 0 ||
        !ReadOldBytes(run.journalFd.get(), sector, sectorBytes, old.data()) ||
        !io.WriteSectors(static_cast<uint32_t>(at / sectorBytes), 1, old.data(), error))
      return run.Fail(HostErrorKind::UndoSectorsMisfit);
  }
  CommitPlan plan;
  plan.target = run.target;
  plan.keepJournalAs = run.request.keepJournalAs;
  const CommitOutcome outcome = io.Commit(plan);
  if (!outcome.ok) {
    run.error = outcome.error;
    return false;
  }
  return true;
}

// A journal in the image's own place is a commit's that was cut short: its
// old bytes go straight back, as the roll-back at mount does (doing so
// again after a cut is harmless), and the journal goes.
bool RollBackInPlace(UndoRun& run) {
  HostError why;
  const UniqueFd out = ReopenForWriting(run.imageFd.get(), run.image, why);
  if (!out.valid()) {
    run.Fail(HostErrorKind::UndoNotReopened, why.error);
    run.error.cause = why.kind;
    return false;
  }
  if (!PutOldBytesBack(out.get(), run.journalFd.get(), run.journal))
    return run.Fail(HostErrorKind::UndoPutBackFailed, errno);
  if (unlink(run.file.c_str()) != 0 || !SyncFolderOf(run.file))
    return run.Fail(HostErrorKind::UndoJournalNotRemoved, errno);
  return true;
}

}  // namespace

HostError RunUndo(const UndoRequest& request, HostReport& report) {
  UndoRun run(request, report);
  for (bool (*step)(UndoRun&) : {OpenImage, ReadNamedJournal, RollBackCutShortCommit, LockImage, CheckJournalFits,
                                 CheckImageUnchanged}) {
    if (!step(run)) return run.error;
  }
  if (run.hot ? RollBackInPlace(run) : CommitOldSectors(run)) return HostError{};
  return run.error;
}

bool ImageChangedSinceRestore(const HostError& error) {
  switch (error.kind) {
    case HostErrorKind::UndoImageResized:
    case HostErrorKind::UndoImageChanged:
    case HostErrorKind::UndoVolumeGone:
      return true;
    default:
      return false;
  }
}

}  // namespace nk::host
