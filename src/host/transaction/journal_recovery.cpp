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

void Say(const std::string& line) {
  const std::string text = line + "\n";
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "no regular file";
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
bool WaitForOtherCommit(HeldLock& lock, const std::string& journal, const struct stat& st, const std::string& image,
                        bool& gone) {
  gone = false;
  if (!lock.held) {
    if (isatty(STDERR_FILENO) == 1) Say("namekeep: waiting for another run to finish writing " + image);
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
bool Trusted(const struct stat& journal, const struct stat& image, std::string& why) {
  if (journal.st_uid != image.st_uid && journal.st_uid != geteuid()) {
    why = "it is owned by user " + std::to_string(journal.st_uid) + ", neither the image's owner nor you";
    return false;
  }
  if ((journal.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "others may write it";
    return false;
  }
  return true;
}

std::string KeptLine(const std::string& journal, uint64_t strange) {
  return "the journal " + journal +
         " of an unfinished restore is in the way: the image has changed since it was written (at byte " +
         std::to_string(strange) + "); no run rolls it back now: look at the image with fsck.fat -n, then remove the journal";
}

Recovery RollBack(int fd, const JournalTarget& target, const std::string& journal, int journalFd, const Journal& j,
                  std::string& message) {
  SectorsFound found;
  if (!FindSectors(fd, journalFd, j, found)) {
    message = "the sectors its journal " + journal + " names cannot be read (" + ErrorText(errno) +
              "); the journal is kept";
    return Recovery::Failed;
  }
  if (!found.allOldOrNew) {
    message = KeptLine(journal, found.firstStrange);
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
    std::string why;
    const UniqueFd out = ReopenForWriting(fd, target.imagePath, why);
    if (!out.valid()) {
      message = "rolling back its unfinished restore failed: " + why + "; the journal " + journal + " is kept";
      return Recovery::Failed;
    }
    if (!PutOldBytesBack(out.get(), journalFd, j)) {
      message = "rolling back its unfinished restore failed (" + ErrorText(errno) + "); the journal " + journal +
                " is kept";
      return Recovery::Failed;
    }
  }
  if (unlink(journal.c_str()) != 0 || !SyncFolderOf(journal)) {
    message = "the journal " + journal + " cannot be removed (" + ErrorText(errno) + ")";
    return Recovery::Failed;
  }
  Say("namekeep: rolled back an unfinished restore of " + target.imagePath);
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
  std::string& message;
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
// went meanwhile; Failed, with the message, when the wait ran out.
int AwaitOtherCommit(const Candidate& c, HeldLock& lock, const std::string& path, const struct stat& st) {
  bool gone = false;
  if (WaitForOtherCommit(lock, path, st, c.target.imagePath, gone)) return kLockHeld;
  if (gone) return kGoOn;
  c.message = "another run is writing to it (its journal " + path + " is in use); try again when it ends";
  return static_cast<int>(Recovery::Failed);
}

int Examine(const Candidate& c, const JournalPlace& place, const struct stat* leaveAlone) {
  const std::string& path = place.path;
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return kGoOn;
    if (!place.own && (errno == EACCES || errno == EPERM)) {
      Say("namekeep: note: " + path + " cannot be read to see whether it is a journal of " +
          c.target.imagePath + " (" + ErrorText(errno) + ")");
      return kGoOn;
    }
    if (errno == EMFILE || errno == ENFILE) {
      c.message = "too few file descriptors are left to look for its journal (" + ErrorText(errno) +
                  "); raise the limit (ulimit -n)";
    } else if (errno == ENOMEM) {
      c.message = "too little memory is left to look for its journal (" + ErrorText(errno) + ")";
    } else {
      c.message = "its journal " + path + " cannot be opened (" + ErrorText(errno) + "); it is kept";
    }
    return static_cast<int>(Recovery::Failed);
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    c.message = "its journal " + path + " cannot be examined (" + ErrorText(errno) + "); it is kept";
    return static_cast<int>(Recovery::Failed);
  }
  if (leaveAlone != nullptr && st.st_dev == leaveAlone->st_dev && st.st_ino == leaveAlone->st_ino) return kGoOn;
  if (!S_ISREG(st.st_mode)) {
    if (!place.own) return kGoOn;
    c.message = "the place of its journal, " + path + ", holds " + KindOf(st.st_mode) +
                ", not a journal; nothing is read or written until it is moved away";
    return static_cast<int>(Recovery::Refused);
  }
  Journal j;
  const JournalRead read = ReadJournalFrom(fd.get(), j);
  const bool named = j.identity.image.kind != IdentityKind::None && SameImage(j.identity.image, c.target.identity);
  switch (read.state) {
    case JournalState::Missing:
      return kGoOn;
    case JournalState::NotAFile:
      return place.own ? static_cast<int>(Recovery::Refused) : kGoOn;
    case JournalState::Unreadable:
      // Elsewhere too: a journal whose header cannot be read may be this
      // image's.
      c.message = "its journal " + path + " cannot be read (" + ErrorText(read.error) +
                  "); it is kept, and the image is not used until it can be";
      return static_cast<int>(Recovery::Failed);
    case JournalState::Newer:
      if (!place.own) return kGoOn;
      c.message = "its journal " + path + " was written by a later namekeep (journal format " +
                  std::to_string(read.version) + "); it is kept: roll it back with that namekeep";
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
    c.message = "its journal " + path + " names another image (" + IdentityText(j.identity.image) +
                "); it is kept. If it is this image's, copied or moved here with it, 'namekeep undo " +
                c.target.imagePath + " " + path + "' applies it";
    return static_cast<int>(Recovery::Failed);
  }
  // A journal of the former format names no image: only its own places
  // hold one of this image's.
  if (read.version < 2 && !place.own) return kGoOn;
  std::string why;
  if (!Trusted(st, c.image, why)) {
    c.message = "its journal " + path + " is not to be trusted: " + why + "; it is kept and nothing is written";
    return static_cast<int>(Recovery::Failed);
  }
  HeldLock lock(c.imageFd);
  if (const int waited = AwaitOtherCommit(c, lock, path, st); waited != kLockHeld) return waited;
  if (S_ISREG(c.image.st_mode) && c.imageBytes != j.identity.imageBytes) {
    c.message = "the journal " + path +
                " of an unfinished restore is in the way: the image has changed size since it was written";
    return static_cast<int>(Recovery::Kept);
  }
  uint64_t strange = 0;
  if (!JournalFitsVolume(c.imageFd, j, c.imageBytes, strange)) {
    c.message = "its journal " + path + " does not fit the volume it names (at byte " + std::to_string(strange) +
                "); it is kept and nothing is written";
    return static_cast<int>(Recovery::Failed);
  }
  // An image that changed since its journal was written cannot be rolled
  // back by any run: a run that may not write hears so too.
  SectorsFound found;
  if (!c.mayWrite && FindSectors(c.imageFd, fd.get(), j, found) && !found.allOldOrNew) {
    c.message = KeptLine(path, found.firstStrange);
    return static_cast<int>(Recovery::Kept);
  }
  if (!c.mayWrite) {
    c.message = "a restore of it was cut short; its journal " + path +
                " must be rolled back first, by a run that may write (without ,ro and --dry-run)";
    return static_cast<int>(Recovery::Refused);
  }
  return static_cast<int>(RollBack(c.imageFd, c.target, path, fd.get(), j, c.message));
}

}  // namespace

Recovery RecoverHotJournal(int fd, const JournalTarget& target, bool mayWrite, std::string& journal,
                           std::string& message, const struct stat* leaveAlone) {
  struct stat image {};
  if (fstat(fd, &image) != 0) {
    message = "it cannot be examined (" + ErrorText(errno) + ")";
    return Recovery::Failed;
  }
  const uint64_t imageBytes = S_ISREG(image.st_mode) ? static_cast<uint64_t>(image.st_size) : target.imageBytes;
  std::vector<std::string> unseen;
  const std::vector<JournalPlace> places = JournalCandidates(target, unseen);
  for (const std::string& line : unseen) Say("namekeep: note: " + line);
  const Candidate c{fd, target, mayWrite, image, imageBytes, message};
  for (const JournalPlace& place : places) {
    const int outcome = Examine(c, place, leaveAlone);
    if (outcome == kGoOn) continue;
    journal = place.path;
    return static_cast<Recovery>(outcome);
  }
  return Recovery::None;
}

}  // namespace nk::host
