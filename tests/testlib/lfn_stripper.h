// SPDX-License-Identifier: GPL-3.0-or-later
// Does to an image file what a program that knows only 8.3 names does to
// its directories when it rewrites them: the long-name slots go, the short
// entries stay as they were. Three ways, as such programs leave them:
//
//   Compact            the slots are removed and the entries moved up to
//                      close the gaps; the space after them is zeroed.
//   MarkDeleted        every slot is marked deleted (E5h) in its place.
//   CompactAndShorten  as Compact, then each subdirectory's chain is cut to
//                      the clusters its entries still need (at least one);
//                      the freed clusters become free in every FAT copy, so
//                      that putting the slots back must grow the chain.
//
// A root area's size is fixed; it is compacted, never shortened. A FAT32
// root is a chain, shortened like the others.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace nk::test {

enum class StripMode { Compact, MarkDeleted, CompactAndShorten };

struct StripResult {
  bool ok = false;
  std::string problem;
  uint32_t directories = 0;    // directories rewritten
  uint32_t slotsRemoved = 0;   // slots taken out or marked deleted
  uint32_t clustersFreed = 0;  // clusters cut from subdirectory chains
};

// Strips every directory of the volume at `offset`, or only those whose
// backup path ("\", "\DIR\SUB\") is in `onlyPaths` when it is not empty.
StripResult StripLongNames(const std::string& image, StripMode mode, uint64_t offset = 0,
                           const std::set<std::string>& onlyPaths = {});

const char* StripModeName(StripMode mode);

}  // namespace nk::test
