#include "volume/fat_table.h"

#include <algorithm>

#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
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
  if (table == nullptr) return nullptr;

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
      program.diskError = static_cast<int16_t>(kDiskReadFailed + program.lastDosError);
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
}

void ReloadFat(Volume& volume) {
  if (volume.fatTable != nullptr) ReleaseFat(volume);
  ResetDisks();
  volume.fatTable = LoadFat(volume, 1);
}

bool WriteFat(Volume& volume, int16_t copy) {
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
  uint32_t sector = FirstFatSector(volume, copy);
  uint32_t remaining = SectorsPerFat(volume);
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

uint16_t GetFatEntry(const Volume& volume, uint16_t cluster) {
  if (volume.fatTable == nullptr || cluster >= TableEntries(volume)) return kEndOfChain;
  return loadLe16(volume.fatTable + uint32_t{cluster} * 2);
}

void SetFatEntry(Volume& volume, uint16_t cluster, uint16_t value) {
  if (volume.fatTable == nullptr || cluster >= TableEntries(volume)) return;
  storeLe16(volume.fatTable + uint32_t{cluster} * 2, value);
}

uint16_t CountFreeClusters(const Volume& volume) {
  uint32_t count = 0;
  for (uint32_t c = kFirstDataCluster; c <= volume.highestCluster; ++c)
    if (GetFatEntry(volume, static_cast<uint16_t>(c)) == kFreeCluster) ++count;
  return static_cast<uint16_t>(count);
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
