// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/fat_sums.h"

#include <new>

namespace nk::host {

bool FatSums::Make() {
  if (sums_) return true;
  if (unavailable_ || count_ == 0) return false;
  const size_t words = (size_t{count_} + 63) / 64;
  sums_.reset(new (std::nothrow) uint32_t[count_]);
  noted_.reset(new (std::nothrow) uint64_t[words]());
  if (!sums_ || !noted_) {
    sums_.reset();
    noted_.reset();
    unavailable_ = true;
    return false;
  }
  return true;
}

void FatSums::Note(uint32_t sector, uint32_t sum) {
  if (!Covers(sector) || !Make()) return;
  const uint32_t k = sector - first_;
  sums_[k] = sum;
  noted_[k / 64] |= uint64_t{1} << (k % 64);
}

bool FatSums::Find(uint32_t sector, uint32_t& sum) const {
  if (!sums_ || !Covers(sector)) return false;
  const uint32_t k = sector - first_;
  if ((noted_[k / 64] & (uint64_t{1} << (k % 64))) == 0) return false;
  sum = sums_[k];
  return true;
}

void FatSums::Clear() {
  sums_.reset();
  noted_.reset();
  unavailable_ = false;
}

}  // namespace nk::host
