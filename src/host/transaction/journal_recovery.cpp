// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/journal_recovery.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/guard/writer_scan.h"
#include "host/transaction/image_identity.h"
#include "host/transaction/image_reopen.h"
#include "host/transaction/journal_apply.h"
#include "host/transaction/rollback_journal.h"

namespace nk::host {
namespace {

constexpr int kPollMs = 50;

// The exclusive flock for the time of the recovery.
struct HeldLock {
  int fd;
  bool held;
  explicit HeldLock(int f) : fd(f), held(flock(f, LOCK_EX | LOCK_NB) == 0) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    if (held) flock(fd, LOCK_UN);
  }
};

// The failure or notice `kind` about the journal `journal` of the image of
// `target`.
HostError About(HostErrorKind kind, const JournalTarget& target, const std::string& journal, int error = 0) {
  HostError e;
  e.kind = kind;
  e.image = target.imagePath;
  e.path = journal;
  e.error = error;
  return e;
}

// True while `path` still names the file `st` was taken of.
bool StillThere(const std::string& path, const struct stat& st) {
  struct stat now {};
  return lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// Another run that holds the lock is committing while its journal is
// there: this one waits until the lock is free or the journal gone, at most
// kCommitWaitMs. True with the lock held and the journal (`st`) still in its
// place; false when the journal went (the commit ended) with `gone`, or the
// wait ran out.
bool WaitForOtherCommit(HeldLock& lock, const std::string& journal, const struct stat& st, const JournalTarget& target,
                        HostReport& report, bool& gone) {
  gone = false;
  if (!lock.held) {
    report.Tell(About(HostErrorKind::WaitingForCommit, target, journal));
    for (int waited = 0; waited < kCommitWaitMs && !lock.held; waited += kPollMs) {
      const struct timespec pause = {0, kPollMs * 1000000L};
      nanosleep(&pause, nullptr);
      lock.held = flock(lock.fd, LOCK_EX | LOCK_NB) == 0;
      if (!lock.held && !StillThere(journal, st)) break;
    }
  }
  // The other run's commit may have ended (its journal removed) just before
  // the lock came free.
  gone = !StillThere(journal, st);
  return lock.held && !gone;
}

// A journal is to be trusted only when the image's owner or this user owns
// it and no one else may write it: anyone else could have planted it.
// None when it is; else why not, with the owner in `number`.
HostError Untrusted(const struct stat& journal, const struct stat& image, const JournalTarget& target,
                    const std::string& path) {
  if (journal.st_uid != image.st_uid && journal.st_uid != geteuid()) {
    HostError e = About(HostErrorKind::JournalOwnedByOther, target, path);
    e.number = journal.st_uid;
    return e;
  }
  if ((journal.st_mode & (S_IWGRP | S_IWOTH)) != 0) return About(HostErrorKind::JournalWritableByOthers, target, path);
  return HostError{};
}

// The image changed since the journal was written, at byte `strange`.
HostError InTheWay(const JournalTarget& target, const std::string& journal, uint64_t strange) {
  HostError e = About(HostErrorKind::JournalInTheWay, target, journal);
  e.number = strange;
  return e;
}

Recovery RollBack(int fd, const JournalTarget& target, const std::string& journal, int journalFd, const Journal& j,
                  HostReport& report, HostError& error) {
  SectorsFound found;
  if (!FindSectors(fd, journalFd, j, found)) {
    error = About(HostErrorKind::SectorsUnreadable, target, journal, errno);
    return Recovery::Failed;
  }
  if (!found.allOldOrNew) {
    error = InTheWay(target, journal, found.firstStrange);
    return Recovery::Kept;
  }
  if (found.anyNew) {
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      const std::vector<ImageHolder> writers = FindOtherWriters(st);
      if (!writers.empty()) {
        error = About(HostErrorKind::RollBackHeld, target, journal);
        error.detail = WritersText(writers);
        return Recovery::Failed;
      }
    }
    HostError why;
    const UniqueFd out = ReopenForWriting(fd, target.imagePath, why);
    if (!out.valid()) {
      error = About(HostErrorKind::RollBackFailed, target, journal, why.error);
      error.cause = why.kind;
      return Recovery::Failed;
    }
    if (!PutOldBytesBack(out.get(), journalFd, j)) {
      error = About(HostErrorKind::RollBackFailed, target, journal, errno);
      return Recovery::Failed;
    }
  }
  if (unlink(journal.c_str()) != 0 || !SyncFolderOf(journal)) {
    error = About(HostErrorKind::JournalNotRemoved, target, journal, errno);
    return Recovery::Failed;
  }
  report.Tell(About(HostErrorKind::RolledBack, target, journal));
  return Recovery::RolledBack;
}

// What one candidate place holds and does: kGoOn when it holds nothing of
// this image's (or an incomplete journal, now removed).
constexpr int kGoOn = -1;

struct Candidate {
  int imageFd;
  const JournalTarget& target;
  bool mayWrite;
  const struct stat& image;
  uint64_t imageBytes;
  HostReport& report;
  HostError& error;

  // Ends the look with `outcome`, for the reason `kind` about `journal`.
  int Fail(Recovery outcome, HostErrorKind kind, const std::string& journal, int errnum = 0) const {
    error = About(kind, target, journal, errnum);
    return static_cast<int>(outcome);
  }
};

// Removes an incomplete journal: cut short before the image was touched, it
// tells nothing.
void RemoveIncomplete(const Candidate& c, const std::string& path) {
  if (!c.mayWrite) return;
  unlink(path.c_str());
  SyncFolderOf(path);
}

// What AwaitOtherCommit answers when the lock is this run's: the step goes on.
constexpr int kLockHeld = -2;

// A run that holds the lock may be writing the journal at `path` right now:
// waits for it. kLockHeld once the lock is this run's; kGoOn when the journal
// went meanwhile; Failed, with the error, when the wait ran out.
int AwaitOtherCommit(const Candidate& c, HeldLock& lock, const std::string& path, const struct stat& st) {
  bool gone = false;
  if (WaitForOtherCommit(lock, path, st, c.target, c.report, gone)) return kLockHeld;
  if (gone) return kGoOn;
  return c.Fail(Recovery::Failed, HostErrorKind::OtherRunCommitting, path);
}

int Examine(const Candidate& c, const JournalPlace& place, const struct stat* leaveAlone) {
  const std::string& path = place.path;
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return kGoOn;
    if (!place.own && (errno == EACCES || errno == EPERM)) {
      c.report.Tell(About(HostErrorKind::JournalPlaceUnread, c.target, path, errno));
      return kGoOn;
    }
    if (errno == EMFILE || errno == ENFILE) return c.Fail(Recovery::Failed, HostErrorKind::TooFewDescriptors, path, errno);
    if (errno == ENOMEM) return c.Fail(Recovery::Failed, HostErrorKind::TooLittleMemory, path, errno);
    return c.Fail(Recovery::Failed, HostErrorKind::JournalUnopenable, path, errno);
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return c.Fail(Recovery::Failed, HostErrorKind::JournalUnexaminable, path, errno);
  if (leaveAlone != nullptr && st.st_dev == leaveAlone->st_dev && st.st_ino == leaveAlone->st_ino) return kGoOn;
  if (!S_ISREG(st.st_mode)) {
    if (!place.own) return kGoOn;
    const int outcome = c.Fail(Recovery::Refused, HostErrorKind::JournalPlaceTaken, path);
    c.error.number = st.st_mode;
    return outcome;
  }
  Journal j;
  const JournalRead read = ReadJournalFrom(fd.get(), j);
  const bool named = j.identity.image.kind != IdentityKind::None && SameImage(j.identity.image, c.target.identity);
  switch (read.state) {
    case JournalState::Missing:
      return kGoOn;
    case JournalState::NotAFile:
      return place.own ? c.Fail(Recovery::Refused, HostErrorKind::JournalNotAFile, path) : kGoOn;
    case JournalState::Unreadable:
      // Elsewhere too: a journal whose header cannot be read may be this
      // image's.
      return c.Fail(Recovery::Failed, HostErrorKind::JournalUnreadable, path, read.error);
    case JournalState::Newer:
      if (!place.own) return kGoOn;
      c.Fail(Recovery::Failed, HostErrorKind::JournalNewer, path);
      c.error.number = read.version;
      return static_cast<int>(Recovery::Failed);
    case JournalState::Foreign:
    case JournalState::Incomplete: {
      if (!place.own && !named) return kGoOn;
      HeldLock lock(c.imageFd);
      if (const int waited = AwaitOtherCommit(c, lock, path, st); waited != kLockHeld) return waited;
      RemoveIncomplete(c, path);
      return kGoOn;
    }
    case JournalState::Complete:
      break;
  }
  if (read.version >= 2 && !named) {
    if (!place.own) return kGoOn;
    c.Fail(Recovery::Failed, HostErrorKind::JournalOfAnotherImage, path);
    c.error.detail = IdentityText(j.identity.image);
    return static_cast<int>(Recovery::Failed);
  }
  // A journal of the former format names no image: only its own places
  // hold one of this image's.
  if (read.version < 2 && !place.own) return kGoOn;
  if (HostError untrusted = Untrusted(st, c.image, c.target, path)) {
    c.error = std::move(untrusted);
    return static_cast<int>(Recovery::Failed);
  }
  HeldLock lock(c.imageFd);
  if (const int waited = AwaitOtherCommit(c, lock, path, st); waited != kLockHeld) return waited;
  if (S_ISREG(c.image.st_mode) && c.imageBytes != j.identity.imageBytes) {
    return c.Fail(Recovery::Kept, HostErrorKind::JournalInTheWaySize, path);
  }
  uint64_t strange = 0;
  if (!JournalFitsVolume(c.imageFd, j, c.imageBytes, strange)) {
    c.Fail(Recovery::Failed, HostErrorKind::JournalMisfit, path);
    c.error.number = strange;
    return static_cast<int>(Recovery::Failed);
  }
  // An image that changed since its journal was written cannot be rolled
  // back by any run: a run that may not write hears so too.
  SectorsFound found;
  if (!c.mayWrite && FindSectors(c.imageFd, fd.get(), j, found) && !found.allOldOrNew) {
    c.error = InTheWay(c.target, path, found.firstStrange);
    return static_cast<int>(Recovery::Kept);
  }
  if (!c.mayWrite) {
    return c.Fail(Recovery::Refused, HostErrorKind::RollBackNeedsWriter, path);
  }
  return static_cast<int>(RollBack(c.imageFd, c.target, path, fd.get(), j, c.report, c.error));
}

}  // namespace

Recovery RecoverHotJournal(int fd, const JournalTarget& target, bool mayWrite, HostReport& report, HostError& error,
                           const struct stat* leaveAlone) {
  struct stat image {};
  if (fstat(fd, &image) != 0) {
    error = About(HostErrorKind::ImageUnexaminable, target, std::string(), errno);
    return Recovery::Failed;
  }
  const uint64_t imageBytes = S_ISREG(image.st_mode) ? static_cast<uint64_t>(image.st_size) : target.imageBytes;
  std::vector<std::string> unseen;
  const std::vector<JournalPlace> places = JournalCandidates(target, unseen);
  for (const std::string& line : unseen) {
    HostError note = About(HostErrorKind::JournalFolderUnseen, target, std::string());
    note.detail = line;
    report.Tell(note);
  }
  const Candidate c{fd, target, mayWrite, image, imageBytes, report, error};
  for (const JournalPlace& place : places) {
    const int outcome = Examine(c, place, leaveAlone);
    if (outcome == kGoOn) continue;
    error.path = place.path;
    return static_cast<Recovery>(outcome);
  }
  return Recovery::None;
}

}  // namespace nk::host
