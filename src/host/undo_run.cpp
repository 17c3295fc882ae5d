#include "host/undo_run.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/journal_apply.h"
#include "host/rollback_journal.h"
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
  const std::vector<ImageHolder> writers = FindOtherWriters(st);
  if (!writers.empty()) {
    problem = image + ": it is " + WritersText(writers);
    return kCannot;
  }
  Fd out;
  out.fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (out.fd < 0) {
    problem = image + ": it cannot be opened for writing (" + ErrorText(errno) + ")";
    return kCannot;
  }
  if (!PutOldBytesBack(out.fd, journalFd.fd, journal)) {
    problem = image + ": the undo failed (" + ErrorText(errno) +
              "); run it again to finish it";
    return kCannot;
  }
  return kUndone;
}

}  // namespace nk::host
