// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/undo_run.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/transaction/image_commit.h"
#include "host/transaction/image_io.h"
#include "host/transaction/journal_apply.h"
#include "host/transaction/journal_recovery.h"
#include "host/transaction/rollback_journal.h"
#include "host/geometry/volume_probe.h"
#include "host/guard/writer_scan.h"

namespace nk::host {
namespace {

constexpr int kUndone = 0;
constexpr int kChanged = 1;
constexpr int kCannot = 99;

constexpr int kGoOn = -1;  // what a step answers that ends nothing

struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// What the steps of an undo share: the request, the image and the journal
// as they are opened.
struct UndoRun {
  UndoRun(const UndoRequest& r, std::string& p) : request(r), problem(p), image(r.image), file(r.journal) {}

  const UndoRequest& request;
  std::string& problem;
  std::string image;  // the image's path
  std::string file;   // the journal's path
  Fd imageFd;
  struct stat st {};
  Fd journalFd;
  Journal journal;
};

// The image, an image file or a block device.
int OpenImage(UndoRun& run) {
  run.imageFd.fd = open(run.image.c_str(), O_RDONLY | O_CLOEXEC);
  if (run.imageFd.fd < 0 || fstat(run.imageFd.fd, &run.st) != 0) {
    run.problem = run.image + ": " + ErrorText(errno);
    return kCannot;
  }
  if (!S_ISREG(run.st.st_mode) && !S_ISBLK(run.st.st_mode)) {
    run.problem = run.image + ": not an image file or a block device";
    return kCannot;
  }
  return kGoOn;
}

// A commit cut short (a restore's or an undo's) is rolled back first, as
// any run that mounts the image would.
int RollBackCutShortCommit(UndoRun& run) {
  const struct stat& st = run.st;
  Journal journal;
  JournalTarget target{run.image, S_ISBLK(st.st_mode), 0, static_cast<uint64_t>(st.st_size)};
  if (S_ISBLK(st.st_mode) && ReadJournal(run.file, journal) == JournalState::Complete) {
    target.serial = journal.identity.serial;
    target.imageBytes = journal.identity.imageBytes;
  }
  std::string found;
  std::string why;
  const Recovery recovery = RecoverHotJournal(run.imageFd.fd, target, true, found, why);
  if (recovery == Recovery::Kept || recovery == Recovery::Failed) {
    run.problem = run.image + ": " + why;
    return kCannot;
  }
  return kGoOn;
}

// The lock keeps a run of the program, or another undo, away meanwhile.
int LockImage(UndoRun& run) {
  if (flock(run.imageFd.fd, LOCK_EX | LOCK_NB) == 0) return kGoOn;
  const ImageHolder holder = FlockHolder(run.st);
  run.problem = run.image + ": it is locked by " +
                (holder.pid == 0 ? std::string("another process")
                                 : holder.name + ", pid " + std::to_string(holder.pid));
  return kCannot;
}

// The journal that --undo-file kept, read whole.
int ReadKeptJournal(UndoRun& run) {
  run.journalFd.fd = open(run.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (run.journalFd.fd < 0) {
    run.problem = run.file + ": " + ErrorText(errno);
    return kCannot;
  }
  if (ReadJournalFrom(run.journalFd.fd, run.journal) != JournalState::Complete) {
    run.problem = run.file + ": not a complete journal kept by --undo-file";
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
  if (!FindSectors(run.imageFd.fd, run.journalFd.fd, journal, found)) {
    run.problem = run.image + ": the sectors that " + run.file + " names cannot be read";
    return kCannot;
  }
  if (!found.allOldOrNew) strange = found.firstStrange;
  if (!found.allOldOrNew || !FatSectorsHold(run.imageFd.fd, run.journalFd.fd, journal, strange)) {
    run.problem = "not undone: " + run.image + " has changed since the restore that " + run.file +
                  " belongs to (at byte " + std::to_string(strange) + "); nothing was written";
    return kChanged;
  }
  return found.anyNew ? kGoOn : kUndone;
}

// The undo is a commit of its own: the old sectors go to a volume's cache
// and reach the image through a journal, so that an undo cut short leaves
// the image as the restore left it, for the next run to roll back to.
int CommitOldSectors(UndoRun& run) {
  const Journal& journal = run.journal;
  const std::string& image = run.image;
  std::vector<uint8_t> boot(512);
  bool ended = false;
  if (!ReadAll(run.imageFd.fd, journal.identity.volumeStart, boot.data(), boot.size(), ended)) {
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
  ImageIo io(dup(run.imageFd.fd), journal.identity.volumeStart, imageBytes - journal.identity.volumeStart,
             imageBytes, probe.layout, false, image);
  const uint32_t sectorBytes = journal.identity.sectorBytes;
  std::vector<uint8_t> old(sectorBytes);
  for (const JournalSector& sector : journal.sectors) {
    uint16_t error = 0;
    const uint64_t at = sector.offset - journal.identity.volumeStart;
    if (sector.offset < journal.identity.volumeStart || at % sectorBytes != 0 ||
        !ReadOldBytes(run.journalFd.fd, sector, sectorBytes, old.data()) ||
        !io.WriteSectors(static_cast<uint32_t>(at / sectorBytes), 1, old.data(), error)) {
      run.problem = image + ": the sectors of " + run.file + " do not fit its volume";
      return kCannot;
    }
  }
  CommitPlan plan;
  plan.target = JournalTarget{image, S_ISBLK(run.st.st_mode), journal.identity.serial, imageBytes};
  plan.keepJournalAs = run.request.keepJournalAs;
  const CommitOutcome outcome = CommitWrites(io, plan);
  if (!outcome.ok) {
    const std::string prefix = "namekeep: ";
    run.problem = outcome.line.rfind(prefix, 0) == 0 ? outcome.line.substr(prefix.size()) : outcome.line;
    return kCannot;
  }
  return kUndone;
}

}  // namespace

int RunUndo(const UndoRequest& request, std::string& problem) {
  problem.clear();
  UndoRun run(request, problem);
  for (int (*step)(UndoRun&) : {OpenImage, RollBackCutShortCommit, LockImage, ReadKeptJournal,
                                CheckImageUnchanged}) {
    const int code = step(run);
    if (code != kGoOn) return code;
  }
  return CommitOldSectors(run);
}

}  // namespace nk::host
