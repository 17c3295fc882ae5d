// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/image/changed_directories.h"

#include <map>
#include <set>
#include <vector>

#include "host/image/image_fat.h"

namespace nk::host {

uint32_t ChangedDirectories(Pager& pager) {
  const FatLayout& layout = pager.layout();
  const std::vector<uint32_t> sectors = pager.cache().Sectors();
  bool root = false;
  std::set<uint32_t> clusters;
  for (uint32_t s : sectors) {
    if (s >= layout.firstRootSector && s < layout.firstDataSector) root = true;
    if (s >= layout.firstDataSector && layout.sectorsPerCluster != 0)
      clusters.insert(2 + (s - layout.firstDataSector) / layout.sectorsPerCluster);
  }
  if (clusters.empty()) return root ? 1 : 0;
  const ImageFat fat(pager);
  const uint32_t highest = layout.HighestCluster();
  std::set<uint32_t> heads;
  if (layout.fat32) {
    // The chains' heads found with bounded memory: each pass over the FAT
    // finds the predecessors of the clusters still being traced back; a
    // cluster with none is a head. A directory of at most 65535 entries
    // takes few passes; a cycle in a damaged FAT ends them at the bound.
    std::set<uint32_t> tracing = clusters;
    constexpr int kMostPasses = 4096;
    for (int pass = 0; pass < kMostPasses && !tracing.empty(); ++pass) {
      std::map<uint32_t, uint32_t> previous;
      for (uint32_t c = 2; c <= highest; ++c) {
        const uint32_t next = fat.Entry(c);
        if (tracing.count(next) != 0 && previous.count(next) == 0) previous[next] = c;
      }
      std::set<uint32_t> further;
      for (uint32_t c : tracing) {
        const auto p = previous.find(c);
        if (p == previous.end())
          heads.insert(c);
        else
          further.insert(p->second);
      }
      tracing = std::move(further);
    }
    heads.insert(tracing.begin(), tracing.end());
    return static_cast<uint32_t>(heads.size()) + (root ? 1 : 0);
  }
  // Each cluster's predecessor in its chain, from the FAT as it now is.
  std::vector<uint32_t> previous(static_cast<size_t>(highest) + 1, 0);
  for (uint32_t c = 2; c <= highest; ++c) {
    const uint32_t next = fat.Entry(c);
    if (fat.IsDataCluster(next) && previous[next] == 0) previous[next] = c;
  }
  for (uint32_t c : clusters) {
    uint32_t head = c;
    // A chain has at most as many links as the volume has clusters; a cycle
    // in a damaged FAT ends the walk there.
    for (uint32_t steps = 0; steps <= highest && head <= highest && previous[head] != 0; ++steps)
      head = previous[head];
    heads.insert(head);
  }
  return static_cast<uint32_t>(heads.size()) + (root ? 1 : 0);
}

}  // namespace nk::host
