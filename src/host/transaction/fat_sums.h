// SPDX-License-Identifier: GPL-3.0-or-later
// The checksums of the FAT sectors' image bytes, noted as a run reads them
// while no other writer can change the image, so that a commit's journal
// need not read the whole FAT again to sum it. Four bytes a sector and one
// bit more, made at the first note; when that memory cannot be had, nothing
// is noted and the commit reads the FAT as it would without the notes.
#pragma once

#include <cstdint>
#include <memory>

namespace nk::host {

class FatSums {
 public:
  // The sectors from `first` up to (not including) `end` are the FAT's.
  FatSums(uint32_t first, uint32_t end) : first_(first), count_(end > first ? end - first : 0) {}
  FatSums(const FatSums&) = delete;
  FatSums& operator=(const FatSums&) = delete;

  bool Covers(uint32_t sector) const { return sector >= first_ && sector - first_ < count_; }
  // Notes the checksum of a FAT sector's image bytes; other sectors are
  // passed over, as is every note once the memory could not be had. Here
  // in the header, as Find is: a pass over a large FAT notes and looks up
  // every sector of it.
  void Note(uint32_t sector, uint32_t sum) {
    if (!Covers(sector) || (!sums_ && !Make())) return;
    const uint32_t k = sector - first_;
    sums_[k] = sum;
    noted_[k / 64] |= uint64_t{1} << (k % 64);
  }
  // The sum noted for `sector`; false when none was.
  bool Find(uint32_t sector, uint32_t& sum) const {
    if (!sums_ || !Covers(sector)) return false;
    const uint32_t k = sector - first_;
    if ((noted_[k / 64] & (uint64_t{1} << (k % 64))) == 0) return false;
    sum = sums_[k];
    return true;
  }
  // Forgets every note (and gives the memory back); the next note tries to
  // make it again.
  void Clear();
  // True once the memory was asked for and could not be had.
  bool unavailable() const { return unavailable_; }

 private:
  bool Make();

  uint32_t first_;
  uint32_t count_;
  std::unique_ptr<uint32_t[]> sums_;
  std::unique_ptr<uint64_t[]> noted_;  // a bit per sector
  bool unavailable_ = false;
};

}  // namespace nk::host
