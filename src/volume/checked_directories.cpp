// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/checked_directories.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "support/fat_layout.h"
#include "support/program_values.h"
#include "volume/fat_table.h"
#include "volume/volume.h"

namespace nk {

struct KeptDirectory {
  uint32_t first = 0;                // 0 for the root
  std::vector<uint8_t> entries;      // up to the end marker
  std::vector<uint32_t> clusters;    // of a chain, in chain order, as the check read them
  bool complete = false;             // closed at its end, within the bound
  bool broken = false;               // not to be handed over
};

struct KeptDirectories {
  std::unordered_map<uint32_t, KeptDirectory> byFirst;
  std::unordered_map<uint32_t, uint32_t> firstOfCluster;  // the directory each cluster was read for
  size_t bytes = 0;   // what the complete directories take
  bool full = false;  // a directory did not fit: none after it is kept
};

namespace {

using KeptMap = std::unordered_map<uint32_t, KeptDirectory>;

// What a kept directory takes beside its entries: its records in the maps.
constexpr size_t kBytesPerDirectory = 128;

size_t Cost(const KeptDirectory& d) { return d.entries.size() + kBytesPerDirectory; }

void Forget(KeptDirectories& all, KeptMap::iterator it) {
  for (const uint32_t c : it->second.clusters) all.firstOfCluster.erase(c);
  if (it->second.complete) all.bytes -= Cost(it->second);
  all.byFirst.erase(it);
}

// Marks a directory not to be handed over and gives its entries back.
void Break(KeptDirectories& all, KeptDirectory& d) {
  d.broken = true;
  all.full = true;
  std::vector<uint8_t>().swap(d.entries);
}

// True when the directory's chain in the FAT held now still begins with the
// clusters the check read it from (a root area has none).
bool ChainStillHolds(const Volume& volume, const KeptDirectory& d) {
  uint32_t c = ChainOfDirectory(volume, d.first);
  for (const uint32_t read : d.clusters) {
    if (c != read) return false;
    c = NextCluster(volume, c);
  }
  return true;
}

}  // namespace

void KeepCheckedDirectories(Volume& volume) {
  DropAllKeptDirectories(volume);
  volume.keptDirectories = new (std::nothrow) KeptDirectories;
}

KeptDirectory* BeginKept(Volume& volume, uint32_t first) {
  KeptDirectories* all = volume.keptDirectories;
  if (all == nullptr || all->full) return nullptr;
  try {
    const auto [it, fresh] = all->byFirst.try_emplace(first);
    // A directory met twice shares its chain: the check names that volume
    // damaged, and nothing of it is handed over.
    if (!fresh) {
      Break(*all, it->second);
      return nullptr;
    }
    it->second.first = first;
    it->second.entries.reserve(volume.bytesPerCluster);
    return &it->second;
  } catch (const std::bad_alloc&) {
    all->full = true;
    return nullptr;
  }
}

void KeepEntry(Volume& volume, KeptDirectory* kept, uint32_t cluster, const uint8_t* entry) {
  if (kept == nullptr || kept->broken) return;
  try {
    if (cluster != 0 && (kept->clusters.empty() || kept->clusters.back() != cluster))
      kept->clusters.push_back(cluster);
    kept->entries.insert(kept->entries.end(), entry, entry + kEntryBytes);
  } catch (const std::bad_alloc&) {
    Break(*volume.keptDirectories, *kept);
  }
}

void EndKept(Volume& volume, KeptDirectory* kept) {
  if (kept == nullptr || kept->broken) return;
  KeptDirectories& all = *volume.keptDirectories;
  if (all.full || all.bytes + Cost(*kept) > kMostKeptBytes) {
    Break(all, *kept);
    return;
  }
  try {
    kept->entries.shrink_to_fit();
    for (const uint32_t c : kept->clusters) all.firstOfCluster.emplace(c, kept->first);
  } catch (const std::bad_alloc&) {
    Break(all, *kept);
    return;
  }
  kept->complete = true;
  all.bytes += Cost(*kept);
}

bool TakeKeptDirectory(Volume& volume, uint32_t first, uint8_t* buffer, uint32_t capacity, uint32_t& count) {
  KeptDirectories* all = volume.keptDirectories;
  if (all == nullptr) return false;
  const auto it = all->byFirst.find(first);
  if (it == all->byFirst.end()) return false;
  const KeptDirectory& d = it->second;
  const uint32_t entries = static_cast<uint32_t>(d.entries.size() / kEntryBytes);
  const bool usable = d.complete && !d.broken && entries <= capacity && FatHeldIsCurrent(volume) &&
                      ChainStillHolds(volume, d);
  if (usable) {
    std::copy(d.entries.begin(), d.entries.end(), buffer);
    count = entries;
    // As after a read that succeeded.
    Program().lastDosError = 0;
  }
  Forget(*all, it);
  return usable;
}

void DropKeptDirectories(Volume& volume, const std::vector<uint32_t>& clusters, bool rootWritten) {
  KeptDirectories* all = volume.keptDirectories;
  if (all == nullptr) return;
  if (rootWritten) {
    const auto root = all->byFirst.find(0);
    if (root != all->byFirst.end()) Forget(*all, root);
  }
  for (const uint32_t c : clusters) {
    const auto owner = all->firstOfCluster.find(c);
    if (owner == all->firstOfCluster.end()) continue;
    const auto it = all->byFirst.find(owner->second);
    if (it != all->byFirst.end())
      Forget(*all, it);
    else
      all->firstOfCluster.erase(owner);
  }
}

void DropAllKeptDirectories(Volume& volume) {
  delete volume.keptDirectories;
  volume.keptDirectories = nullptr;
}

}  // namespace nk
