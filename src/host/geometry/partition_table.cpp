// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/geometry/partition_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <blkid/blkid.h>

namespace nk::host {
namespace {

constexpr size_t kEntries = 446;  // four 16-byte entries
constexpr size_t kEntryBytes = 16;
constexpr size_t kStatus = 0;
constexpr size_t kType = 4;
constexpr size_t kSectorCount = 12;

bool HasSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// A chain of logical partitions longer than this is taken as damaged and
// cut there: a disk of real use holds far fewer.
constexpr int kMaxLogical = 128;

// libblkid counts partitions' places in 512-byte sectors.
constexpr uint64_t kBlkidSector = 512;

std::string Upper(const char* text) {
  std::string s = text != nullptr ? text : "";
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

bool LooksLikePartitionTable(const uint8_t* sector0) {
  if (!HasSignature(sector0)) return false;
  bool used = false;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* e = sector0 + kEntries + slot * kEntryBytes;
    if (e[kStatus] != 0x00 && e[kStatus] != 0x80) return false;
    const uint32_t count = static_cast<uint32_t>(e[kSectorCount]) | static_cast<uint32_t>(e[kSectorCount + 1]) << 8 |
                           static_cast<uint32_t>(e[kSectorCount + 2]) << 16 |
                           static_cast<uint32_t>(e[kSectorCount + 3]) << 24;
    if (e[kType] != 0 && count != 0) used = true;
  }
  return used;
}

std::vector<Partition> ReadPartitionTable(int fd, uint64_t bytes, uint32_t sectorBytes) {
  std::vector<Partition> partitions;
  blkid_probe probe = blkid_new_probe();
  if (probe == nullptr) return partitions;
  if (blkid_probe_set_device(probe, fd, 0, static_cast<blkid_loff_t>(bytes)) == 0) {
    blkid_probe_set_sectorsize(probe, sectorBytes);
    blkid_probe_enable_superblocks(probe, 0);
    blkid_probe_enable_partitions(probe, 1);
    blkid_probe_set_partitions_flags(probe, BLKID_PARTS_ENTRY_DETAILS);
    blkid_partlist list = blkid_probe_get_partitions(probe);
    const int count = list != nullptr ? blkid_partlist_numof_partitions(list) : 0;
    for (int i = 0; i < count; ++i) {
      blkid_partition part = blkid_partlist_get_partition(list, i);
      if (part == nullptr) continue;
      Partition p;
      p.number = blkid_partition_get_partno(part);
      if (blkid_partition_is_logical(part) != 0 && p.number > 4 + kMaxLogical) continue;
      blkid_parttable table = blkid_partition_get_table(part);
      const std::string kind = table != nullptr && blkid_parttable_get_type(table) != nullptr
                                   ? blkid_parttable_get_type(table)
                                   : "";
      if (kind == "gpt") {
        p.typeGuid = Upper(blkid_partition_get_type_string(part));
      } else {
        p.type = static_cast<uint8_t>(blkid_partition_get_type(part));
      }
      p.extended = blkid_partition_is_extended(part) != 0;
      p.firstByte = static_cast<uint64_t>(blkid_partition_get_start(part)) * kBlkidSector;
      p.byteCount = static_cast<uint64_t>(blkid_partition_get_size(part)) * kBlkidSector;
      partitions.push_back(p);
    }
  }
  blkid_free_probe(probe);
  std::stable_sort(partitions.begin(), partitions.end(),
                   [](const Partition& a, const Partition& b) { return a.number < b.number; });
  return partitions;
}

std::string PartitionTypeText(const Partition& partition) {
  if (!partition.typeGuid.empty())
    return partition.typeGuid == kBasicDataGuid ? "GPT basic data" : "GPT type " + partition.typeGuid;
  char text[24];
  std::snprintf(text, sizeof text, "MBR type %02Xh", partition.type);
  return text;
}

}  // namespace nk::host
