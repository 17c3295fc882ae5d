// SPDX-License-Identifier: GPL-3.0-or-later
// The physical limit of a backup and a restore of a FAT12/FAT16 volume:
// read_directory_clusters FILE [write]. Reads the boot sector and the first
// FAT once, then every directory of the tree exactly once, from the root
// down, one pread per run of neighbouring clusters; with "write", puts every
// run back with one pwrite (the same bytes) and syncs the file once at the
// end, as a restore that rewrites every directory would at the least. Says
// how many directories, runs and bytes it moved.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/fat_layout.h"
#include "support/le.h"

namespace {

bool ReadAt(int fd, uint8_t* out, size_t count, uint64_t at) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(at + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, const uint8_t* bytes, size_t count, uint64_t at) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, bytes + done, count - done, static_cast<off_t>(at + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct Volume {
  uint32_t sectorBytes = 0;
  uint32_t clusterBytes = 0;
  uint64_t fatStart = 0;
  uint64_t rootStart = 0;
  uint32_t rootBytes = 0;
  uint64_t dataStart = 0;
  uint32_t highestCluster = 0;
  bool fat12 = false;
  std::vector<uint8_t> fat;

  uint32_t Next(uint32_t cluster) const {
    if (fat12) {
      const size_t at = cluster + cluster / 2;
      if (at + 1 >= fat.size()) return 0xFFFF;
      const uint16_t pair = nk::loadLe16(&fat[at]);
      const uint32_t value = (cluster & 1) ? (pair >> 4) : (pair & 0x0FFF);
      return value >= 0xFF7 ? 0xFFFF : value;
    }
    const size_t at = size_t{cluster} * 2;
    return at + 1 < fat.size() ? nk::loadLe16(&fat[at]) : 0xFFFF;
  }
  uint64_t ClusterOffset(uint32_t cluster) const { return dataStart + uint64_t{cluster - 2} * clusterBytes; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "write") != 0)) {
    std::fprintf(stderr, "usage: read_directory_clusters FILE [write]\n");
    return 2;
  }
  const bool write = argc == 3;
  const int fd = open(argv[1], write ? O_RDWR : O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  uint8_t boot[512];
  if (!ReadAt(fd, boot, sizeof boot, 0)) return 1;
  Volume v;
  v.sectorBytes = nk::loadLe16(boot + nk::boot::kBytesPerSector);
  const uint32_t sectorsPerCluster = boot[nk::boot::kSectorsPerCluster];
  const uint32_t reserved = nk::loadLe16(boot + nk::boot::kReservedSectors);
  const uint32_t fats = boot[nk::boot::kFatCount];
  const uint32_t rootEntries = nk::loadLe16(boot + nk::boot::kRootEntries);
  const uint32_t sectorsPerFat = nk::loadLe16(boot + nk::boot::kSectorsPerFat);
  uint32_t total = nk::loadLe16(boot + nk::boot::kTotalSectors16);
  if (total == 0) total = nk::loadLe32(boot + nk::boot::kTotalSectors32);
  if (v.sectorBytes == 0 || sectorsPerCluster == 0 || sectorsPerFat == 0) {
    std::fprintf(stderr, "read_directory_clusters: not a FAT12/FAT16 volume\n");
    return 1;
  }
  v.clusterBytes = v.sectorBytes * sectorsPerCluster;
  v.fatStart = uint64_t{reserved} * v.sectorBytes;
  v.rootStart = v.fatStart + uint64_t{fats} * sectorsPerFat * v.sectorBytes;
  v.rootBytes = rootEntries * 32;
  const uint32_t rootSectors = (v.rootBytes + v.sectorBytes - 1) / v.sectorBytes;
  v.dataStart = v.rootStart + uint64_t{rootSectors} * v.sectorBytes;
  const uint32_t firstData = reserved + fats * sectorsPerFat + rootSectors;
  const uint32_t clusters = (total - firstData) / sectorsPerCluster;
  v.highestCluster = clusters + 1;
  v.fat12 = clusters < 4085;
  v.fat.resize(size_t{sectorsPerFat} * v.sectorBytes);
  if (!ReadAt(fd, v.fat.data(), v.fat.size(), v.fatStart)) return 1;

  uint64_t directories = 0, runs = 0, bytes = 0;
  std::vector<uint8_t> buffer;
  std::vector<uint32_t> pending;  // first clusters of the directories still to read
  // The root first, then each directory found, once: a subdirectory's
  // cluster is taken only from its parent's entry, and a cluster is read at
  // most once, so a damaged tree cannot loop.
  std::vector<bool> seen(size_t{v.highestCluster} + 1, false);
  bool root = true;
  while (root || !pending.empty()) {
    buffer.clear();
    std::vector<std::pair<uint64_t, size_t>> pieces;  // offset, bytes of each run
    if (root) {
      pieces.push_back({v.rootStart, v.rootBytes});
    } else {
      uint32_t cluster = pending.back();
      pending.pop_back();
      while (cluster >= 2 && cluster <= v.highestCluster && !seen[cluster]) {
        seen[cluster] = true;
        const uint64_t at = v.ClusterOffset(cluster);
        if (!pieces.empty() && pieces.back().first + pieces.back().second == at) {
          pieces.back().second += v.clusterBytes;
        } else {
          pieces.push_back({at, v.clusterBytes});
        }
        cluster = v.Next(cluster);
      }
    }
    root = false;
    for (const auto& [at, count] : pieces) {
      const size_t from = buffer.size();
      buffer.resize(from + count);
      if (!ReadAt(fd, buffer.data() + from, count, at)) return 1;
      if (write && !WriteAt(fd, buffer.data() + from, count, at)) return 1;
      ++runs;
      bytes += count;
    }
    ++directories;
    for (size_t e = 0; e + 32 <= buffer.size(); e += 32) {
      const uint8_t* entry = &buffer[e];
      if (entry[0] == 0) break;
      if (entry[0] == 0xE5 || entry[0] == '.' || entry[nk::kAttributesOffset] == 0x0F) continue;
      if ((entry[nk::kAttributesOffset] & 0x18) != 0x10) continue;  // subdirectories only
      pending.push_back(nk::loadLe16(entry + 26));
    }
  }
  if (write && fdatasync(fd) != 0) return 1;
  close(fd);
  std::printf("%s: %llu directories, %llu runs, %llu bytes %s\n", argv[1],
              static_cast<unsigned long long>(directories), static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(bytes), write ? "read and written back" : "read");
  return 0;
}
