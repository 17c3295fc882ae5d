// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/checked_directories.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "support/fat_layout.h"
#include "support/program_values.h"
#include "volume/fat_table.h"
#include "volume/volume.h"

namespace nk {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// A volume of more clusters than this keeps nothing: its map of the
// clusters kept would outgrow what it saves.
constexpr uint32_t kMostMappedClusters = uint32_t{1} << 23;

enum class KeptState : uint8_t { Open, Complete, Broken, Taken };

// A directory's entries lie in runs of the shared bytes, each run read from
// one cluster (0 in a root area): its subdirectories' entries, met between
// its own, come between its runs.
struct KeptRun {
  uint32_t offset = 0;
  uint32_t bytes = 0;
  uint32_t cluster = 0;
  uint32_t next = kNone;
};

struct KeptRecord {
  uint32_t first = 0;  // 0 for the root
  uint32_t head = kNone;
  uint32_t tail = kNone;
  uint32_t lastCluster = 0;
  KeptState state = KeptState::Open;
};

}  // namespace

struct KeptDirectories {
  std::vector<KeptRecord> records;  // in the order the check met them
  std::vector<KeptRun> runs;
  std::unique_ptr<uint8_t[]> bytes;  // room for kMostKeptBytes, had at once, touched as filled
  size_t used = 0;                   // of the bytes
  std::vector<uint64_t> clusters;   // bit c: cluster c was read for a directory not yet handed over
  std::vector<std::pair<uint32_t, uint32_t>> byFirst;  // (first cluster, record), sorted at the first take
  uint32_t lastRecord = kNone;      // the directory the last entry went to
  uint32_t waiting = 0;             // complete directories not yet handed over
  bool full = false;                // the bytes ran out: no directory after is kept
};

namespace {

bool Marked(const KeptDirectories& all, uint32_t c) {
  return c / 64 < all.clusters.size() && ((all.clusters[c / 64] >> (c % 64)) & 1) != 0;
}
void Mark(KeptDirectories& all, uint32_t c, bool on) {
  const uint64_t bit = uint64_t{1} << (c % 64);
  if (on)
    all.clusters[c / 64] |= bit;
  else
    all.clusters[c / 64] &= ~bit;
}

// The clusters a directory's runs were read from, each once, in order.
template <class Visit>
bool ForEachCluster(const KeptDirectories& all, const KeptRecord& r, const Visit& visit) {
  uint32_t last = 0;
  for (uint32_t k = r.head; k != kNone; k = all.runs[k].next) {
    const uint32_t c = all.runs[k].cluster;
    if (c == 0 || c == last) continue;
    last = c;
    if (!visit(c)) return false;
  }
  return true;
}

// Ends a directory's time in what is kept: its clusters unmarked.
void Close(KeptDirectories& all, KeptRecord& r, KeptState state) {
  ForEachCluster(all, r, [&all](uint32_t c) {
    Mark(all, c, false);
    return true;
  });
  if (r.state == KeptState::Complete) --all.waiting;
  r.state = state;
}

// True when the directory's chain in the FAT held now still runs through
// the clusters the check read it from (a root area has none).
bool ChainStillHolds(const Volume& volume, const KeptDirectories& all, const KeptRecord& r) {
  uint32_t c = ChainOfDirectory(volume, r.first);
  return ForEachCluster(all, r, [&](uint32_t read) {
    if (c != read) return false;
    c = NextCluster(volume, c);
    return true;
  });
}

KeptRecord* RecordOf(KeptDirectories& all, uint32_t first) {
  if (all.byFirst.size() != all.records.size()) {
    all.byFirst.clear();
    for (uint32_t i = 0; i < all.records.size(); ++i) all.byFirst.emplace_back(all.records[i].first, i);
    std::sort(all.byFirst.begin(), all.byFirst.end());
  }
  const auto it = std::lower_bound(all.byFirst.begin(), all.byFirst.end(), std::make_pair(first, uint32_t{0}));
  if (it == all.byFirst.end() || it->first != first) return nullptr;
  return &all.records[it->second];
}

}  // namespace

void KeepCheckedDirectories(Volume& volume) {
  DropAllKeptDirectories(volume);
  if (volume.highestCluster > kMostMappedClusters) return;
  auto* all = new (std::nothrow) KeptDirectories;
  if (all == nullptr) return;
  try {
    all->clusters.assign(volume.highestCluster / 64 + 1, 0);
  } catch (const std::bad_alloc&) {
    delete all;
    return;
  }
  all->bytes.reset(new (std::nothrow) uint8_t[kMostKeptBytes]);
  if (all->bytes == nullptr) {
    delete all;
    return;
  }
  volume.keptDirectories = all;
}

uint32_t BeginKept(Volume& volume, uint32_t first) {
  KeptDirectories* all = volume.keptDirectories;
  if (all == nullptr || all->full) return kNotKept;
  try {
    all->records.push_back(KeptRecord{first});
  } catch (const std::bad_alloc&) {
    all->full = true;
    return kNotKept;
  }
  return static_cast<uint32_t>(all->records.size() - 1);
}

void KeepEntry(Volume& volume, uint32_t kept, uint32_t cluster, const uint8_t* entry) {
  if (kept == kNotKept) return;
  KeptDirectories& all = *volume.keptDirectories;
  KeptRecord& r = all.records[kept];
  if (r.state != KeptState::Open) return;
  if (all.used + kEntryBytes > kMostKeptBytes) {
    all.full = true;
    Close(all, r, KeptState::Broken);
    return;
  }
  if (cluster != 0 && cluster != r.lastCluster) {
    // A cluster read for another directory too: a shared chain, which the
    // check names as damage.
    if (cluster / 64 >= all.clusters.size() || Marked(all, cluster)) {
      Close(all, r, KeptState::Broken);
      return;
    }
    Mark(all, cluster, true);
    r.lastCluster = cluster;
  }
  try {
    if (all.lastRecord == kept && r.tail != kNone && all.runs[r.tail].cluster == cluster) {
      all.runs[r.tail].bytes += kEntryBytes;
    } else {
      all.runs.push_back(KeptRun{static_cast<uint32_t>(all.used), kEntryBytes, cluster, kNone});
      const auto run = static_cast<uint32_t>(all.runs.size() - 1);
      if (r.tail == kNone)
        r.head = run;
      else
        all.runs[r.tail].next = run;
      r.tail = run;
    }
  } catch (const std::bad_alloc&) {
    all.full = true;
    Close(all, r, KeptState::Broken);
    return;
  }
  std::memcpy(all.bytes.get() + all.used, entry, kEntryBytes);
  all.used += kEntryBytes;
  all.lastRecord = kept;
}

void EndKept(Volume& volume, uint32_t kept) {
  if (kept == kNotKept) return;
  KeptDirectories& all = *volume.keptDirectories;
  KeptRecord& r = all.records[kept];
  if (r.state != KeptState::Open) return;
  r.state = KeptState::Complete;
  ++all.waiting;
}

bool TakeKeptDirectory(Volume& volume, uint32_t first, uint8_t* buffer, uint32_t capacity, uint32_t& count) {
  KeptDirectories* all = volume.keptDirectories;
  if (all == nullptr) return false;
  KeptRecord* r = nullptr;
  try {
    r = RecordOf(*all, first);
  } catch (const std::bad_alloc&) {
    DropAllKeptDirectories(volume);
    return false;
  }
  if (r == nullptr || r->state != KeptState::Complete) return false;
  uint32_t bytes = 0;
  for (uint32_t k = r->head; k != kNone; k = all->runs[k].next) bytes += all->runs[k].bytes;
  const bool usable = bytes / kEntryBytes <= capacity && FatHeldIsCurrent(volume) && ChainStillHolds(volume, *all, *r);
  if (usable) {
    uint8_t* to = buffer;
    for (uint32_t k = r->head; k != kNone; k = all->runs[k].next) {
      std::memcpy(to, all->bytes.get() + all->runs[k].offset, all->runs[k].bytes);
      to += all->runs[k].bytes;
    }
    count = bytes / kEntryBytes;
    // As after a read that succeeded.
    Program().lastDosError = 0;
  }
  Close(*all, *r, KeptState::Taken);
  // Once every directory kept has been handed over, the memory goes back.
  if (all->waiting == 0) DropAllKeptDirectories(volume);
  return usable;
}

void DropKeptDirectories(Volume& volume, const std::vector<uint32_t>& clusters, bool rootWritten) {
  KeptDirectories* all = volume.keptDirectories;
  if (all == nullptr) return;
  // A cluster of a directory not yet handed over: on a volume the check
  // found sound the program writes none, so all is dropped.
  for (const uint32_t c : clusters) {
    if (Marked(*all, c)) {
      DropAllKeptDirectories(volume);
      return;
    }
  }
  if (rootWritten) {
    KeptRecord* root = nullptr;
    try {
      root = RecordOf(*all, 0);
    } catch (const std::bad_alloc&) {
      DropAllKeptDirectories(volume);
      return;
    }
    if (root != nullptr && (root->state == KeptState::Open || root->state == KeptState::Complete))
      Close(*all, *root, KeptState::Broken);
  }
}

void DropAllKeptDirectories(Volume& volume) {
  delete volume.keptDirectories;
  volume.keptDirectories = nullptr;
}

}  // namespace nk
