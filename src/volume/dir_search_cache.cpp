// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/dir_search_cache.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "support/le.h"
#include "support/program_values.h"
#include "volume/dir_read.h"
#include "volume/fat_table.h"
#include "volume/volume.h"

namespace nk {

namespace {

// Directories held at once: the levels above the directory being worked on.
constexpr size_t kHeldDirectories = 8;

// Folds the key's bytes in one after another, xor then multiply, so the same bytes in another
// order hash differently; the standard library has no hash of its own for std::array.
struct KeyHash {
  size_t operator()(const ShortNameKey& key) const {
    uint64_t hash = 1469598103934665603ull;
    for (const uint8_t b : key) hash = (hash ^ b) * 1099511628211ull;
    return static_cast<size_t>(hash);
  }
};

struct HeldDirectory {
  uint32_t cluster = 0;                  // 0 for the root
  // Empty for a root area, which has no clusters; that is why DropHeldDirectories needs
  // rootWritten as well.
  std::vector<uint32_t> clustersRead;    // the clusters of a chain the pass read
  std::unordered_map<ShortNameKey, uint32_t, KeyHash> firstClusters;  // of each name's first entry
  uint64_t lastUse = 0;
};

}  // namespace

struct HeldDirectories {
  std::vector<HeldDirectory> held;
  uint64_t uses = 0;
};

namespace {

// One pass over the directory as a search makes it, taking the first entry
// of every name; false when a read fails (nothing is then held).
bool Take(Volume& volume, uint32_t cluster, HeldDirectory& out) {
  ProgramValues& program = Program();
  const int16_t diskError = program.diskError;
  out.cluster = cluster;
  bool failed = false;
  // SearchDirectory gives null both at the end of the directory and after a failed read, so the
  // word is cleared first and tells the two apart afterwards. The caller's word is put back either
  // way.
  program.diskError = DiskErrorWord(kNoDiskError);
  out.firstClusters.reserve(EntriesPerCluster(volume));
  SearchDirectory(
      volume, cluster,
      [&out, &volume](const uint8_t* e, uint32_t, uint32_t) {
        ShortNameKey key;
        std::copy_n(e, key.size(), key.begin());
        // try_emplace leaves a key that is already there alone, so of two entries with one name
        // the earlier wins, as it would in a search on disk.
        out.firstClusters.try_emplace(key, EntryFirstCluster(volume, e));
        // No entry ever passes the test, which carries the pass on to the end marker.
        return false;
      },
      &out.clustersRead);
  failed = program.diskError != DiskErrorWord(kNoDiskError);
  program.diskError = diskError;
  return !failed;
}

HeldDirectory* Find(HeldDirectories& all, uint32_t cluster) {
  for (HeldDirectory& d : all.held)
    if (d.cluster == cluster) return &d;
  return nullptr;
}

}  // namespace

bool LookUpHeldName(Volume& volume, uint32_t directoryCluster, const ShortNameKey& key, bool& found,
                    uint32_t& firstCluster) {
  if (!FatHeldIsCurrent(volume)) {
    DropAllHeldDirectories(volume);
    return false;
  }
  try {
    if (volume.heldDirectories == nullptr) volume.heldDirectories = new HeldDirectories;
    HeldDirectories& all = *volume.heldDirectories;
    HeldDirectory* d = Find(all, directoryCluster);
    if (d == nullptr) {
      HeldDirectory taken;
      // Taken into a local first, so a failed read costs none of the directories already held.
      if (!Take(volume, directoryCluster, taken)) return false;
      if (all.held.size() >= kHeldDirectories) {
        // With 8 held, a ninth replaces the one whose lastUse is smallest.
        auto oldest = std::min_element(all.held.begin(), all.held.end(),
                                       [](const HeldDirectory& a, const HeldDirectory& b) {
                                         return a.lastUse < b.lastUse;
                                       });
        *oldest = std::move(taken);
        d = &*oldest;
      } else {
        all.held.push_back(std::move(taken));
        d = &all.held.back();
      }
    }
    d->lastUse = ++all.uses;
    const auto it = d->firstClusters.find(key);
    found = it != d->firstClusters.end();
    // A name that is absent still returns true, with 0 here; 0 can also be a stored value, so
    // callers must test found.
    firstCluster = found ? it->second : 0;
    return true;
  } catch (const std::bad_alloc&) {
    // Memory can run out at any step above, so everything is given up and the caller searches the
    // disk.
    DropAllHeldDirectories(volume);
    return false;
  }
}

void DropHeldDirectories(Volume& volume, const std::vector<uint32_t>& clusters, bool rootWritten) {
  if (volume.heldDirectories == nullptr) return;
  std::vector<HeldDirectory>& held = volume.heldDirectories->held;
  held.erase(std::remove_if(held.begin(), held.end(),
                            [&](const HeldDirectory& d) {
                              if (d.cluster == 0 && rootWritten) return true;
                              // One shared cluster is enough: a directory read from clusters 5 and
                              // 9 goes when 9 is in the list.
                              for (const uint32_t c : d.clustersRead)
                                if (std::find(clusters.begin(), clusters.end(), c) != clusters.end())
                                  return true;
                              return false;
                            }),
             held.end());
}

void DropAllHeldDirectories(Volume& volume) {
  delete volume.heldDirectories;
  // Null lets the next look-up start with an empty set.
  volume.heldDirectories = nullptr;
}

}  // namespace nk
