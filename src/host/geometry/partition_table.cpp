// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/geometry/partition_table.h"

#include <array>
#include <set>

#include "support/le.h"

namespace nk::host {
namespace {

constexpr size_t kEntries = 446;  // four 16-byte entries
constexpr size_t kEntryBytes = 16;
constexpr size_t kStatus = 0;
constexpr size_t kType = 4;
constexpr size_t kFirstSector = 8;
constexpr size_t kSectorCount = 12;

// A chain of logical partitions longer than this is taken as damaged: Linux
// gives up at about the same length.
constexpr int kMaxLogical = 128;

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool HasSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

struct RawEntry {
  uint8_t type;
  uint32_t first;
  uint32_t count;
};

RawEntry EntryOf(const uint8_t* sector, int slot) {
  const uint8_t* e = sector + kEntries + slot * kEntryBytes;
  return RawEntry{e[kType], loadLe32(e + kFirstSector), loadLe32(e + kSectorCount)};
}

bool InUse(const RawEntry& e) { return e.type != 0 && e.count != 0; }

// Follows the chain of extended boot records that starts at sector `base`
// and appends its logical partitions. Every record's sector numbers count
// from its own sector for the partition it describes, and from `base` for
// the link to the next record.
void ReadLogicalChain(uint64_t base, const ByteReader& read, uint32_t sectorBytes,
                      std::vector<Partition>& out, int& nextNumber) {
  std::set<uint64_t> seen;
  uint64_t record = base;
  std::array<uint8_t, 512> sector{};
  for (int step = 0; step < kMaxLogical; ++step) {
    if (!seen.insert(record).second) return;  // the chain loops
    if (!read(record * sectorBytes, sector.data(), sector.size())) return;
    if (!HasSignature(sector.data())) return;
    bool linked = false;
    uint64_t next = 0;
    for (int slot = 0; slot < 4; ++slot) {
      const RawEntry e = EntryOf(sector.data(), slot);
      if (!InUse(e)) continue;
      if (IsExtendedType(e.type)) {
        if (!linked) {
          linked = true;
          next = base + e.first;
        }
        continue;
      }
      Partition p;
      p.number = nextNumber++;
      p.type = e.type;
      p.firstByte = (record + e.first) * sectorBytes;
      p.byteCount = static_cast<uint64_t>(e.count) * sectorBytes;
      out.push_back(p);
      if (nextNumber > 4 + kMaxLogical) return;
    }
    if (!linked) return;
    record = next;
  }
}

}  // namespace

bool LooksLikePartitionTable(const uint8_t* sector0) {
  if (!HasSignature(sector0)) return false;
  bool used = false;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t status = sector0[kEntries + slot * kEntryBytes + kStatus];
    if (status != 0x00 && status != 0x80) return false;
    if (InUse(EntryOf(sector0, slot))) used = true;
  }
  return used;
}

std::vector<Partition> ReadPartitionTable(const uint8_t* sector0, const ByteReader& read,
                                          uint32_t sectorBytes) {
  std::vector<Partition> partitions;
  if (!LooksLikePartitionTable(sector0)) return partitions;
  std::vector<uint64_t> extendedStarts;
  for (int slot = 0; slot < 4; ++slot) {
    const RawEntry e = EntryOf(sector0, slot);
    if (!InUse(e)) continue;
    Partition p;
    p.number = slot + 1;
    p.type = e.type;
    p.extended = IsExtendedType(e.type);
    p.firstByte = static_cast<uint64_t>(e.first) * sectorBytes;
    p.byteCount = static_cast<uint64_t>(e.count) * sectorBytes;
    partitions.push_back(p);
    if (p.extended) extendedStarts.push_back(e.first);
  }
  int nextNumber = 5;
  for (uint64_t start : extendedStarts) {
    ReadLogicalChain(start, read, sectorBytes, partitions, nextNumber);
  }
  return partitions;
}

}  // namespace nk::host
