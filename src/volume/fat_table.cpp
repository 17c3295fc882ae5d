// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/fat_table.h"

#include <algorithm>
#include <cstdlib>

#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/checked_directories.h"
#include "volume/dir_search_cache.h"
#include "volume/fat_entries.h"
#include "volume/sector_io.h"
#include "volume/volume.h"

namespace nk {

namespace {

// Forgets what was kept about the table: count, map, changes, copies.
void ForgetBookkeeping(Volume& volume) {
  std::free(volume.freeMap);
  volume.freeMap = nullptr;
  // A negative count means not counted yet, since 0 is a real answer on a full drive;
  // FreeClusterCount counts again when it sees one.
  volume.freeClusters = -1;
  volume.fatCopiesMatch = false;
  // Both ends at -1 stand for no change noted; SetFatEntry and SurveyFat test the first for being
  // negative.
  volume.fatChangedFirst = volume.fatChangedLast = -1;
  DropAllHeldDirectories(volume);
  DropAllKeptDirectories(volume);
}

// One bit for each number from 0 to highestCluster, rounded up to whole words: 63 needs 1 word, 64
// needs 2, because cluster 64 is bit 0 of word 1.
uint32_t MapWords(const Volume& volume) { return (uint32_t{volume.highestCluster} + 1 + 63) / 64; }

void MarkInMap(Volume& volume, uint32_t cluster, bool free) {
  const uint64_t bit = uint64_t{1} << (cluster % 64);
  if (free) {
    volume.freeMap[cluster / 64] |= bit;
  } else {
    volume.freeMap[cluster / 64] &= ~bit;
  }
}

// Builds the map of free clusters from the table; false without memory.
bool BuildFreeMap(Volume& volume) {
  if (volume.freeMap != nullptr) return true;
  auto* map = static_cast<uint64_t*>(std::calloc(MapWords(volume), sizeof(uint64_t)));
  if (map == nullptr) return false;
  // The map must be in place before the loop, as MarkInMap writes through volume.freeMap. It
  // starts zeroed, every cluster taken, so only the free ones are marked.
  volume.freeMap = map;
  for (uint32_t c = kFirstDataCluster; c <= volume.highestCluster; ++c)
    if (GetFatEntry(volume, c) == kFreeCluster) MarkInMap(volume, c, true);
  return true;
}

// The first free cluster in first..last (both within 2 to highestCluster),
// 0 for none.
uint32_t FirstFreeIn(const Volume& volume, uint32_t first, uint32_t last) {
  // The wrapped search of NextFreeCluster comes here with last below 2 when it was asked about
  // cluster 0 or 1.
  if (first > last) return 0;
  if (volume.freeMap == nullptr) {
    for (uint32_t c = first; c <= last; ++c)
      if (GetFatEntry(volume, c) == kFreeCluster) return c;
    return 0;
  }
  for (uint32_t word = first / 64; word <= last / 64; ++word) {
    uint64_t bits = volume.freeMap[word];
    // Clears the bits below first in its word: for first 70, bits 0 to 5 of word 1 go, so clusters
    // 64 to 69 are not found.
    if (word == first / 64) bits &= ~uint64_t{0} << (first % 64);
    // The count of trailing zeros is undefined for 0, so an empty word must be passed over before
    // it.
    if (bits == 0) continue;
    const uint32_t c = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
    // Bits are met in ascending order, so a first hit beyond last, possible only in the last word,
    // proves that the range holds no free cluster.
    return c <= last ? c : 0;
  }
  return 0;
}

}  // namespace

const FatEntries& EntriesOf(const Volume& volume) {
  if (volume.isFat32) return Fat32Entries();
  return volume.isFat12 ? Fat12Entries() : Fat16Entries();
}

uint32_t BadClusterMark(const Volume& volume) { return EntriesOf(volume).BadMark(); }
uint32_t EndOfChainMark(const Volume& volume) { return EntriesOf(volume).EndMark(); }
bool EndsChain(const Volume& volume, uint32_t entry) { return entry >= EntriesOf(volume).FirstEndMark(); }
uint64_t FatBytesNeeded(const Volume& volume) { return EntriesOf(volume).BytesFor(volume.highestCluster); }
bool FatReadFailed(const Volume& volume) { return EntriesOf(volume).ReadFailed(volume); }

void ReleaseFat(Volume& volume) {
  if (volume.fatTable != nullptr) EntriesOf(volume).Release(volume);
  volume.fatTable = nullptr;
  ForgetBookkeeping(volume);
}

void ReloadFat(Volume& volume) {
  if (volume.fatTable != nullptr) ReleaseFat(volume);
  ResetDisks();
  if (!EntriesOf(volume).Load(volume)) volume.fatTable = nullptr;
  // ReleaseFat is skipped when no table was held, so a count or map made in that state is dropped
  // here.
  ForgetBookkeeping(volume);
  // Noted at the moment of the read, because a lock taken later says nothing about what was
  // written in between.
  volume.fatReadUnderLock = volume.fatTable != nullptr && LockKeepsWritersOff();
}

bool LockKeepsWritersOff() {
  const int16_t level = Program().lockLevel;
  return level == 0 || level >= 2;
}

bool FatHeldIsCurrent(const Volume& volume) {
  return volume.fatTable != nullptr && volume.fatReadUnderLock && LockKeepsWritersOff();
}

bool WriteFatChanges(Volume& volume) {
  if (volume.fatTable == nullptr) return false;
  return EntriesOf(volume).WriteChanges(volume);
}

bool CompareFatCopy(Volume& volume, int16_t copy, uint32_t& firstDifference) {
  return EntriesOf(volume).CompareCopy(volume, copy, firstDifference);
}

bool SurveyFat(Volume& volume, uint32_t& firstDifference) {
  firstDifference = 0;
  if (volume.fatTable == nullptr) return false;
  FatSurvey survey;
  if (!EntriesOf(volume).Survey(volume, survey)) return false;
  firstDifference = survey.firstDifference;
  // The pass read the disk: it stands for the table held only while that
  // holds no change the disk has not had.
  if (survey.freeMap != nullptr && volume.freeMap == nullptr && volume.fatChangedFirst < 0) {
    // The volume owns the map from here on, and ForgetBookkeeping frees it. Map and count are
    // taken together so that they agree.
    volume.freeMap = survey.freeMap;
    volume.freeClusters = static_cast<int32_t>(survey.freeCount);
  } else {
    std::free(survey.freeMap);
  }
  return true;
}

const uint64_t* FreeClusterMap(const Volume& volume) { return volume.freeMap; }

uint32_t GetFatEntry(const Volume& volume, uint32_t cluster) {
  if (volume.fatTable == nullptr) return EndOfChainMark(volume);
  return EntriesOf(volume).Get(volume, cluster);
}

void SetFatEntry(Volume& volume, uint32_t cluster, uint32_t value) {
  if (volume.fatTable == nullptr) return;
  uint32_t old = 0;
  if (!EntriesOf(volume).Put(volume, cluster, value, old)) return;
  const auto noted = static_cast<int32_t>(cluster);
  // The changes are kept as one range from lowest to highest: entries 5 and 9 give 5 to 9, with
  // the unchanged ones between included.
  if (volume.fatChangedFirst < 0 || noted < volume.fatChangedFirst) volume.fatChangedFirst = noted;
  if (noted > volume.fatChangedLast) volume.fatChangedLast = noted;
  // Entries 0 and 1 are noted as changed above but stand for no cluster, so they never touch the
  // count or the map.
  const bool counted = cluster >= kFirstDataCluster && cluster <= volume.highestCluster;
  const bool wasFree = old == kFreeCluster;
  const bool isFree = value == kFreeCluster;
  // Only a step between free and taken matters here; relinking a cluster from 5 to 6 leaves count
  // and map as they are.
  if (!counted || wasFree == isFree) return;
  // A count not yet made stays negative: the later count reads the table, which already holds this
  // change.
  if (volume.freeClusters >= 0) volume.freeClusters += isFree ? 1 : -1;
  if (volume.freeMap != nullptr) MarkInMap(volume, cluster, isFree);
}

uint32_t CountFreeClusters(const Volume& volume) {
  uint32_t count = 0;
  for (uint32_t c = kFirstDataCluster; c <= volume.highestCluster; ++c)
    if (GetFatEntry(volume, c) == kFreeCluster) ++count;
  return count;
}

uint32_t FreeClusterCount(Volume& volume) {
  if (volume.freeClusters < 0) volume.freeClusters = static_cast<int32_t>(CountFreeClusters(volume));
  return static_cast<uint32_t>(volume.freeClusters);
}

uint32_t NextFreeCluster(Volume& volume, uint32_t cluster) {
  const uint32_t highest = volume.highestCluster;
  if (highest < kFirstDataCluster) return 0;
  BuildFreeMap(volume);  // without it the table is searched
  // Clusters 0 and 1 start the search at 2. The highest cluster gives a start beyond the end, so
  // only the wrapped search below runs.
  const uint32_t from = std::max<uint32_t>(cluster + 1, kFirstDataCluster);
  const uint32_t above = from <= highest ? FirstFreeIn(volume, from, highest) : 0;
  if (above != 0) return above;
  // With highest 100 and cluster 50, the search covers 51 to 100 and then 2 to 50.
  return FirstFreeIn(volume, kFirstDataCluster, std::min<uint32_t>(cluster, highest));
}

uint32_t NextCluster(const Volume& volume, uint32_t cluster) {
  const uint32_t next = GetFatEntry(volume, cluster);
  // A free entry, a 1, a bad mark and an end mark all give 0, so a caller that must tell a proper
  // end from a broken chain has to look at the entry itself.
  return next < kFirstDataCluster || next > volume.highestCluster ? 0 : next;
}

ChainExtent MeasureChain(const Volume& volume, uint32_t firstCluster) {
  // A chain without a cycle visits its first cluster and then distinct
  // clusters from 2 to highestCluster: at most highestCluster in all.
  const uint32_t bound = std::max<uint32_t>(1, volume.highestCluster);
  ChainExtent extent;
  uint32_t c = firstCluster;
  for (;;) {
    ++extent.clusters;
    const uint32_t next = NextCluster(volume, c);
    if (next == 0) return extent;
    // Tested only after a next cluster was found, so a chain that ends exactly at the bound is not
    // called endless. With highestCluster 4, the cycle 2, 3, 2 stops after 4 visits.
    if (extent.clusters >= bound) {
      extent.endless = true;
      return extent;
    }
    c = next;
  }
}

uint16_t ChainEntryCount(const Volume& volume, uint32_t firstCluster) {
  if (firstCluster == 0 && HasRootArea(volume)) return RootEntries(volume);
  // The product is made in 64 bits and capped before it is narrowed: 512 clusters of 128 entries
  // make 65536, which would otherwise become 0.
  const uint64_t entries =
      uint64_t{MeasureChain(volume, ChainOfDirectory(volume, firstCluster)).clusters} * EntriesPerCluster(volume);
  return static_cast<uint16_t>(std::min<uint64_t>(entries, 0xFFFF));
}

uint32_t ClusterToSector(const Volume& volume, uint32_t cluster) {
  if (volume.isFat32) {
    const uint32_t dataStart = ReservedSectors(volume) + uint32_t{FatCount(volume)} * SectorsPerFat32(volume);
    // Cluster 2 is the first of the data area. With 32 reserved sectors, 2 FATs of 1000 and 8
    // sectors per cluster, the data starts at 2032 and cluster 5 at 2056.
    return dataStart + (cluster - 2) * SectorsPerCluster(volume);
  }
  // The root's size counts in 32 bits, as in the geometry (a root of 2048
  // entries or more fills 65536 bytes or more).
  const uint32_t dataStart = uint32_t{RootSector(volume)} + RootSectorCount(volume);
  return dataStart + uint32_t{static_cast<uint16_t>(cluster - 2)} * SectorsPerCluster(volume);
}

bool ReadCluster(Volume& volume, uint32_t cluster) {
  // A failed read returns before bufferCluster is set, so the cluster asked for is not recorded as
  // held.
  if (!CachedRead(volume, static_cast<int32_t>(ClusterToSector(volume, cluster)))) return false;
  volume.bufferCluster = cluster;
  return true;
}

}  // namespace nk
