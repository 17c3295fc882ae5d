// SPDX-License-Identifier: GPL-3.0-or-later
// An index of the backup file's records, path -> record, built lazily while
// the restore's lookups scan the file, so that the file is read once from
// start to end however many directories are looked up.
//
// It holds, for every record of the file before `Scanned()`, a 32-bit hash
// of its path and the record's offset, in file order; the paths themselves
// stay in the file and are read again to confirm a match, so a hash shared
// by two paths costs one more header read and never a wrong answer. Every
// record before Scanned() is held: a path not among them has no record
// there. When the index cannot grow (no memory, or the test's record limit)
// it stops at the record it could not take and answers only for the records
// before it; lookups then scan on from there, as a plain scan would.
//
// It lives on the host's heap, apart from the DOS memory the program
// tallies: 16 to 32 bytes per record (8 for the record, 4 for each of two
// to four slots, as the arrays double).
// Growth never throws; a failed allocation only stops the growth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nk {

class RecordIndex {
 public:
  explicit RecordIndex(size_t recordLimit = SIZE_MAX) : recordLimit_(recordLimit) {}
  RecordIndex(const RecordIndex&) = delete;
  RecordIndex& operator=(const RecordIndex&) = delete;
  ~RecordIndex();

  // Forgets every record: the next scan starts at offset 0 of a file of
  // `fileSize` bytes.
  void Reset(int32_t fileSize);
  // The most records the index takes (for tests: a smaller limit stops its
  // growth early, as a failed allocation does).
  void SetRecordLimit(size_t recordLimit) { recordLimit_ = recordLimit; }
  // The file size the index was built for (-1 before the first Reset).
  int32_t FileSize() const { return fileSize_; }
  // The record boundary up to which every record is held.
  int64_t Scanned() const { return scanned_; }
  // The offset of the last record held, -1 when none is.
  int64_t LastOffset() const { return count_ == 0 ? -1 : int64_t{records_[count_ - 1].offset}; }
  // False once the index has stopped growing.
  bool Growing() const { return growing_; }

  // Takes the record at `offset`, whose path is `path`, when it is the one at
  // Scanned(); the next boundary is `next`. A record elsewhere (beyond a
  // stopped index) is not taken.
  void Add(std::string_view path, int64_t offset, int64_t next);

  // Calls `visit(offset)` for the held records whose path has the hash of
  // `path`, in file order, until a call answers true; true then.
  template <typename Visit>
  bool ForEachCandidate(std::string_view path, Visit visit) const;

  static uint32_t HashOf(std::string_view path);

 private:
  struct Record {
    uint32_t hash;
    uint32_t offset;
  };

  bool Insert(uint32_t hash, uint32_t offset);
  bool GrowRecords();
  bool GrowTable();
  void Release();

  size_t recordLimit_;
  int32_t fileSize_ = -1;
  int64_t scanned_ = 0;
  bool growing_ = true;
  Record* records_ = nullptr;  // in file order
  size_t count_ = 0;
  size_t capacity_ = 0;
  uint32_t* slots_ = nullptr;  // open addressing: 1 + a record's place, 0 for empty
  size_t slotCount_ = 0;       // a power of two, at least twice count_
};

template <typename Visit>
bool RecordIndex::ForEachCandidate(std::string_view path, Visit visit) const {
  if (slotCount_ == 0) return false;
  const uint32_t hash = HashOf(path);
  const size_t mask = slotCount_ - 1;
  // Linear probing from the hash's home slot; records of one hash lie along
  // the probe in the order they were inserted, which is file order.
  for (size_t s = hash & mask; slots_[s] != 0; s = (s + 1) & mask) {
    const Record& record = records_[slots_[s] - 1];
    if (record.hash == hash && visit(record.offset)) return true;
  }
  return false;
}

}  // namespace nk
