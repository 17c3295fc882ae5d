#include "host/undo_run.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/image_commit.h"
#include "host/image_io.h"
#include "host/journal_apply.h"
#include "host/journal_recovery.h"
#include "host/rollback_journal.h"
#include "host/volume_probe.h"
#include "host/writer_scan.h"

namespace nk::host {
namespace {

constexpr int kUndone = 0;
constexpr int kChanged = 1;
constexpr int kCannot = 99;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int RunUndo(const HostOptions& options, std::string& problem) {
  problem.clear();
  if (!options.undoJournal) {
    problem = "--undo needs the file that --undo-file kept";
    return kCannot;
  }
  const std::string& file = *options.undoJournal;
  if (!options.dosArguments.empty()) {
    problem = "--undo is a run of its own and takes no DOS command line";
    return kCannot;
  }
  if (options.drives.size() != 1) {
    problem = "--undo needs exactly one image (-i IMAGE or --drive X=IMAGE)";
    return kCannot;
  }
  const std::string& image = options.drives.front().path;
  if (options.drives.front().readOnly || options.dryRun) {
    problem = "--undo writes to " + image + ": it cannot be read-only or a dry run";
    return kCannot;
  }
  Fd imageFd;
  imageFd.fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (imageFd.fd < 0 || fstat(imageFd.fd, &st) != 0) {
    problem = image + ": " + ErrorText(errno);
    return kCannot;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    problem = image + ": not an image file or a block device";
    return kCannot;
  }
  // A commit cut short (a restore's or an undo's) is rolled back first, as
  // any run that mounts the image would.
  {
    Journal journal;
    JournalTarget target{image, S_ISBLK(st.st_mode), 0, static_cast<uint64_t>(st.st_size)};
    if (S_ISBLK(st.st_mode) && ReadJournal(file, journal) == JournalState::Complete) {
      target.serial = journal.identity.serial;
      target.imageBytes = journal.identity.imageBytes;
    }
    std::string found;
    std::string why;
    const Recovery recovery = RecoverHotJournal(imageFd.fd, target, true, found, why);
    if (recovery == Recovery::Kept || recovery == Recovery::Failed) {
      problem = image + ": " + why;
      return kCannot;
    }
  }
  // The lock keeps a run of the program, or another undo, away meanwhile.
  if (flock(imageFd.fd, LOCK_EX | LOCK_NB) != 0) {
    const ImageHolder holder = FlockHolder(st);
    problem = image + ": it is locked by " +
              (holder.pid == 0 ? std::string("another process")
                               : holder.name + ", pid " + std::to_string(holder.pid));
    return kCannot;
  }
  Journal journal;
  Fd journalFd;
  journalFd.fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (journalFd.fd < 0) {
    problem = file + ": " + ErrorText(errno);
    return kCannot;
  }
  if (ReadJournalFrom(journalFd.fd, journal) != JournalState::Complete) {
    problem = file + ": not a complete journal kept by --undo-file";
    return kCannot;
  }
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) != journal.identity.imageBytes) {
    problem = "not undone: " + image + " has changed size since the restore that " + file +
              " belongs to; nothing was written";
    return kChanged;
  }
  SectorsFound found;
  uint64_t strange = 0;
  if (!FindSectors(imageFd.fd, journalFd.fd, journal, found)) {
    problem = image + ": the sectors that " + file + " names cannot be read";
    return kCannot;
  }
  if (!found.allOldOrNew) strange = found.firstStrange;
  // Sectors that already hold their old bytes are those an undo cut short
  // put back; every other one must hold what the restore left.
  if (!found.allOldOrNew || !FatSectorsHold(imageFd.fd, journalFd.fd, journal, strange)) {
    problem = "not undone: " + image + " has changed since the restore that " + file +
              " belongs to (at byte " + std::to_string(strange) + "); nothing was written";
    return kChanged;
  }
  if (!found.anyNew) return kUndone;
  // The undo is a commit of its own: the old sectors go to a volume's cache
  // and reach the image through a journal, so that an undo cut short leaves
  // the image as the restore left it, for the next run to roll back to.
  std::vector<uint8_t> boot(512);
  bool ended = false;
  if (!ReadAll(imageFd.fd, journal.identity.volumeStart, boot.data(), boot.size(), ended)) {
    problem = image + ": its boot sector cannot be read";
    return kCannot;
  }
  const VolumeProbe probe = ProbeBootSector(boot.data(), boot.size());
  if (!IsMountable(probe.kind) || probe.layout.bytesPerSector != journal.identity.sectorBytes) {
    problem = image + ": no longer holds the FAT12 or FAT16 volume that " + file + " belongs to";
    return kChanged;
  }
  const uint64_t imageBytes = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : journal.identity.imageBytes;
  // A second descriptor of the same open file: the lock stays with both.
  ImageIo io(dup(imageFd.fd), journal.identity.volumeStart, imageBytes - journal.identity.volumeStart,
             imageBytes, probe.layout, false, image);
  const uint32_t sectorBytes = journal.identity.sectorBytes;
  std::vector<uint8_t> old(sectorBytes);
  for (const JournalSector& sector : journal.sectors) {
    uint16_t error = 0;
    const uint64_t at = sector.offset - journal.identity.volumeStart;
    if (sector.offset < journal.identity.volumeStart || at % sectorBytes != 0 ||
        !ReadOldBytes(journalFd.fd, sector, sectorBytes, old.data()) ||
        !io.WriteSectors(static_cast<uint32_t>(at / sectorBytes), 1, old.data(), error)) {
      problem = image + ": the sectors of " + file + " do not fit its volume";
      return kCannot;
    }
  }
  CommitPlan plan;
  plan.target = JournalTarget{image, S_ISBLK(st.st_mode), journal.identity.serial, imageBytes};
  plan.keepJournalAs = options.undoFile;
  const CommitOutcome outcome = CommitWrites(io, plan);
  if (!outcome.ok) {
    const std::string prefix = "namekeep: ";
    problem = outcome.line.rfind(prefix, 0) == 0 ? outcome.line.substr(prefix.size()) : outcome.line;
    return kCannot;
  }
  return kUndone;
}

}  // namespace nk::host
