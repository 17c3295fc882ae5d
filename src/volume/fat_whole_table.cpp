// SPDX-License-Identifier: GPL-3.0-or-later
// FAT12 and FAT16: the table held whole in memory, one 16-bit entry per
// cluster number, read and written in chunks of 8192 bytes.
#include <algorithm>

#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/fat_entries.h"
#include "volume/fat_table.h"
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

class WholeTable : public FatEntries {
 public:
  explicit WholeTable(bool fat12) : fat12_(fat12) {}

  uint32_t BadMark() const override { return kBadCluster; }
  uint32_t FirstEndMark() const override { return kFirstEndOfChain; }
  uint32_t EndMark() const override { return kEndOfChain; }
  uint64_t BytesFor(uint32_t highest) const override {
    return fat12_ ? (uint64_t{highest + 1} * 3 + 1) / 2 : uint64_t{highest + 1} * 2;
  }

  bool Load(Volume& volume) const override {
    volume.fatTable = LoadFat(volume, 1);
    return volume.fatTable != nullptr;
  }
  void Release(Volume& volume) const override {
    FreeBlock(volume.fatTable, volume.fatBytes);
    volume.fatTable = nullptr;
  }

  uint32_t Get(const Volume& volume, uint32_t cluster) const override {
    if (cluster >= TableEntries(volume)) return kEndOfChain;
    return loadLe16(volume.fatTable + cluster * 2);
  }
  bool Put(Volume& volume, uint32_t cluster, uint32_t value, uint32_t& old) const override {
    if (cluster >= TableEntries(volume)) return false;
    old = loadLe16(volume.fatTable + cluster * 2);
    storeLe16(volume.fatTable + cluster * 2, static_cast<uint16_t>(value));
    return true;
  }

  bool WriteChanges(Volume& volume) const override {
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

  // The table is in memory: each copy is compared by CompareCopy.
  bool Survey(Volume&, FatSurvey&) const override { return false; }

  bool CompareCopy(Volume& volume, int16_t copy, uint32_t& firstDifference) const override {
    firstDifference = 0;
    const int32_t tableBytes = volume.fatBytes;
    uint8_t* other = LoadFat(volume, copy);
    volume.fatBytes = tableBytes;
    if (other == nullptr) {
      // A shortage of memory is named here; a failed read keeps its word.
      if (Program().diskError == DiskErrorWord(kNoDiskError))
        Program().diskError = DiskErrorWord(kDirectoryTooLarge);
      return false;
    }
    const uint32_t entries =
        std::min<uint32_t>(uint32_t{volume.highestCluster} + 1, static_cast<uint32_t>(tableBytes) / 2);
    for (uint32_t c = kFirstDataCluster; c < entries && firstDifference == 0; ++c)
      if (loadLe16(other + c * 2) != loadLe16(volume.fatTable + c * 2)) firstDifference = c;
    FreeBlock(other, tableBytes);
    return true;
  }

  bool ReadFailed(const Volume&) const override { return false; }

 private:
  bool fat12_;
};

}  // namespace

const FatEntries& Fat12Entries() {
  static const WholeTable entries(true);
  return entries;
}

const FatEntries& Fat16Entries() {
  static const WholeTable entries(false);
  return entries;
}

void UnpackFat12(const uint8_t* packed, uint8_t* table, uint32_t n) {
  for (uint32_t a = n; a-- > 0;) {
    const uint16_t word = loadLe16(packed + a * 3 / 2);
    uint16_t value = (a & 1) ? static_cast<uint16_t>(word >> 4) : static_cast<uint16_t>(word & 0x0FFF);
    if ((value & 0x0FF0) == 0x0FF0) value |= 0xF000;
    storeLe16(table + a * 2, value);
  }
}

void PackFat12(const uint8_t* table, uint32_t tableEntries, uint32_t highestCluster, uint8_t* packed,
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
  if (!ValidCopy(volume, copy) || volume.isFat32) {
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

bool WriteFat(Volume& volume, int16_t copy) {
  if (volume.isFat32) return false;
  return WriteFatSectors(volume, copy, 0, SectorsPerFat(volume));
}

}  // namespace nk
