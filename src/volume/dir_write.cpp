// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/dir_write.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/checked_directories.h"
#include "volume/dir_read.h"
#include "volume/dir_search_cache.h"
#include "volume/fat_table.h"
#include "volume/sector_io.h"
#include "volume/volume.h"

namespace nk {

namespace {

// The last cluster of a sound chain, or 0 when the chain is damaged: an entry
// 0 or 1, a bad-cluster mark or a cluster beyond the drive inside it, or a
// walk that meets its bound (a cycle).
uint32_t LastClusterOf(const Volume& volume, uint32_t first) {
  const uint32_t bound = std::max<uint32_t>(1, volume.highestCluster);
  uint32_t last = first;
  for (uint32_t visited = 1; visited <= bound; ++visited) {
    const uint32_t next = GetFatEntry(volume, last);
    if (next < kFirstDataCluster) return 0;
    if (next > volume.highestCluster) return EndsChain(volume, next) ? last : 0;
    last = next;
  }
  return 0;
}

// Entries still missing from the capacity of a measured chain.
int64_t Shortfall(const Volume& volume, const ChainExtent& chain, uint32_t neededEntries) {
  const uint64_t held = uint64_t{chain.clusters} * EntriesPerCluster(volume);
  return static_cast<int64_t>(neededEntries) - static_cast<int64_t>(held);
}

// Entries still missing from a directory's capacity (a root area's is fixed).
int64_t Shortfall(const Volume& volume, uint32_t first, uint32_t neededEntries) {
  if (first == 0 && HasRootArea(volume)) return static_cast<int64_t>(neededEntries) - RootEntries(volume);
  return Shortfall(volume, MeasureChain(volume, ChainOfDirectory(volume, first)), neededEntries);
}

// Links `needed` free clusters after `last`, searching upward and wrapping to
// cluster 2, and ends the chain. The caller has counted enough free
// clusters; each search goes on from the cluster the last one found. The
// clusters are all found before the first link is made, so that a search
// that comes up short (a count that was wrong) changes nothing: on FAT32 a
// page of the FAT window that must make room is written out, and a half
// linked chain must never be among what it writes.
bool Allocate(Volume& volume, uint32_t last, uint32_t needed) {
  std::vector<uint32_t> taken;
  std::unordered_set<uint32_t> seen;
  for (uint32_t from = last; taken.size() < needed; from = taken.back()) {
    // The clusters found are not yet marked taken: a search that wraps
    // around to one of them has run out.
    const uint32_t cluster = NextFreeCluster(volume, from);
    if (cluster == 0 || !seen.insert(cluster).second) return false;
    taken.push_back(cluster);
  }
  std::vector<uint32_t> changed{last};
  for (const uint32_t cluster : taken) {
    changed.push_back(cluster);
    SetFatEntry(volume, last, cluster);
    last = cluster;
  }
  if (!taken.empty()) SetFatEntry(volume, last, EndOfChainMark(volume));
  // A directory held by the path search whose chain ran into one of these
  // clusters would read on past it now.
  DropHeldDirectories(volume, changed, false);
  DropKeptDirectories(volume, changed, false);
  // A FAT32 sector that could not be read leaves the table held half
  // linked: it is no longer the FAT on the disk.
  if (FatReadFailed(volume)) {
    volume.fatReadUnderLock = false;
    return false;
  }
  return true;
}

}  // namespace

bool ExtendChain(Volume& volume, uint32_t firstCluster, uint32_t neededEntries) {
  if (Shortfall(volume, firstCluster, neededEntries) <= 0) return true;
  // A root area's size is fixed (a FAT32 root is a chain like any other),
  // and a chain must start at a data cluster.
  firstCluster = ChainOfDirectory(volume, firstCluster);
  if (firstCluster < kFirstDataCluster || firstCluster > volume.highestCluster) return false;

  // The extension starts from the FAT now on the disk: the table held, when
  // the lock has kept other writers off since it was read, else a fresh one.
  if (!FatHeldIsCurrent(volume)) {
    ReloadFat(volume);
    if (volume.fatTable == nullptr) return false;
  }
  const int64_t shortfall = Shortfall(volume, firstCluster, neededEntries);
  if (shortfall <= 0) return true;
  const uint32_t entriesPerCluster = EntriesPerCluster(volume);
  if (entriesPerCluster == 0) return false;
  const uint32_t clustersNeeded =
      static_cast<uint32_t>((shortfall + entriesPerCluster - 1) / entriesPerCluster);
  if (FreeClusterCount(volume) < clustersNeeded) return false;

  const uint32_t last = LastClusterOf(volume, firstCluster);
  if (last == 0) return false;
  if (!Allocate(volume, last, clustersNeeded)) return false;

  return WriteFatChanges(volume);
}

uint32_t MostEntries(Volume& volume, uint32_t firstCluster) {
  constexpr uint32_t kUnbounded = UINT32_MAX;
  // A FAT32 root is a chain like any other.
  firstCluster = ChainOfDirectory(volume, firstCluster);
  if (firstCluster == 0) return RootEntries(volume);
  const ChainExtent chain = MeasureChain(volume, firstCluster);
  const uint32_t entriesPerCluster = EntriesPerCluster(volume);
  if (chain.endless || entriesPerCluster == 0) return kUnbounded;
  // Counted on the FAT now on the disk, as a growth itself would be.
  if (!FatHeldIsCurrent(volume)) {
    ReloadFat(volume);
    if (volume.fatTable == nullptr) return kUnbounded;
  }
  const uint64_t most = (uint64_t{chain.clusters} + FreeClusterCount(volume)) * entriesPerCluster;
  return most > kUnbounded ? kUnbounded : static_cast<uint32_t>(most);
}

namespace {

// Where a directory's image goes: its first cluster (0 for the root), the
// cluster and sector the writing starts at, and the sectors of its space.
struct DirectorySpace {
  uint32_t first = 0;  // 0 only for a root area
  uint32_t cluster = 0;
  uint32_t sector = 0;
  int64_t sectorsLeft = 0;
};

// The sectors from a directory's start up to the one that takes the end
// marker after the image's entries. A rewrite that did not grow the
// directory ends there and leaves its later sectors as they are. On a sound
// volume they hold nothing of the directory (the image holds every entry it
// had before its end marker). On a volume whose boot sector lies in a way
// that the check cannot see (a root-entry count larger than the root area
// was made with, on a volume without subdirectories; a cluster size larger
// than the one formatted, where the only subdirectory starts at cluster 2
// and no file is longer than a cluster), they are the first clusters of the data area, and zeros written there
// would go over files.
int64_t SectorsThroughEndMarker(const Volume& volume, const DirImage& image) {
  const uint32_t bytes = (uint32_t{image.count} + 1) * kEntryBytes;
  return (bytes + BytesPerSector(volume) - 1) / BytesPerSector(volume);
}

// The root area, when it holds the image's entries.
bool RootSpace(Volume& volume, const DirImage& image, DirectorySpace& space) {
  if (image.count > RootEntries(volume)) {
    Program().diskError = DiskErrorWord(kRootTooSmall);
    return false;
  }
  space.sector = RootSector(volume);
  space.sectorsLeft = std::min<int64_t>(RootSectorCount(volume), SectorsThroughEndMarker(volume, image));
  DropHeldDirectories(volume, {}, true);  // the path search reads it no more from memory
  DropKeptDirectories(volume, {}, true);
  return true;
}

// The chain from `first`, grown when it holds fewer entries than the image.
// A grown chain is written to its end: the new clusters keep old bytes until
// they are written, and every cluster before them holds entries.
bool ChainSpace(Volume& volume, uint32_t first, const DirImage& image, DirectorySpace& space) {
  // A chain that runs in a cycle would be written around and around, the
  // zeros after the entries overwriting the entries themselves.
  ChainExtent chain = MeasureChain(volume, first);
  const bool grows = !chain.endless && Shortfall(volume, chain, image.count) > 0;
  if (grows) {
    if (!ExtendChain(volume, first, image.count)) {
      Program().diskError = DiskErrorWord(kChainNotExtended);
      return false;
    }
    chain = MeasureChain(volume, first);
  }
  if (chain.endless || Shortfall(volume, chain, image.count) > 0) {
    Program().diskError = DiskErrorWord(kChainNotExtended);
    return false;
  }
  space.cluster = first;
  space.sector = ClusterToSector(volume, first);
  space.sectorsLeft = int64_t{chain.clusters} * SectorsPerCluster(volume);
  if (!grows) space.sectorsLeft = std::min(space.sectorsLeft, SectorsThroughEndMarker(volume, image));
  // The directories held by the path search that were read from the
  // clusters about to be written.
  std::vector<uint32_t> written;
  for (uint32_t c = first; c != 0 && written.size() < chain.clusters; c = NextCluster(volume, c))
    written.push_back(c);
  DropHeldDirectories(volume, written, first == RootCluster(volume) && volume.isFat32);
  DropKeptDirectories(volume, written, first == RootCluster(volume) && volume.isFat32);
  return true;
}

// Writes the image's entries from the start of the space and zero bytes to
// its end, one cluster at a time through the cluster buffer.
bool WriteEntries(Volume& volume, const DirImage& image, DirectorySpace space) {
  ProgramValues& program = Program();
  const uint32_t sectorsPerCluster = SectorsPerCluster(volume);
  const uint32_t entriesPerCluster = EntriesPerCluster(volume);
  const uint8_t* source = image.buffer;
  uint32_t entriesLeft = image.count;
  for (;;) {
    volume.bufferCluster = space.cluster;
    volume.bufferSector = static_cast<int32_t>(space.sector);
    if (entriesLeft > entriesPerCluster) {
      MoveBlock(source, volume.clusterBuffer, volume.bytesPerCluster);
      source += volume.bytesPerCluster;
      entriesLeft -= entriesPerCluster;
    } else {
      MoveBlock(source, volume.clusterBuffer, static_cast<int32_t>(entriesLeft * kEntryBytes));
      FillBlock(volume.clusterBuffer + entriesLeft * kEntryBytes,
                static_cast<int32_t>((entriesPerCluster - entriesLeft) * kEntryBytes), 0);
      entriesLeft = 0;
    }
    const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(sectorsPerCluster, space.sectorsLeft));
    const bool written = WriteSectors(volume, space.sector, count, volume.clusterBuffer);
    // A group cut short (at the end marker's sector, or at the root area's
    // end) leaves the disk's bytes after it, which the buffer does not hold.
    if (count < sectorsPerCluster) {
      volume.bufferCluster = 0;
      volume.bufferSector = -1;
    }
    if (!written) {
      program.diskError = TransferErrorWord(program.lastDosError);
      return false;
    }
    space.sectorsLeft -= sectorsPerCluster;
    if (space.sectorsLeft <= 0) return true;
    if (space.first == 0) {
      space.sector += sectorsPerCluster;
    } else {
      space.cluster = NextCluster(volume, space.cluster);
      if (space.cluster == 0) {
        program.diskError = DiskErrorWord(kChainNotExtended);
        return false;
      }
      space.sector = ClusterToSector(volume, space.cluster);
    }
  }
}

}  // namespace

bool WriteDirectory(const std::string& path, uint32_t expectedFirstCluster, const DirImage& image,
                    Volume& volume) {
  const int32_t found = FindDirectory(path, volume);
  if (found < 0 || static_cast<uint32_t>(found) != expectedFirstCluster) {
    Program().diskError = DiskErrorWord(kDirectoryNotFoundAgain);
    return false;
  }
  DirectorySpace space;
  space.first = ChainOfDirectory(volume, static_cast<uint32_t>(found));
  const bool ready = space.first == 0 ? RootSpace(volume, image, space)
                                      : ChainSpace(volume, space.first, image, space);
  return ready && WriteEntries(volume, image, space);
}

}  // namespace nk
