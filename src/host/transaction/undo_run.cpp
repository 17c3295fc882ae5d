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

constexpr int kUndone = 0;
constexpr int kChanged = 1;
constexpr int kCannot = 99;

constexpr int kGoOn = -1;  // what a step answers that ends nothing

// What the steps of an undo share: the request, the image and the journal
// as they are opened.
struct UndoRun {
  UndoRun(const UndoRequest& r, std::string& p) : request(r), problem(p), image(r.image), file(r.journal) {}

  const UndoRequest& request;
  std::string& problem;
  std::string image;  // the image's path
  std::string file;   // the journal's path
  UniqueFd imageFd;
  struct stat st {};
  UniqueFd journalFd;
  struct stat journalSt {};
  Journal journal;
  JournalTarget target;
  bool hot = false;  // the journal lies where a commit of the image puts its own: a commit cut short
};

// The image, an image file or a block device.
int OpenImage(UndoRun& run) {
  run.imageFd.Reset(open(run.image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!run.imageFd.valid() || fstat(run.imageFd.get(), &run.st) != 0) {
    run.problem = run.image + ": " + ErrorText(errno);
    return kCannot;
  }
  if (!S_ISREG(run.st.st_mode) && !S_ISBLK(run.st.st_mode)) {
    run.problem = run.image + ": not an image file or a block device";
    return kCannot;
  }
  fcntl(run.imageFd.get(), F_SETFL, fcntl(run.imageFd.get(), F_GETFL) & ~O_NONBLOCK);
  return kGoOn;
}

// The journal named, read whole: a journal that --undo-file kept, or one
// that a commit cut short left (perhaps beside a copy of the image).
int ReadNamedJournal(UndoRun& run) {
  run.journalFd.Reset(open(run.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!run.journalFd.valid() || fstat(run.journalFd.get(), &run.journalSt) != 0) {
    run.problem = run.file + ": " + ErrorText(errno);
    return kCannot;
  }
  const JournalRead read = ReadJournalFrom(run.journalFd.get(), run.journal);
  if (read.state == JournalState::Newer) {
    run.problem = run.file + ": a journal of a later namekeep (format " + std::to_string(read.version) +
                  "); undo it with that namekeep";
    return kCannot;
  }
  if (read.state == JournalState::Unreadable) {
    run.problem = run.file + ": " + ErrorText(read.error);
    return kCannot;
  }
  if (read.state != JournalState::Complete) {
    run.problem = run.file + ": not a complete journal kept by --undo-file";
    return kCannot;
  }
  const struct stat& st = run.st;
  run.target = JournalTarget{run.image, S_ISBLK(st.st_mode), run.journal.identity.serial,
                             S_ISBLK(st.st_mode) ? run.journal.identity.imageBytes : static_cast<uint64_t>(st.st_size),
                             ImageIdentity{}};
  if (!IdentifyImage(run.imageFd.get(), run.target.identity)) {
    run.problem = run.image + ": " + ErrorText(errno);
    return kCannot;
  }
  run.hot = IsOwnJournalPlace(run.target, run.file);
  return kGoOn;
}

// A commit cut short (a restore's or an undo's) is rolled back first, as
// any run that mounts the image would; the journal named is left to this
// run.
int RollBackCutShortCommit(UndoRun& run) {
  std::string found;
  std::string why;
  const Recovery recovery = RecoverHotJournal(run.imageFd.get(), run.target, true, found, why, &run.journalSt);
  if (recovery == Recovery::Kept || recovery == Recovery::Failed || recovery == Recovery::Refused) {
    run.problem = run.image + ": " + why;
    return kCannot;
  }
  return kGoOn;
}

// The lock keeps a run of the program, or another undo, away meanwhile.
int LockImage(UndoRun& run) {
  if (flock(run.imageFd.get(), LOCK_EX | LOCK_NB) == 0) return kGoOn;
  const ImageHolder holder = FlockHolder(run.st);
  run.problem = run.image + ": it is locked by " +
                (holder.pid == 0 ? std::string("another process")
                                 : holder.name + ", pid " + std::to_string(holder.pid));
  return kCannot;
}

// The journal must fit the volume it names on this image.
int CheckJournalFits(UndoRun& run) {
  uint64_t strange = 0;
  if (!JournalFitsVolume(run.imageFd.get(), run.journal, run.target.imageBytes, strange)) {
    run.problem = run.file + ": does not fit the volume of " + run.image + " (at byte " + std::to_string(strange) +
                  "); nothing was written";
    return kCannot;
  }
  return kGoOn;
}

// The image must hold what the restore left: sectors that already hold
// their old bytes are those an undo cut short put back; every other one
// must hold its new bytes. kUndone when every sector is back already.
int CheckImageUnchanged(UndoRun& run) {
  const Journal& journal = run.journal;
  if (S_ISREG(run.st.st_mode) && static_cast<uint64_t>(run.st.st_size) != journal.identity.imageBytes) {
    run.problem = "not undone: " + run.image + " has changed size since the restore that " + run.file +
                  " belongs to; nothing was written";
    return kChanged;
  }
  SectorsFound found;
  uint64_t strange = 0;
  if (!FindSectors(run.imageFd.get(), run.journalFd.get(), journal, found)) {
    run.problem = run.image + ": the sectors that " + run.file + " names cannot be read";
    return kCannot;
  }
  if (!found.allOldOrNew) strange = found.firstStrange;
  // A journal of a commit cut short finds each sector old or new, its FAT
  // perhaps torn between them: its old bytes go back as a roll-back would.
  if (!found.allOldOrNew || (!run.hot && !FatSectorsHold(run.imageFd.get(), run.journalFd.get(), journal, strange))) {
    run.problem = "not undone: " + run.image + " has changed since the restore that " + run.file +
                  " belongs to (at byte " + std::to_string(strange) + "); nothing was written";
    return kChanged;
  }
  return found.anyNew || run.hot ? kGoOn : kUndone;
}

// The undo is a commit of its own: the old sectors go to a volume's cache
// and reach the image through a journal, so that an undo cut short leaves
// the image as the restore left it, for the next run to roll back to.
int CommitOldSectors(UndoRun& run) {
  const Journal& journal = run.journal;
  const std::string& image = run.image;
  std::vector<uint8_t> boot(512);
  bool ended = false;
  if (!ReadAll(run.imageFd.get(), journal.identity.volumeStart, boot.data(), boot.size(), ended)) {
    run.problem = image + ": its boot sector cannot be read";
    return kCannot;
  }
  const VolumeProbe probe = ProbeBootSector(boot.data(), boot.size());
  // The journal was written by a run on the volume: a FAT32 one is taken
  // back as well (only the Linux subcommands restore FAT32 volumes).
  if (!IsMountable(probe, true) || probe.layout.bytesPerSector != journal.identity.sectorBytes) {
    run.problem = image + ": no longer holds the FAT12 or FAT16 volume that " + run.file + " belongs to";
    return kChanged;
  }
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
        !io.WriteSectors(static_cast<uint32_t>(at / sectorBytes), 1, old.data(), error)) {
      run.problem = image + ": the sectors of " + run.file + " do not fit its volume";
      return kCannot;
    }
  }
  CommitPlan plan;
  plan.target = run.target;
  plan.keepJournalAs = run.request.keepJournalAs;
  const CommitOutcome outcome = io.Commit(plan);
  if (!outcome.ok) {
    const std::string prefix = "namekeep: ";
    run.problem = outcome.line.rfind(prefix, 0) == 0 ? outcome.line.substr(prefix.size()) : outcome.line;
    return kCannot;
  }
  return kUndone;
}

// A journal in the image's own place is a commit's that was cut short: its
// old bytes go straight back, as the roll-back at mount does (doing so
// again after a cut is harmless), and the journal goes.
int RollBackInPlace(UndoRun& run) {
  std::string why;
  const UniqueFd out = ReopenForWriting(run.imageFd.get(), run.image, why);
  if (!out.valid()) {
    run.problem = run.image + ": " + why + "; nothing was written";
    return kCannot;
  }
  if (!PutOldBytesBack(out.get(), run.journalFd.get(), run.journal)) {
    run.problem = run.image + ": putting back its old sectors failed (" + ErrorText(errno) + "); " + run.file +
                  " is kept to do it again";
    return kCannot;
  }
  if (unlink(run.file.c_str()) != 0 || !SyncFolderOf(run.file)) {
    run.problem = run.file + ": the image is back as it was, but the journal cannot be removed (" +
                  ErrorText(errno) + ")";
    return kCannot;
  }
  return kUndone;
}

}  // namespace

int RunUndo(const UndoRequest& request, std::string& problem) {
  problem.clear();
  UndoRun run(request, problem);
  for (int (*step)(UndoRun&) : {OpenImage, ReadNamedJournal, RollBackCutShortCommit, LockImage, CheckJournalFits,
                                CheckImageUnchanged}) {
    const int code = step(run);
    if (code != kGoOn) return code;
  }
  return run.hot ? RollBackInPlace(run) : CommitOldSectors(run);
}

}  // namespace nk::host
