// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/fat_sums.h"

#include <new>

namespace nk::host {

bool FatSums::Make() {
  if (sums_) return true;
  if (unavailable_ || count_ == 0) return false;
  // Rounded up: 65 sectors take (65 + 63) / 64 = 2 words. Only the bits are zeroed, since Find
  // reads a sum only once its bit is set.
  const size_t words = (size_t{count_} + 63) / 64;
  sums_.reset(new (std::nothrow) uint32_t[count_]);
  noted_.reset(new (std::nothrow) uint64_t[words]());
  if (!sums_ || !noted_) {
    // Both are dropped together, because Find tests only sums_ before it reads noted_.
    sums_.reset();
    noted_.reset();
    unavailable_ = true;
    return false;
  }
  return true;
}

void FatSums::Clear() {
  sums_.reset();
  noted_.reset();
  unavailable_ = false;
}

}  // namespace nk::host
