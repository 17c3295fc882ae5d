// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/pager.h"

#include <cstring>
#include <utility>

#include "host/transaction/rollback_journal.h"

namespace nk::host {

// Holds a run's sector writes in a cache over the image until a commit writes them out or a drop
// forgets them. Reads fetch the image's bytes and lay the held sectors over them; writes compare
// the new bytes with the image's and hold the sectors that differ. One state field decides what is
// accepted and what is kept: lock changes move it through FollowLock, the first held sector makes
// it Holding, and Commit or Drop ends it. Remembered reads and noted FAT sums are good only while
// no other writer can change the image, so losing that guarantee clears them.
const char* NameOf(PagerState state) {
  switch (state) {
    case PagerState::Reading: return "Reading";
    case PagerState::NoWrites: return "NoWrites";
    case PagerState::Exclusive: return "Exclusive";
    case PagerState::Holding: return "Holding";
    case PagerState::Parked: return "Parked";
    case PagerState::Rehearsing: return "Rehearsing";
    case PagerState::Refused: return "Refused";
    case PagerState::RefusedRehearsal: return "RefusedRehearsal";
    case PagerState::Committing: return "Committing";
    case PagerState::Failed: return "Failed";
    case PagerState::Ended: return "Ended";
  }
  return "?";
}

// The members after raw_ are built from raw_, since the parameter has been moved from by then;
// this relies on raw_ being declared before them in the class.
Pager::Pager(RawImage raw, bool blockDevice)
    : raw_(std::move(raw)),
      lock_(raw_.fd(), blockDevice, raw_.path()),
      state_(raw_.readOnly() ? PagerState::Refused : PagerState::Reading),
      cache_(raw_.layout().bytesPerSector),
      kept_(raw_.layout().bytesPerSector),
      fatSums_(raw_.layout().reservedSectors, raw_.layout().firstRootSector) {}

// --- what each state allows ---------------------------------------------------

bool Pager::writable() const {
  return state_ == PagerState::Exclusive || state_ == PagerState::Holding || state_ == PagerState::Rehearsing;
}

bool Pager::keepsFlock() const {
  switch (state_) {
    case PagerState::Holding:
    case PagerState::Parked:
    case PagerState::Failed: return true;
    case PagerState::Rehearsing: return !cache_.empty();
    default: return false;
  }
}

bool Pager::keepsRecentReads() const {
  if (state_ == PagerState::Exclusive || state_ == PagerState::Holding) return true;
  // A dry run accepts writes without a lock, so its state alone does not show that the image
  // stands still; the lock itself is asked.
  return state_ == PagerState::Rehearsing && lock_.exclusive();
}

bool Pager::notesFatSums() const {
  // Parked counts here though it keeps no recent reads: the flock is still held, so the sums stay
  // true for the commit. Rehearsing does not count, as Commit refuses it.
  return state_ == PagerState::Exclusive || state_ == PagerState::Holding || state_ == PagerState::Parked;
}

// --- transitions --------------------------------------------------------------

bool Pager::BeginRehearsal() {
  if (state_ != PagerState::Reading) return false;
  lock_.GrantWithoutLock();
  state_ = PagerState::Rehearsing;
  return true;
}

bool Pager::PromiseNoWrites() {
  // Neither state can have sectors in the cache, so no held write is stranded by the change.
  if (state_ != PagerState::Reading && state_ != PagerState::Exclusive) return false;
  state_ = PagerState::NoWrites;
  ForgetRecentReads();
  fatSums_.Clear();
  return true;
}

bool Pager::RefuseWrites(const std::string& reason) {
  switch (state_) {
    case PagerState::Reading:
    case PagerState::NoWrites:
    case PagerState::Exclusive:
    case PagerState::Refused:
      state_ = PagerState::Refused;
      break;
    case PagerState::Rehearsing:
      // Returns before the reason is stored, so a dry run with held writes keeps its state and its
      // empty refusal.
      if (!cache_.empty()) return false;
      state_ = PagerState::RefusedRehearsal;
      break;
    case PagerState::RefusedRehearsal: break;
    default: return false;
  }
  refusal_ = reason;
  ForgetRecentReads();
  fatSums_.Clear();
  return true;
}

bool Pager::BeginExclusive() {
  if (state_ != PagerState::Reading) return false;
  state_ = PagerState::Exclusive;
  return true;
}

void Pager::EndExclusive() {
  if (state_ != PagerState::Exclusive) return;
  state_ = PagerState::Reading;
  // Another writer may change the image from now on.
  ForgetRecentReads();
  fatSums_.Clear();
}

void Pager::Hold() {
  if (state_ == PagerState::Exclusive) state_ = PagerState::Holding;
}

void Pager::Park() {
  if (state_ == PagerState::Holding) state_ = PagerState::Parked;
}

void Pager::Resume() {
  if (state_ == PagerState::Parked) state_ = PagerState::Holding;
}

void Pager::Fail() {
  // A dry run's writes never reach the image: it goes on as it is.
  if (state_ == PagerState::Exclusive || state_ == PagerState::Holding) state_ = PagerState::Failed;
}

void Pager::FollowLock() {
  const bool exclusive = lock_.exclusive();
  switch (state_) {
    case PagerState::Reading:
      if (exclusive) BeginExclusive();
      break;
    case PagerState::Exclusive:
      if (!exclusive) EndExclusive();
      break;
    case PagerState::Holding:
      if (!exclusive) Park();
      break;
    case PagerState::Parked:
      if (exclusive) Resume();
      break;
    default: break;
  }
  // Park does not clear the recent reads itself, and a dry run changes no state when its lock
  // goes: both lose them here.
  if (!keepsRecentReads()) ForgetRecentReads();
}

bool Pager::Lock(uint8_t level, uint16_t& error) {
  // keepsFlock() is asked in the state before the change: an unlock in Holding passes true, so the
  // flock stays, and FollowLock parks the run afterwards.
  const bool ok = lock_.Lock(level, error, keepsFlock());
  FollowLock();
  return ok;
}

bool Pager::Unlock(uint16_t& error) {
  const bool ok = lock_.Unlock(error, keepsFlock());
  FollowLock();
  return ok;
}

CommitOutcome Pager::Commit(const CommitPlan& plan) {
  CommitOutcome outcome;
  switch (state_) {
    case PagerState::Reading:
    case PagerState::NoWrites:
    case PagerState::Exclusive:
    case PagerState::Refused:
      // Nothing was ever held: nothing to write, sync or say.
      Drop();
      return outcome;
    case PagerState::Holding:
    case PagerState::Parked:
      break;
    default:
      outcome.ok = false;
      outcome.error.kind = HostErrorKind::NothingWritten;
      outcome.error.image = path();
      if (state_ == PagerState::Failed) {
        outcome.error.cause = HostErrorKind::CommitAfterFailure;
      } else {
        outcome.error.cause = HostErrorKind::CommitOutOfTurn;
        outcome.error.detail = NameOf(state_);
      }
      return outcome;
  }
  // Set before the writing starts: while it stands, Drop returns false and WriteSectors refuses,
  // so the cache cannot change under CommitWrites.
  state_ = PagerState::Committing;
  outcome = CommitWrites(*this, plan);
  // The state must leave Committing before Drop, which would refuse otherwise. After a failure the
  // cache and the lock are kept until the caller drops them.
  state_ = outcome.ok ? PagerState::Ended : PagerState::Failed;
  if (outcome.ok) Drop();
  return outcome;
}

bool Pager::Drop() {
  if (state_ == PagerState::Committing) return false;
  cache_.Clear();
  ForgetRecentReads();
  fatSums_.Clear();
  lock_.Release();
  state_ = PagerState::Ended;
  return true;
}

// --- reads ------------------------------------------------------------------

bool Pager::ReadRaw(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error) {
  if (!raw_.ReadSectors(first, count, buffer, error)) return false;
  if (!notesFatSums()) return true;
  const FatLayout& layout = raw_.layout();
  const uint64_t end = uint64_t{first} + count;
  // Clips the run to the FAT sectors. With 1 reserved sector and the root at 19, a read of 4
  // sectors from 0 notes sectors 1 to 3; a read of 2 from 30 gives from 30 and to 19, and the loop
  // does not run.
  const uint32_t from = first > layout.reservedSectors ? first : layout.reservedSectors;
  const uint64_t to = end < layout.firstRootSector ? end : layout.firstRootSector;
  // The image cannot change while sums are noted: a sector read again keeps
  // the sum it has.
  uint32_t noted = 0;
  const uint32_t sectorBytes = layout.bytesPerSector;
  for (uint64_t s = from; s < to && !fatSums_.unavailable(); ++s) {
    if (fatSums_.Find(static_cast<uint32_t>(s), noted)) continue;
    const uint8_t* bytes = buffer + static_cast<size_t>(s - first) * sectorBytes;
    // The free clusters' sectors are all zeros, most of a FAT: their sum is
    // the same for all of them, made once.
    const bool zeros = sectorBytes > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, sectorBytes - 1) == 0;
    if (zeros && !zeroSum_) {
      const std::vector<uint8_t> zero(sectorBytes, 0);
      zeroSum_ = Checksum(zero.data(), sectorBytes);
    }
    fatSums_.Note(static_cast<uint32_t>(s), zeros ? *zeroSum_ : Checksum(bytes, sectorBytes));
  }
  return true;
}

bool Pager::NotedFatSum(uint32_t sector, uint32_t& sum) const { return fatSums_.Find(sector, sum); }

bool Pager::ReadImageSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error) {
  return ReadRaw(first, count, buffer, error);
}

bool Pager::Overlay(uint32_t first, uint32_t count, uint8_t* buffer) const {
  if (cache_.empty()) return true;
  for (uint32_t sector : cache_.SectorsIn(first, static_cast<uint64_t>(first) + count)) {
    bool failed = false;
    cache_.Get(sector, buffer + static_cast<size_t>(sector - first) * raw_.layout().bytesPerSector, failed);
    // Failing is the one right answer here: the buffer still has image bytes that the run has
    // already replaced.
    if (failed) return false;
  }
  return true;
}

bool Pager::AllHeld(uint32_t first, uint32_t count) const {
  if (cache_.size() < count) return false;
  for (uint32_t k = 0; k < count; ++k)
    if (!cache_.Holds(first + k)) return false;
  return true;
}

void Pager::ForgetRecentReads() {
  kept_.Clear();
  for (RecentRead& read : recent_) {
    read.count = 0;
    read.bytes.clear();
    read.bytes.shrink_to_fit();
  }
}

void Pager::RememberRead(uint32_t first, uint32_t count, const uint8_t* bytes) {
  const FatLayout& layout = raw_.layout();
  const size_t size = static_cast<size_t>(count) * layout.bytesPerSector;
  if (!keepsRecentReads() || count == 0) return;
  // FAT sectors are not kept: the volume check reads every FAT copy whole,
  // and the few of them a run writes are read again at their first write.
  const uint64_t end = uint64_t{first} + count;
  // One sector of overlap with the FATs is enough to leave out the whole run.
  if (first < layout.firstRootSector && end > layout.reservedSectors) return;
  // A run kept for its write needs no copy among the recent reads.
  if (first >= raw_.layout().firstRootSector && kept_.Keep(first, count, bytes)) return;
  if (size > kRecentReadBytes) return;
  // A run read again replaces its earlier copy; otherwise the oldest goes.
  RecentRead* slot = &recent_[nextRecent_];
  bool again = false;
  for (RecentRead& read : recent_) {
    if (read.count == count && read.first == first) {
      slot = &read;
      again = true;
      break;
    }
  }
  // The slots are used in turn, and a repeated read does not move the turn on: its copy keeps its
  // place in the order and goes no later for having been read again.
  if (!again) nextRecent_ = (nextRecent_ + 1) % kRecentReads;
  slot->first = first;
  slot->count = count;
  slot->bytes.assign(bytes, bytes + size);
}

bool Pager::RecallRead(uint32_t first, uint32_t count, uint8_t* out) const {
  if (!keepsRecentReads()) return false;
  const uint32_t sectorBytes = raw_.layout().bytesPerSector;
  const uint64_t end = static_cast<uint64_t>(first) + count;
  for (const RecentRead& read : recent_) {
    // One remembered read must cover the whole run; two that adjoin are not joined. With sectors
    // 40 to 47 remembered, a request for 3 from 42 ends at 45, within 48, and copies from the
    // third sector of the bytes.
    if (read.count == 0 || first < read.first || end > static_cast<uint64_t>(read.first) + read.count) continue;
    const size_t from = static_cast<size_t>(first - read.first) * sectorBytes;
    std::memcpy(out, read.bytes.data() + from, static_cast<size_t>(count) * sectorBytes);
    return true;
  }
  return false;
}

bool Pager::ReadSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint16_t& error) {
  // A run whose every sector is held is the cache's alone: the image is not
  // read for bytes that would all be replaced.
  if (count > 0 && AllHeld(first, count)) {
    if (!Overlay(first, count, buffer)) {
      error = kErrorGeneralFailure;
      return false;
    }
    return true;
  }
  if (!ReadRaw(first, count, buffer, error)) return false;
  // This must come before the overlay: a later write compares with these bytes and hands them to
  // the cache as the old ones, so they have to be the image's own.
  RememberRead(first, count, buffer);
  if (!Overlay(first, count, buffer)) {
    error = kErrorGeneralFailure;
    return false;
  }
  return true;
}

bool Pager::ReadBytes(uint64_t offset, uint8_t* buffer, size_t count) {
  if (!raw_.ReadBytes(offset, buffer, count)) return false;
  if (cache_.empty() || count == 0) return true;
  const uint32_t sectorBytes = raw_.layout().bytesPerSector;
  const uint32_t firstSector = static_cast<uint32_t>(offset / sectorBytes);
  // Rounded up and exclusive. With 512-byte sectors, 100 bytes from offset 1000 touch sectors 1
  // and 2, and the end is 3. Sector 1 then gives its last 24 bytes to the start of the buffer, and
  // sector 2 its first 76 after them.
  const uint64_t endSector = (offset + count + sectorBytes - 1) / sectorBytes;
  std::vector<uint8_t> sector(sectorBytes);
  for (uint32_t s : cache_.SectorsIn(firstSector, endSector)) {
    bool failed = false;
    if (!cache_.Get(s, sector.data(), failed)) return false;
    const uint64_t start = static_cast<uint64_t>(s) * sectorBytes;
    const uint64_t from = start > offset ? start : offset;
    const uint64_t to = start + sectorBytes < offset + count ? start + sectorBytes : offset + count;
    std::memcpy(buffer + (from - offset), sector.data() + (from - start), to - from);
  }
  return true;
}

// --- the held writes ------------------------------------------------------------

bool Pager::WriteSectors(uint32_t first, uint32_t count, const uint8_t* buffer, uint16_t& error) {
  if (!writable()) {
    error = state_ == PagerState::Failed ? kErrorGeneralFailure : kErrorWriteProtect;
    return false;
  }
  if (count == 0) return true;
  if (!raw_.InRange(first, count)) {
    error = kErrorSectorNotFound;
    return false;
  }
  const uint32_t sectorBytes = raw_.layout().bytesPerSector;
  // A sector already held is compared with the image's bytes kept at its
  // first write; the image is read only when the run has a sector that is
  // not held.
  const bool allHeld = AllHeld(first, count);
  // Grown only: the bytes are all written below before they are read.
  if (oldBytes_.size() < static_cast<size_t>(count) * sectorBytes) oldBytes_.resize(static_cast<size_t>(count) * sectorBytes);
  uint8_t* const old = oldBytes_.data();
  // The cheapest source comes first, and the image is read last. ReadRaw is used rather than
  // ReadSectors because the comparison needs the image's bytes without the held writes.
  if (!allHeld && !(keepsRecentReads() && kept_.Take(first, count, old)) && !RecallRead(first, count, old) &&
      !ReadRaw(first, count, old, error))
    return false;
  for (uint32_t k = 0; k < count; ++k) {
    const size_t at = static_cast<size_t>(k) * sectorBytes;
    const uint8_t* fresh = buffer + at;
    // A held sector's old bytes replace what was read; one not held keeps them.
    bool failed = false;
    // False without `failed` means that the sector is not held, which is no error.
    if (!cache_.GetOld(first + k, old + at, failed) && failed) {
      Fail();
      error = kErrorGeneralFailure;
      return false;
    }
    // Compared with the image, not with the last write: a sector changed and then written back as
    // it was needs no commit and is let go.
    if (std::memcmp(old + at, fresh, sectorBytes) == 0) {
      cache_.Forget(first + k);
    } else if (!cache_.Put(first + k, fresh, old + at)) {
      // Sectors of this run put before the failure stay in the cache; outside a dry run, the
      // Failed state keeps Commit from writing them.
      Fail();
      error = kErrorGeneralFailure;
      return false;
    }
  }
  // A write that changes nothing leaves Exclusive as it is, so a later unlock can still return to
  // Reading.
  if (!cache_.empty()) Hold();
  return true;
}

}  // namespace nk::host
