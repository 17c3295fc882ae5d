// SPDX-License-Identifier: GPL-3.0-or-later
// The pager of an image drive: everything between the program's sector
// transfers and the image. It wraps the raw I/O of the volume (raw_image.h)
// and owns what a run holds back from it: the write-back cache of the
// sectors written (sector_cache.h), which every later read sees; the
// image's bytes of the last few runs of sectors read, and of the directory
// runs read first (kept_reads.h), which stand in for reading them again; the checksums of the FAT sectors as read, for the
// commit's journal (fat_sums.h); and the drive's volume lock (image_lock.h).
//
// The transaction's state is one field, `state()`, and each change of it is
// made by one named function; docs/journal.md has the table of the states
// and their transitions. A function asked for a transition that its state
// does not allow refuses it and changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/guard/image_lock.h"
#include "host/transaction/fat_sums.h"
#include "host/transaction/image_commit.h"
#include "host/transaction/kept_reads.h"
#include "host/transaction/raw_image.h"
#include "host/transaction/sector_cache.h"

namespace nk::host {

enum class PagerState {
  Reading,           // the image is read; writes wait for an exclusive lock
  NoWrites,          // the run said it writes nothing: writes are refused, nothing is kept for a commit
  Exclusive,         // no other writer can change the image; writes go to the cache, none held yet
  Holding,           // writes are held; the exclusive flock is kept until the end
  Parked,            // writes are held, the lock's levels are no longer exclusive: writes are refused
  Rehearsing,        // a dry run: writes go to the cache and never reach the image
  Refused,           // writes are refused for good (a read-only image, a journal in the way)
  RefusedRehearsal,  // a dry run whose writes are refused for good
  Committing,        // the commit is writing the journal and the image
  Failed,            // a write could not be held, or the commit failed: only a drop ends it
  Ended,             // committed or dropped: nothing is held, the lock is given up
};

// The state's name as docs/journal.md writes it.
const char* NameOf(PagerState state);

class Pager {
 public:
  // A read-only image starts Refused (with no reason to tell); any other
  // starts Reading. `blockDevice` is for the lock's O_EXCL test.
  explicit Pager(RawImage raw, bool blockDevice = false);
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  PagerState state() const { return state_; }
  const RawImage& raw() const { return raw_; }
  int fd() const { return raw_.fd(); }
  const FatLayout& layout() const { return raw_.layout(); }
  const std::string& path() const { return raw_.path(); }
  uint64_t volumeStart() const { return raw_.volumeStart(); }
  uint64_t imageBytes() const { return raw_.imageBytes(); }
  uint32_t sectorLimit() const { return raw_.sectorLimit(); }
  uint64_t ImageOffset(uint32_t sector) const { return raw_.ImageOffset(sector); }

  // --- transfers ------------------------------------------------------------
  // Whole sectors, with the held writes in place of the image's bytes.
  // Sectors beyond the volume, or beyond the real end of a short image, fail
  // with 0408h; a host I/O error gives 200Ch.
  bool ReadSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error);
  // Goes to the cache in Exclusive, Holding and Rehearsing, and fails with
  // 0300h in every other state (200Ch once Failed); a sector whose new bytes
  // equal the image's is not kept. The image's bytes it compares with are
  // those kept at the sector's first write, else those of a recent read,
  // else read. The first sector held makes Exclusive Holding (Hold); a write
  // the cache cannot take makes the state Failed (Fail).
  bool WriteSectors(uint32_t first, uint32_t count, const uint8_t* buffer, uint16_t& error);
  // The image's own bytes of whole sectors, without the held writes.
  bool ReadImageSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error);
  // Bytes at a byte offset of the volume, for the file view, with the held
  // writes; false when any of them cannot be read.
  bool ReadBytes(uint64_t offset, uint8_t* buffer, size_t count);

  const SectorCache& cache() const { return cache_; }
  // The checksum of a FAT sector's image bytes as a read found them while no
  // other writer could change the image; false when none was noted.
  bool NotedFatSum(uint32_t sector, uint32_t& sum) const;

  // --- the volume lock --------------------------------------------------------
  // A level taken or given back. The lock becoming exclusive makes Reading
  // Exclusive (BeginExclusive) and Parked Holding (Resume); its end makes
  // Exclusive Reading (EndExclusive) and Holding Parked (Park). While writes
  // are held the exclusive flock stays, whatever the levels.
  bool Lock(uint8_t level, uint16_t& error);
  bool Unlock(uint16_t& error);
  const ImageLock& lock() const { return lock_; }
  // True when writes are accepted now.
  bool writable() const;
  // True for a dry run (Rehearsing, RefusedRehearsal).
  bool rehearsal() const { return state_ == PagerState::Rehearsing || state_ == PagerState::RefusedRehearsal; }
  // Why writes are refused for good; empty unless Refused or RefusedRehearsal.
  const std::string& refusal() const { return refusal_; }

  // --- transitions --------------------------------------------------------------
  // Reading or Exclusive to NoWrites: the run will not write (a backup).
  // The lock is taken and given up as before; what the pager keeps only for
  // a commit (recent reads, kept directory runs, FAT sums) is not kept, and
  // every write is refused with 0300h from now on.
  bool PromiseNoWrites();
  // Reading to Rehearsing: a dry run, whose writes need no lock and never
  // reach the image. Also the lock's levels are granted where the flock is
  // refused.
  bool BeginRehearsal();
  // Reading, NoWrites, Exclusive or Refused to Refused, Rehearsing or RefusedRehearsal
  // to RefusedRehearsal, with the reason to tell: refused once writes are
  // held.
  bool RefuseWrites(const std::string& reason);
  // Reading to Exclusive: the image is held exclusively, by the lock (Lock
  // makes this transition) or by the caller's own flock on the image (an
  // undo).
  bool BeginExclusive();
  // Holding or Parked to Committing, then to Ended (the cache committed) or
  // Failed (the image as it was, or its journal left to roll it back); a
  // state that never held a write (Reading, NoWrites, Exclusive, Refused) goes to Ended
  // with nothing written and nothing said. Refused in every other state:
  // a dry run, a failed run and an ended one commit nothing.
  CommitOutcome Commit(const CommitPlan& plan);
  // Any state but Committing to Ended: the held writes are forgotten (the
  // image is as it was) and the lock is given up.
  bool Drop();

 private:
  // Exclusive to Holding, at the first sector held.
  void Hold();
  // To Failed: a write of the run could not be held.
  void Fail();
  // Exclusive to Reading, Holding to Parked, Parked to Holding: the lock's
  // levels changed.
  void EndExclusive();
  void Park();
  void Resume();
  // The lock's levels changed: the state follows them.
  void FollowLock();
  // Holding, Parked and Failed keep the exclusive flock, as does a dry run
  // that holds writes.
  bool keepsFlock() const;
  // Recent reads are kept while no other writer can change the image and a
  // write may come.
  bool keepsRecentReads() const;
  // The FAT sums are noted while the image is held exclusively for a commit
  // to come.
  bool notesFatSums() const;
  void ForgetRecentReads();

  // The image's bytes, their FAT sums noted when the state keeps them.
  bool ReadRaw(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error);
  bool Overlay(uint32_t first, uint32_t count, uint8_t* buffer) const;
  // True when the cache holds every sector of the run.
  bool AllHeld(uint32_t first, uint32_t count) const;
  void RememberRead(uint32_t first, uint32_t count, const uint8_t* bytes);
  // The image's bytes of the run from a recent read into `out`; false when
  // no recent read covers it.
  bool RecallRead(uint32_t first, uint32_t count, uint8_t* out) const;

  struct RecentRead {
    uint32_t first = 0;
    uint32_t count = 0;  // 0: none
    std::vector<uint8_t> bytes;
  };
  static constexpr size_t kRecentReads = 8;
  static constexpr size_t kRecentReadBytes = 64 * 1024;  // longer runs are not kept

  RawImage raw_;
  ImageLock lock_;
  PagerState state_;
  std::string refusal_;
  SectorCache cache_;
  std::array<RecentRead, kRecentReads> recent_;
  // The directory runs read while held exclusively (from the root area on),
  // for the writes that come after a whole-volume check.
  KeptReads kept_;
  size_t nextRecent_ = 0;
  FatSums fatSums_;
  std::optional<uint32_t> zeroSum_;  // the sum of a sector of zeros, once one was noted
  std::vector<uint8_t> oldBytes_;  // WriteSectors' image bytes, kept for the next call
};

}  // namespace nk::host
