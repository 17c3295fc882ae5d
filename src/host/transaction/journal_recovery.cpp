// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/journal_recovery.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/transaction/journal_apply.h"
#include "host/transaction/rollback_journal.h"
#include "host/guard/writer_scan.h"

namespace nk::host {
namespace {

// The exclusive flock for the time of the recovery.
struct HeldLock {
  int fd;
  bool held;
  explicit HeldLock(int f) : fd(f), held(flock(f, LOCK_EX | LOCK_NB) == 0) {}
  ~HeldLock() {
    if (held) flock(fd, LOCK_UN);
  }
};

void Say(const std::string& line) {
  const std::string text = line + "\n";
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

Recovery RollBack(int fd, const JournalTarget& target, const std::string& journal, const Journal& j,
                  std::string& message) {
  const int journalFd = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  if (journalFd < 0) {
    message = "its journal " + journal + " cannot be read (" + ErrorText(errno) + ")";
    return Recovery::Failed;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{journalFd};
  SectorsFound found;
  if (!FindSectors(fd, journalFd, j, found)) {
    message = "the sectors its journal " + journal + " names cannot be read";
    return Recovery::Failed;
  }
  if (!found.allOldOrNew) {
    message = "the journal " + journal +
              " of an unfinished restore is in the way: the image has changed since it was "
              "written (at byte " + std::to_string(found.firstStrange) + ")";
    return Recovery::Kept;
  }
  if (found.anyNew) {
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      const std::vector<ImageHolder> writers = FindOtherWriters(st);
      if (!writers.empty()) {
        message = "its unfinished restore cannot be rolled back: it is " + WritersText(writers);
        return Recovery::Failed;
      }
    }
    const int out = open(target.imagePath.c_str(), O_RDWR | O_CLOEXEC);
    if (out < 0 || !PutOldBytesBack(out, journalFd, j)) {
      message = "rolling back its unfinished restore failed (" + ErrorText(errno) +
                "); the journal " + journal + " is kept";
      if (out >= 0) close(out);
      return Recovery::Failed;
    }
    close(out);
  }
  if (unlink(journal.c_str()) != 0 || !SyncFolderOf(journal)) {
    message = "the journal " + journal + " cannot be removed (" + ErrorText(errno) + ")";
    return Recovery::Failed;
  }
  Say("namekeep: rolled back an unfinished restore of " + target.imagePath);
  return Recovery::RolledBack;
}

}  // namespace

Recovery RecoverHotJournal(int fd, const JournalTarget& target, bool mayWrite, std::string& journal,
                           std::string& message) {
  for (const std::string& candidate : JournalCandidates(target)) {
    Journal j;
    const JournalState state = ReadJournal(candidate, j);
    if (state == JournalState::Missing) continue;
    journal = candidate;
    HeldLock lock(fd);
    // A run that holds the lock may be committing right now: its journal is
    // not hot, and that run's lock keeps this one from writing.
    if (!lock.held) return Recovery::None;
    if (state == JournalState::Unreadable) {
      message = "the journal " + candidate + " cannot be read (" + ErrorText(errno) + ")";
      return Recovery::Kept;
    }
    if (state == JournalState::Incomplete) {
      // Cut short before the image was touched: it tells nothing.
      if (mayWrite) {
        unlink(candidate.c_str());
        SyncFolderOf(candidate);
      }
      continue;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) != j.identity.imageBytes)) {
      message = "the journal " + candidate +
                " of an unfinished restore is in the way: the image has changed size since it was written";
      return Recovery::Kept;
    }
    if (!mayWrite) {
      message = "a restore of it was cut short; its journal " + candidate +
                " must be rolled back first, by a run that may write (without ,ro and --dry-run)";
      return Recovery::Refused;
    }
    return RollBack(fd, target, candidate, j, message);
  }
  return Recovery::None;
}

}  // namespace nk::host
