// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/fat_table.h"

#include <algorithm>
#include <cstdlib>

#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/dir_search_cache.h"
#include "volume/sector_io.h"
#include "volume/volume.h"

namespace nk {

namespace {

// The unit of FAT reading and writing: 8192 bytes of 16-bit entries.
constexpr uint32_t kChunkBytes = 8192;

// Sectors of one chunk, at least one so that every pass advances.
uint32_t ChunkSectors(const Volume& volume) {
  return std::max<uint32_t>(1, kChunkBytes / BytesPerSector(volume));
}

uint32_t FirstFatSector(const Volume& volume, int16_t copy) {
  return static_cast<uint16_t>(ReservedSectors(volume) + (copy - 1) * SectorsPerFat(volume));
}

bool ValidCopy(const Volume& volume, int16_t copy) { return copy >= 1 && copy <= FatCount(volume); }

uint32_t TableEntries(const Volume& volume) { return static_cast<uint32_t>(volume.fatBytes) / 2; }

// Forgets what was kept about the table: count, map, changes, copies.
void ForgetBookkeeping(Volume& volume) {
  std::free(volume.freeMap);
  volume.freeMap = nullptr;
  volume.freeClusters = -1;
  volume.fatCopiesMatch = false;
  volume.fatChangedFirst = volume.fatChangedLast = -1;
  DropAllHeldDirectories(volume);
}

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
  volume.freeMap = map;
  for (uint32_t c = kFirstDataCluster; c <= volume.highestCluster; ++c)
    if (GetFatEntry(volume, static_cast<uint16_t>(c)) == kFreeCluster) MarkInMap(volume, c, true);
  return true;
}

// The first free cluster in first..last (both within 2 to highestCluster),
// 0 for none.
uint16_t FirstFreeIn(const Volume& volume, uint32_t first, uint32_t last) {
  if (first > last) return 0;
  if (volume.freeMap == nullptr) {
    for (uint32_t c = first; c <= last; ++c)
      if (GetFatEntry(volume, static_cast<uint16_t>(c)) == kFreeCluster) return static_cast<uint16_t>(c);
    return 0;
  }
  for (uint32_t word = first / 64; word <= last / 64; ++word) {
    uint64_t bits = volume.freeMap[word];
    if (word == first / 64) bits &= ~uint64_t{0} << (first % 64);
    if (bits == 0) continue;
    const uint32_t c = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
    return c <= last ? static_cast<uint16_t>(c) : 0;
  }
  return 0;
}

}  // namespace

void UnpackFat12(const uint8_t* packed, uint8_t* table, uint32_t n) {
  for (uint32_t a = n; a-- > 0;) {
    const uint16_t word = loadLe16(packed + a * 3 / 2);
    uint16_t value = (a & 1) ? static_cast<uint16_t>(word >> 4) : static_cast<uint16_t>(word & 0x0FFF);
    if ((value & 0x0FF0) == 0x0FF0) value |= 0xF000;
    storeLe16(table + a * 2, value);
  }
}

void PackFat12(const uint8_t* table, uint32_t tableEntries, uint16_t highestCluster, uint8_t* packed,
               uint32_t packedBytes) {
  auto entry = [&](uint32_t index) -> uint32_t {
    return index < tableEntries ? (loadLe16(table + index * 2) & 0x0FFFu) : 0u;
  };
  const uint32_t lastPair = highestCluster / 2u;
  for (uint32_t k = 0; k <= lastPair && 3 * k + 3 <= packedBytes; ++k) {
    const uint32_t pair = entry(2 * k) | (entry(2 * k + 1) << 12);
    packed[3 * k] = static_cast<uint8_t>(pair);
    packed[3 * k + 1] = static_cast<uint8_t>(pair >> 8);
    packed[3 * k + 2] = static_cast<uint8_t>(pair >> 16);
  }
}

uint8_t* LoadFat(Volume& volume, int16_t copy) {
  ProgramValues& program = Program();
  if (!ValidCopy(volume, copy)) {
    program.diskError = DiskErrorWord(kInvalidDriveOrFat);
    return nullptr;
  }
  const uint32_t bytesPerSector = BytesPerSector(volume);
  const uint32_t sectorsPerFat = SectorsPerFat(volume);
  const uint64_t diskBytes = uint64_t{sectorsPerFat} * bytesPerSector;
  const uint64_t tableBytes = volume.isFat12 ? diskBytes * 4 / 3 : diskBytes;
  volume.fatBytes = tableBytes > 0x7FFFFFFF ? 0 : static_cast<int32_t>(tableBytes);
  uint8_t* table = AllocBlock(volume.fatBytes);
  if (table == nullptr) {
    program.diskError = DiskErrorWord(kNoDiskError);  // the caller names the shortage
    return nullptr;
  }

  // A FAT12 chunk is three quarters of a full one: 6144 bytes that unpack to
  // 8192. The packed copy is read whole to the start of the table and then
  // unpacked in place, from the highest entry down.
  uint32_t chunk = ChunkSectors(volume);
  if (volume.isFat12) chunk = std::max<uint32_t>(1, chunk * 3 / 4);
  uint32_t sector = FirstFatSector(volume, copy);
  uint32_t remaining = sectorsPerFat;
  uint8_t* p = table;
  while (remaining > 0) {
    const uint32_t count = std::min(remaining, chunk);
    if (!ReadSectors(volume, sector, count, p)) {
      FreeBlock(table, volume.fatBytes);
      program.diskError = TransferErrorWord(program.lastDosError);
      return nullptr;
    }
    sector += count;
    remaining -= count;
    p += count * bytesPerSector;
  }
  if (volume.isFat12) {
    // Only the drive's clusters are unpacked, and never more entries than the
    // table holds; the entries above them are zero.
    const uint32_t entries = std::min(uint32_t{volume.highestCluster} + 1, TableEntries(volume));
    UnpackFat12(table, table, entries);
    FillBlock(table + entries * 2, volume.fatBytes - static_cast<int32_t>(entries * 2), 0);
  }
  return table;
}

void ReleaseFat(Volume& volume) {
  FreeBlock(volume.fatTable, volume.fatBytes);
  volume.fatTable = nullptr;
  ForgetBookkeeping(volume);
}

void ReloadFat(Volume& volume) {
  if (volume.fatTable != nullptr) ReleaseFat(volume);
  ResetDisks();
  volume.fatTable = LoadFat(volume, 1);
  ForgetBookkeeping(volume);
  volume.fatReadUnderLock = volume.fatTable != nullptr && LockKeepsWritersOff();
}

bool LockKeepsWritersOff() {
  const int16_t level = Program().lockLevel;
  return level == 0 || level >= 2;
}

bool FatHeldIsCurrent(const Volume& volume) {
  return volume.fatTable != nullptr && volume.fatReadUnderLock && LockKeepsWritersOff();
}

namespace {

// Writes the sectors firstSector to firstSector + sectors - 1 of FAT copy n
// (counted from the copy's start) from the table, in chunks.
bool WriteFatSectors(Volume& volume, int16_t copy, uint32_t firstSector, uint32_t sectors) {
  if (!ValidCopy(volume, copy) || volume.fatTable == nullptr) return false;
  const uint32_t bytesPerSector = BytesPerSector(volume);
  const uint32_t diskBytes = uint32_t{SectorsPerFat(volume)} * bytesPerSector;
  const uint8_t* source = volume.fatTable;
  uint8_t* packed = nullptr;
  // The 2 spare bytes take the overhang of the last three-byte pair.
  const int32_t packedBytes = static_cast<int32_t>(diskBytes + 2);
  if (volume.isFat12) {
    packed = AllocBlock(packedBytes);
    if (packed == nullptr) return false;
    FillBlock(packed, packedBytes, 0);
    PackFat12(volume.fatTable, TableEntries(volume), volume.highestCluster, packed,
              static_cast<uint32_t>(packedBytes));
    source = packed;
  } else if (static_cast<uint32_t>(volume.fatBytes) < diskBytes) {
    return false;  // cannot happen: a FAT16 table is the whole copy
  }
  const uint32_t chunk = ChunkSectors(volume);
  uint32_t sector = FirstFatSector(volume, copy) + firstSector;
  uint32_t remaining = sectors;
  source += firstSector * bytesPerSector;
  bool ok = true;
  while (remaining > 0) {
    const uint32_t count = std::min(remaining, chunk);
    if (!WriteSectors(volume, sector, count, source)) {
      ok = false;
      break;
    }
    sector += count;
    remaining -= count;
    source += count * bytesPerSector;
  }
  if (packed != nullptr) FreeBlock(packed, packedBytes);
  return ok;
}

}  // namespace

bool WriteFat(Volume& volume, int16_t copy) { return WriteFatSectors(volume, copy, 0, SectorsPerFat(volume)); }

bool WriteFatChanges(Volume& volume) {
  uint32_t first = 0;
  uint32_t sectors = SectorsPerFat(volume);
  const bool partial = volume.fatCopiesMatch && FatHeldIsCurrent(volume);
  if (partial) {
    if (volume.fatChangedFirst < 0) return true;  // nothing changed
    // The bytes that hold the changed entries on disk.
    const auto lo = static_cast<uint32_t>(volume.fatChangedFirst);
    const auto hi = static_cast<uint32_t>(volume.fatChangedLast);
    const uint32_t firstByte = volume.isFat12 ? lo * 3 / 2 : lo * 2;
    const uint32_t lastByte = volume.isFat12 ? hi * 3 / 2 + 1 : hi * 2 + 1;
    const uint32_t bytesPerSector = BytesPerSector(volume);
    first = firstByte / bytesPerSector;
    const uint32_t last = std::min<uint32_t>(lastByte / bytesPerSector, sectors - 1);
    sectors = last + 1 - first;
  }
  volume.fatCopiesMatch = false;
  for (int16_t copy = 1; copy <= FatCount(volume); ++copy)
    if (!WriteFatSectors(volume, copy, first, sectors)) return false;
  volume.fatCopiesMatch = true;
  volume.fatChangedFirst = volume.fatChangedLast = -1;
  return true;
}

uint16_t GetFatEntry(const Volume& volume, uint16_t cluster) {
  if (volume.fatTable == nullptr || cluster >= TableEntries(volume)) return kEndOfChain;
  return loadLe16(volume.fatTable + uint32_t{cluster} * 2);
}

void SetFatEntry(Volume& volume, uint16_t cluster, uint16_t value) {
  if (volume.fatTable == nullptr || cluster >= TableEntries(volume)) return;
  const uint16_t old = loadLe16(volume.fatTable + uint32_t{cluster} * 2);
  storeLe16(volume.fatTable + uint32_t{cluster} * 2, value);
  if (volume.fatChangedFirst < 0 || cluster < volume.fatChangedFirst) volume.fatChangedFirst = cluster;
  if (cluster > volume.fatChangedLast) volume.fatChangedLast = cluster;
  const bool counted = cluster >= kFirstDataCluster && cluster <= volume.highestCluster;
  const bool wasFree = old == kFreeCluster;
  const bool isFree = value == kFreeCluster;
  if (!counted || wasFree == isFree) return;
  if (volume.freeClusters >= 0) volume.freeClusters += isFree ? 1 : -1;
  if (volume.freeMap != nullptr) MarkInMap(volume, cluster, isFree);
}

uint16_t CountFreeClusters(const Volume& volume) {
  uint32_t count = 0;
  for (uint32_t c = kFirstDataCluster; c <= volume.highestCluster; ++c)
    if (GetFatEntry(volume, static_cast<uint16_t>(c)) == kFreeCluster) ++count;
  return static_cast<uint16_t>(count);
}

uint32_t FreeClusterCount(Volume& volume) {
  if (volume.freeClusters < 0) volume.freeClusters = CountFreeClusters(volume);
  return static_cast<uint32_t>(volume.freeClusters);
}

uint16_t NextFreeCluster(Volume& volume, uint16_t cluster) {
  const uint32_t highest = volume.highestCluster;
  if (highest < kFirstDataCluster) return 0;
  BuildFreeMap(volume);  // without it the table is searched
  const uint32_t from = std::max<uint32_t>(uint32_t{cluster} + 1, kFirstDataCluster);
  const uint16_t above = from <= highest ? FirstFreeIn(volume, from, highest) : 0;
  if (above != 0) return above;
  return FirstFreeIn(volume, kFirstDataCluster, std::min<uint32_t>(cluster, highest));
}

uint16_t NextCluster(const Volume& volume, uint16_t cluster) {
  const uint16_t next = GetFatEntry(volume, cluster);
  return next < kFirstDataCluster || next > volume.highestCluster ? 0 : next;
}

ChainExtent MeasureChain(const Volume& volume, uint16_t firstCluster) {
  // A chain without a cycle visits its first cluster and then distinct
  // clusters from 2 to highestCluster: at most highestCluster in all.
  const uint32_t bound = std::max<uint32_t>(1, volume.highestCluster);
  ChainExtent extent;
  uint16_t c = firstCluster;
  for (;;) {
    ++extent.clusters;
    const uint16_t next = NextCluster(volume, c);
    if (next == 0) return extent;
    if (extent.clusters >= bound) {
      extent.endless = true;
      return extent;
    }
    c = next;
  }
}

uint16_t ChainEntryCount(const Volume& volume, uint16_t firstCluster) {
  if (firstCluster == 0) return RootEntries(volume);
  const uint64_t entries =
      uint64_t{MeasureChain(volume, firstCluster).clusters} * EntriesPerCluster(volume);
  return static_cast<uint16_t>(std::min<uint64_t>(entries, 0xFFFF));
}

uint32_t ClusterToSector(const Volume& volume, uint16_t cluster) {
  // The root's size counts in 32 bits, as in the geometry (a root of 2048
  // entries or more fills 65536 bytes or more).
  const uint32_t dataStart = uint32_t{RootSector(volume)} + RootSectorCount(volume);
  return dataStart + uint32_t{static_cast<uint16_t>(cluster - 2)} * SectorsPerCluster(volume);
}

bool ReadCluster(Volume& volume, uint16_t cluster) {
  if (!CachedRead(volume, static_cast<int32_t>(ClusterToSector(volume, cluster)))) return false;
  volume.bufferCluster = cluster;
  return true;
}

}  // namespace nk
