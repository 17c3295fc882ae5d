// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/record_index.h"

#include <cstdlib>
#include <cstring>

namespace nk {

// Keeps an array of path hashes and offsets in file order, and a hash table of places in that
// array. Add takes records only in an unbroken sequence and hands them to Insert, which makes room
// in both before it writes. The first failure stops growth until Reset, with the records already
// held still searchable.
RecordIndex::~RecordIndex() { Release(); }

void RecordIndex::Release() {
  std::free(records_);
  std::free(slots_);
  records_ = nullptr;
  slots_ = nullptr;
  count_ = capacity_ = slotCount_ = 0;
}

void RecordIndex::Reset(int32_t fileSize) {
  Release();
  fileSize_ = fileSize;
  scanned_ = 0;
  growing_ = true;
}

uint32_t RecordIndex::HashOf(std::string_view path) {
  // FNV-1a.
  uint32_t hash = 2166136261u;
  for (const char c : path) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

void RecordIndex::Add(std::string_view path, int64_t offset, int64_t next) {
  // An offset below scanned_ is already held, and one above it would leave a gap.
  if (!growing_ || offset != scanned_) return;
  if (offset < 0 || offset > int64_t{UINT32_MAX} || !Insert(HashOf(path), static_cast<uint32_t>(offset))) {
    growing_ = false;
    return;
  }
  scanned_ = next;
}

bool RecordIndex::GrowRecords() {
  const size_t wanted = capacity_ == 0 ? 256 : capacity_ * 2;
  // Insert has checked that count_ is below the limit, so even the capped capacity gains room:
  // with a limit of 300, 256 grows to 300.
  const size_t capacity = wanted > recordLimit_ ? recordLimit_ : wanted;
  void* grown = std::realloc(records_, capacity * sizeof(Record));
  // A failed realloc leaves the old block valid, so records_ stays usable.
  if (grown == nullptr) return false;
  records_ = static_cast<Record*>(grown);
  capacity_ = capacity;
  return true;
}

bool RecordIndex::GrowTable() {
  const size_t slotCount = slotCount_ == 0 ? 512 : slotCount_ * 2;
  auto* slots = static_cast<uint32_t*>(std::calloc(slotCount, sizeof(uint32_t)));
  if (slots == nullptr) return false;
  // Inserted again in file order, so that records of one hash keep it.
  const size_t mask = slotCount - 1;
  for (size_t i = 0; i < count_; ++i) {
    size_t s = records_[i].hash & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = static_cast<uint32_t>(i + 1);
  }
  std::free(slots_);
  slots_ = slots;
  slotCount_ = slotCount;
  return true;
}

bool RecordIndex::Insert(uint32_t hash, uint32_t offset) {
  if (count_ >= recordLimit_ || count_ >= UINT32_MAX - 1) return false;
  if (count_ == capacity_ && !GrowRecords()) return false;
  // Keeps at least half the slots empty, so that every probe meets a 0 and ends; the 257th record
  // takes 512 slots to 1024.
  if ((count_ + 1) * 2 > slotCount_ && !GrowTable()) return false;
  records_[count_] = Record{hash, offset};
  ++count_;
  const size_t mask = slotCount_ - 1;
  size_t s = hash & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = static_cast<uint32_t>(count_);
  return true;
}

}  // namespace nk
