// SPDX-License-Identifier: GPL-3.0-or-later
// Strips the long names of every directory of an image, as an 8.3-only
// program leaves them: strip_long_names FILE [compact|delete|shorten|sort].
// "sort" leaves the slots and moves every directory's 8.3 entries one place
// on, as a sorting tool does: each file then has another file's slots in
// front of it, and the rescue has its evidence.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lfn_reader.h"
#include "lfn_stripper.h"

namespace {

// Rotates the live 8.3 entries of every directory by one place.
int SortEveryDirectory(const std::string& path) {
  const nk::test::VolumeScan scan = nk::test::ScanVolume(path);
  if (!scan.ok) {
    std::fprintf(stderr, "strip_long_names: %s\n", scan.problem.c_str());
    return 1;
  }
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const nk::test::FatGeometry& g = scan.geometry;
  const uint32_t perCluster = g.clusterBytes() / 32;
  uint32_t moved = 0;
  for (const nk::test::FoundDirectory& d : scan.directories) {
    auto offset = [&](uint32_t i) {
      if (d.firstCluster == 0) return uint64_t{g.rootSector} * g.bytesPerSector + i * 32u;
      const uint32_t cluster = d.chain[i / perCluster];
      return (uint64_t{g.firstDataSector} + uint64_t{cluster - 2} * g.sectorsPerCluster) * g.bytesPerSector +
             (i % perCluster) * 32u;
    };
    std::vector<uint32_t> live;
    for (uint32_t i = 0; i < d.usedEntries; ++i) {
      const auto* e = reinterpret_cast<const uint8_t*>(d.entries.data() + i * 32);
      if (e[0] == 0xE5 || e[0] == '.' || e[11] == 0x0F || (e[11] & 0x08) != 0) continue;
      live.push_back(i);
    }
    for (size_t k = 0; k < live.size(); ++k) {
      file.seekp(static_cast<std::streamoff>(offset(live[k])));
      file.write(d.entries.data() + live[(k + 1) % live.size()] * 32, 32);
      ++moved;
    }
  }
  file.close();
  if (!file) {
    std::fprintf(stderr, "strip_long_names: %s cannot be written\n", path.c_str());
    return 1;
  }
  std::printf("%s: %zu directories sorted, %u 8.3 entries moved\n", path.c_str(), scan.directories.size(), moved);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: strip_long_names FILE [compact|delete|shorten|sort]\n");
    return 2;
  }
  const std::string how = argc == 3 ? argv[2] : "shorten";
  if (how == "sort") return SortEveryDirectory(argv[1]);
  nk::test::StripMode mode = nk::test::StripMode::CompactAndShorten;
  if (how == "compact") {
    mode = nk::test::StripMode::Compact;
  } else if (how == "delete") {
    mode = nk::test::StripMode::MarkDeleted;
  } else if (how != "shorten") {
    std::fprintf(stderr, "strip_long_names: unknown way %s\n", how.c_str());
    return 2;
  }
  const nk::test::StripResult r = nk::test::StripLongNames(argv[1], mode);
  if (!r.ok) {
    std::fprintf(stderr, "strip_long_names: %s\n", r.problem.c_str());
    return 1;
  }
  std::printf("%s: %u directories %s, %u slots, %u clusters freed\n", argv[1], r.directories,
              nk::test::StripModeName(mode), r.slotsRemoved, r.clustersFreed);
  return 0;
}
