// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/image_commit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <map>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/guard/writer_scan.h"
#include "host/posix/file_replace.h"
#include "host/transaction/image_reopen.h"
#include "host/transaction/journal_apply.h"
#include "host/transaction/journal_recovery.h"
#include "host/transaction/pager.h"
#include "host/transaction/reader_lock.h"
#include "host/transaction/rollback_journal.h"

namespace nk::host {
namespace {

// The commit failed for `cause` before the image changed, or the image is
// back as it was.
HostError NothingWritten(HostErrorKind cause, int error = 0, const std::string& path = std::string()) {
  HostError e;
  e.kind = HostErrorKind::NothingWritten;
  e.cause = cause;
  e.error = error;
  e.path = path;
  return e;
}

// Keeps the journal as `keep`: renamed when it lies on the same file
// system, otherwise copied whole into an unnamed file beside `keep`, synced
// and put in its place (an existing file there is replaced only by the
// whole copy), then removed.
bool KeepJournal(int journalFd, const std::string& journal, const std::string& keep) {
  if (rename(journal.c_str(), keep.c_str()) == 0) return SyncFolderOf(keep) && SyncFolderOf(journal);
  if (errno != EXDEV) return false;
  PendingReplace pending;
  const UniqueFd out(OpenFileInPlaceOf(keep, 0600, pending));
  if (!out.valid()) return false;
  struct stat st {};
  bool ok = fstat(journalFd, &st) == 0;
  std::vector<uint8_t> chunk(64 * 1024);
  for (uint64_t at = 0; ok && at < static_cast<uint64_t>(st.st_size); at += chunk.size()) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(chunk.size(), st.st_size - at));
    bool ended = false;
    ok = ReadAll(journalFd, at, chunk.data(), count, ended) && WriteAll(out.get(), at, chunk.data(), count);
    if (ended) errno = EIO;
  }
  if (!ok) {
    AbandonReplacement(pending);
    return false;
  }
  if (!CommitReplacement(out.get(), pending)) return false;
  return unlink(journal.c_str()) == 0 && SyncFolderOf(journal);
}

uint64_t FileSizeLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

// The FAT sectors are read this many bytes at a time.
constexpr size_t kFatReadRunBytes = 64 * 1024;

// The sum of a FAT sector as the run leaves it, without reading the image:
// its held new bytes (`held`: the FAT sectors the cache holds, ascending,
// from `next` on), else the sum the pager noted of its image bytes; false
// when neither is at hand.
bool SumWithoutReading(const Pager& io, uint32_t sector, const std::vector<uint32_t>& held, size_t& next,
                       std::vector<uint8_t>& bytes, uint32_t& sum) {
  while (next < held.size() && held[next] < sector) ++next;
  if (next < held.size() && held[next] == sector) {
    bool failed = false;
    if (!io.cache().Get(sector, bytes.data(), failed)) return false;
    sum = Checksum(bytes.data(), bytes.size());
    return true;
  }
  return io.NotedFatSum(sector, sum);
}

// Every FAT sector of every copy, as the run leaves them. A run of sectors
// whose sums are all at hand without reading is not read again.
bool SumFatSectors(Pager& io, std::vector<JournalFatSector>& sums) {
  const FatLayout& layout = io.layout();
  const uint32_t sectorBytes = layout.bytesPerSector;
  const uint32_t runSectors = std::max<uint32_t>(1, kFatReadRunBytes / sectorBytes);
  std::vector<uint8_t> run(size_t{runSectors} * sectorBytes);
  std::vector<uint8_t> heldBytes(sectorBytes);
  std::vector<uint32_t> known(runSectors);
  // Looked up once: a FAT has far more sectors than a run holds.
  const std::vector<uint32_t> held = io.cache().SectorsIn(layout.reservedSectors, layout.firstRootSector);
  size_t next = 0;
  sums.reserve(sums.size() + (layout.firstRootSector - layout.reservedSectors));
  for (uint32_t s = layout.reservedSectors; s < layout.firstRootSector; s += runSectors) {
    const uint32_t count = std::min<uint32_t>(runSectors, layout.firstRootSector - s);
    uint32_t k = 0;
    while (k < count && SumWithoutReading(io, s + k, held, next, heldBytes, known[k])) ++k;
    if (k == count) {
      for (k = 0; k < count; ++k) sums.push_back(JournalFatSector{io.ImageOffset(s + k), known[k]});
      continue;
    }
    uint16_t error = 0;
    if (!io.ReadSectors(s, count, run.data(), error)) return false;
    for (k = 0; k < count; ++k)
      sums.push_back(JournalFatSector{io.ImageOffset(s + k), Checksum(run.data() + size_t{k} * sectorBytes, sectorBytes)});
  }
  return true;
}

bool WriteTheJournal(Pager& io, int fd, const std::vector<uint32_t>& sectors,
                     const std::vector<JournalFatSector>& fat, const JournalTarget& target) {
  JournalIdentity identity;
  identity.sectorBytes = io.layout().bytesPerSector;
  identity.imageBytes = io.imageBytes();
  identity.volumeStart = io.volumeStart();
  identity.serial = target.serial;
  identity.image = target.identity;
  JournalWriter writer(fd);
  if (!writer.Header(identity, static_cast<uint32_t>(sectors.size()), static_cast<uint32_t>(fat.size())))
    return false;
  // The old bytes are the image's as the cache found them at each sector's
  // first write: the image is not read again for them.
  std::vector<uint8_t> oldSpare(identity.sectorBytes);
  std::vector<uint8_t> freshSpare(identity.sectorBytes);
  for (uint32_t sector : sectors) {
    bool failed = false;
    const uint8_t* old = io.cache().View(sector, true, oldSpare.data(), failed);
    const uint8_t* fresh = old == nullptr ? nullptr : io.cache().View(sector, false, freshSpare.data(), failed);
    if (fresh == nullptr) {
      errno = EIO;
      return false;
    }
    if (!writer.Sector(io.ImageOffset(sector), old, Checksum(fresh, identity.sectorBytes))) return false;
  }
  for (const JournalFatSector& f : fat)
    if (!writer.FatSector(f.offset, f.sum)) return false;
  return writer.Trailer() && fdatasync(fd) == 0;
}

// Runs of neighbouring sectors go out in one write each, up to this size.
constexpr size_t kWriteRunBytes = 64 * 1024;

bool WriteTheImage(Pager& io, int imageFd, const std::vector<uint32_t>& sectors) {
  const size_t sectorBytes = io.layout().bytesPerSector;
  const size_t runSectors = std::max<size_t>(1, kWriteRunBytes / sectorBytes);
  std::vector<uint8_t> run(runSectors * sectorBytes);
  size_t k = 0;
  while (k < sectors.size()) {
    size_t count = 0;
    while (k + count < sectors.size() && count < runSectors &&
           sectors[k + count] == sectors[k] + count) {
      bool failed = false;
      uint8_t* const to = run.data() + count * sectorBytes;
      const uint8_t* fresh = io.cache().View(sectors[k + count], false, to, failed);
      if (fresh == nullptr) {
        errno = EIO;
        return false;
      }
      if (fresh != to) std::memcpy(to, fresh, sectorBytes);
      ++count;
    }
    if (!WriteAll(imageFd, io.ImageOffset(sectors[k]), run.data(), count * sectorBytes)) return false;
    k += count;
  }
  return fdatasync(imageFd) == 0;
}

// The outcome of a commit that ends for `why` with the image as it was.
CommitOutcome NothingWrittenOutcome(Pager& io, CommitOutcome outcome, HostError why) {
  outcome.ok = false;
  outcome.error = std::move(why);
  outcome.error.image = io.path();
  return outcome;
}

// Why the commit cannot start, or nothing when it can: no other writer has
// the image open, its FAT sectors can be summed (into `fat`), and the journal
// and the image stay within the file-size limit.
std::optional<HostError> WhyNotStart(Pager& io, const std::vector<uint32_t>& sectors,
                                     std::vector<JournalFatSector>& fat) {
  const uint32_t sectorBytes = io.layout().bytesPerSector;
  struct stat image {};
  if (fstat(io.fd(), &image) != 0) return NothingWritten(HostErrorKind::CommitUnexaminable, errno);
  const std::vector<ImageHolder> writers = FindOtherWriters(image);
  if (!writers.empty()) {
    HostError held = NothingWritten(HostErrorKind::CommitHeld);
    held.detail = WritersText(writers);
    return held;
  }

  if (!SumFatSectors(io, fat)) return NothingWritten(HostErrorKind::CommitFatUnreadable);
  const uint64_t limit = FileSizeLimit();
  const uint64_t journalBytes = JournalBytes(sectorBytes, sectors.size(), fat.size());
  const uint64_t imageEnd = io.ImageOffset(sectors.back()) + sectorBytes;
  if (journalBytes > limit || (S_ISREG(image.st_mode) && imageEnd > limit)) {
    HostError over = NothingWritten(HostErrorKind::CommitOverSizeLimit);
    over.number = std::max(journalBytes, imageEnd);
    over.limit = limit;
    return over;
  }
  return std::nullopt;
}

// 1. The journal, synced with its folder entry: nothing when it is written,
// else why not (no journal is then left behind by this commit).
std::optional<HostError> WriteJournalFile(Pager& io, const std::string& journal, UniqueFd& journalFd,
                                          const std::vector<uint32_t>& sectors,
                                          const std::vector<JournalFatSector>& fat, const JournalTarget& target) {
  if (!MakeFolderOf(journal)) return NothingWritten(HostErrorKind::JournalFolderUnmade, 0, journal);
  // A journal already there belongs to another commit: it is never overwritten.
  journalFd.Reset(open(journal.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!journalFd.valid() && errno == EEXIST) {
    struct stat st {};
    if (lstat(journal.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return NothingWritten(HostErrorKind::JournalPlaceOccupied, 0, journal);
    return NothingWritten(HostErrorKind::JournalOfOtherCommit, 0, journal);
  }
  if (!journalFd.valid()) return NothingWritten(HostErrorKind::JournalUncreatable, errno, journal);
  if (!WriteTheJournal(io, journalFd.get(), sectors, fat, target) || !SyncFolderOf(journal)) {
    const int error = errno;
    unlink(journal.c_str());
    return NothingWritten(HostErrorKind::JournalUnwritten, error, journal);
  }
  return std::nullopt;
}

// 2. The image. 3. The journal removed (or kept for an undo). When either
// fails, the image is put back from the journal at once if it can be, else
// the journal stays for the next run to roll it back.
CommitOutcome WriteImageAndEnd(Pager& io, const CommitPlan& plan, const std::string& journal, UniqueFd& journalFd,
                               const UniqueFd& imageFd, const std::vector<uint32_t>& sectors, CommitOutcome outcome) {
  bool written = WriteTheImage(io, imageFd.get(), sectors);
  ++outcome.imageSyncs;
  HostError step = NothingWritten(HostErrorKind::ImageWriteUndone);
  if (written) {
    const bool removed = plan.keepJournalAs ? KeepJournal(journalFd.get(), journal, *plan.keepJournalAs)
                                            : unlink(journal.c_str()) == 0 && SyncFolderOf(journal);
    if (removed) return outcome;
    written = false;
    step = plan.keepJournalAs ? NothingWritten(HostErrorKind::JournalKeepUndone, 0, *plan.keepJournalAs)
                              : NothingWritten(HostErrorKind::JournalRemoveUndone, 0, journal);
  }
  const int error = errno;
  step.error = error;
  // Put back from the journal at once.
  Journal written_journal;
  const bool readable = ReadJournalFrom(journalFd.get(), written_journal).state == JournalState::Complete;
  if (readable && PutOldBytesBack(imageFd.get(), journalFd.get(), written_journal)) {
    ++outcome.imageSyncs;
    if (unlink(journal.c_str()) == 0) SyncFolderOf(journal);
    return NothingWrittenOutcome(io, outcome, step);
  }
  outcome.ok = false;
  outcome.error.kind = HostErrorKind::CommitNotPutBack;
  outcome.error.error = error;
  outcome.error.image = io.path();
  outcome.error.path = journal;
  return outcome;
}

}  // namespace

CommitOutcome CommitWrites(Pager& io, const CommitPlan& plan) {
  CommitOutcome outcome;
  if (io.cache().empty()) return outcome;
  const std::vector<uint32_t> sectors = io.cache().Sectors();
  std::vector<JournalFatSector> fat;
  if (const auto why = WhyNotStart(io, sectors, fat)) return NothingWrittenOutcome(io, outcome, *why);
  // The image is written through a descriptor of the file that was read:
  // its name must still lead there.
  HostError why;
  const UniqueFd imageFd = ReopenForWriting(io.fd(), io.path(), why);
  if (!imageFd.valid()) return NothingWrittenOutcome(io, outcome, NothingWritten(why.kind, why.error));
  // The readers of the image, this run's own descriptor among them, are
  // waited for; the write lock goes with the descriptor at the end.
  DropReaderLock(io.fd());
  if (!TakeCommitLock(imageFd.get(), kCommitWaitMs)) {
    TakeReaderLock(io.fd(), 0);
    return NothingWrittenOutcome(io, outcome, NothingWritten(HostErrorKind::CommitReadersStay));
  }
  const std::string journal = JournalPathFor(plan.target);
  UniqueFd journalFd;
  if (const auto failed = WriteJournalFile(io, journal, journalFd, sectors, fat, plan.target))
    return NothingWrittenOutcome(io, outcome, *failed);
  return WriteImageAndEnd(io, plan, journal, journalFd, imageFd, sectors, outcome);
}

}  // namespace nk::host
