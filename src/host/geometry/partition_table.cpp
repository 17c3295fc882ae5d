// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/geometry/partition_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <blkid/blkid.h>

#include "host/posix/shared_library.h"

namespace nk::host {
namespace {

// Lists the partitions of a disk image through libblkid and words their types for messages, beside
// a test of sector 0 that reads the raw bytes and needs no library. A read loads the library,
// binds its functions in a local struct, probes the image's descriptor, copies the entries out,
// frees the probe and sorts by number. No state is shared between calls. A library that cannot be
// used gives an empty list, just as a disk without a table does, so the reason has to be asked for
// separately.
constexpr size_t kEntries = 446;  // four 16-byte entries
constexpr size_t kEntryBytes = 16;
constexpr size_t kStatus = 0;
constexpr size_t kType = 4;
constexpr size_t kSectorCount = 12;

// Reads bytes 510 and 511, so the caller must supply a full 512-byte sector.
bool HasSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// A chain of logical partitions longer than this is taken as damaged and
// cut there: a disk of real use holds far fewer.
constexpr int kMaxLogical = 128;

// libblkid counts partitions' places in 512-byte sectors.
constexpr uint64_t kBlkidSector = 512;

std::string Upper(const char* text) {
  std::string s = text != nullptr ? text : "";
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which a
  // plain char may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The part of libblkid that reads partition tables, loaded at the first
// table a run reads: a run over a bare volume (a floppy) never maps it.
// Loaded again, it is the copy already in the process (the dynamic linker
// keeps it); nothing is kept here between reads.
struct Blkid {
  explicit Blkid(SharedLibrary& library) {
    // The && chain stops at the first function not found, which leaves the later pointers null. No
    // pointer may be called unless complete is true.
    complete = library.Find("blkid_new_probe", newProbe) && library.Find("blkid_probe_set_device", setDevice) &&
               library.Find("blkid_probe_set_sectorsize", setSectorSize) &&
               library.Find("blkid_probe_enable_superblocks", enableSuperblocks) &&
               library.Find("blkid_probe_enable_partitions", enablePartitions) &&
               library.Find("blkid_probe_set_partitions_flags", setPartitionsFlags) &&
               library.Find("blkid_probe_get_partitions", getPartitions) &&
               library.Find("blkid_partlist_numof_partitions", count) &&
               library.Find("blkid_partlist_get_partition", partition) &&
               library.Find("blkid_partition_get_partno", partno) &&
               library.Find("blkid_partition_is_logical", isLogical) &&
               library.Find("blkid_partition_get_table", table) &&
               library.Find("blkid_parttable_get_type", tableType) &&
               library.Find("blkid_partition_get_type_string", typeString) &&
               library.Find("blkid_partition_get_type", type) &&
               library.Find("blkid_partition_is_extended", isExtended) &&
               library.Find("blkid_partition_get_start", start) &&
               library.Find("blkid_partition_get_size", size) && library.Find("blkid_free_probe", freeProbe);
  }

  bool complete = false;
  // decltype takes each signature from the blkid header without using the function itself, so
  // these pointers create no link-time need for libblkid.
  decltype(blkid_new_probe)* newProbe = nullptr;
  decltype(blkid_probe_set_device)* setDevice = nullptr;
  decltype(blkid_probe_set_sectorsize)* setSectorSize = nullptr;
  decltype(blkid_probe_enable_superblocks)* enableSuperblocks = nullptr;
  decltype(blkid_probe_enable_partitions)* enablePartitions = nullptr;
  decltype(blkid_probe_set_partitions_flags)* setPartitionsFlags = nullptr;
  decltype(blkid_probe_get_partitions)* getPartitions = nullptr;
  decltype(blkid_partlist_numof_partitions)* count = nullptr;
  decltype(blkid_partlist_get_partition)* partition = nullptr;
  decltype(blkid_partition_get_partno)* partno = nullptr;
  decltype(blkid_partition_is_logical)* isLogical = nullptr;
  decltype(blkid_partition_get_table)* table = nullptr;
  decltype(blkid_parttable_get_type)* tableType = nullptr;
  decltype(blkid_partition_get_type_string)* typeString = nullptr;
  decltype(blkid_partition_get_type)* type = nullptr;
  decltype(blkid_partition_is_extended)* isExtended = nullptr;
  decltype(blkid_partition_get_start)* start = nullptr;
  decltype(blkid_partition_get_size)* size = nullptr;
  decltype(blkid_free_probe)* freeProbe = nullptr;
};

constexpr char kBlkidName[] = "libblkid.so.1";

}  // namespace

std::string PartitionReaderProblem() {
  SharedLibrary library(kBlkidName);
  // Built only for its lookups, which must run before problem() is read; complete is not consulted
  // here.
  const Blkid blkid(library);
  return library.problem();
}

// The signature alone is not enough, since a FAT boot sector ends in 55 AA too. The status bytes
// of all four slots are checked, unused slots included, and one slot must have both a type and a
// sector count.
bool LooksLikePartitionTable(const uint8_t* sector0) {
  if (!HasSignature(sector0)) return false;
  bool used = false;
  for (int slot = 0; slot < 4; ++slot) {
    // Slot 3 starts at 446 + 48 = 494 and ends at 509, just before the signature.
    const uint8_t* e = sector0 + kEntries + slot * kEntryBytes;
    if (e[kStatus] != 0x00 && e[kStatus] != 0x80) return false;
    // Assembled byte by byte as little-endian, so alignment and host byte order do not matter: 00
    // 08 00 00 gives 2048.
    const uint32_t count = static_cast<uint32_t>(e[kSectorCount]) | static_cast<uint32_t>(e[kSectorCount + 1]) << 8 |
                           static_cast<uint32_t>(e[kSectorCount + 2]) << 16 |
                           static_cast<uint32_t>(e[kSectorCount + 3]) << 24;
    if (e[kType] != 0 && count != 0) used = true;
  }
  return used;
}

std::vector<Partition> ReadPartitionTable(int fd, uint64_t bytes, uint32_t sectorBytes) {
  std::vector<Partition> partitions;
  SharedLibrary library(kBlkidName);
  const Blkid blkid(library);
  if (!blkid.complete) return partitions;
  blkid_probe probe = blkid.newProbe();
  if (probe == nullptr) return partitions;
  if (blkid.setDevice(probe, fd, 0, static_cast<blkid_loff_t>(bytes)) == 0) {
    // Must follow setDevice, which resets the sector size, and come before the probing.
    blkid.setSectorSize(probe, sectorBytes);
    blkid.enableSuperblocks(probe, 0);
    blkid.enablePartitions(probe, 1);
    blkid.setPartitionsFlags(probe, BLKID_PARTS_ENTRY_DETAILS);
    blkid_partlist list = blkid.getPartitions(probe);
    // A null list means that no table was found; the count of 0 skips the loop and still reaches
    // freeProbe.
    const int count = list != nullptr ? blkid.count(list) : 0;
    for (int i = 0; i < count; ++i) {
      blkid_partition part = blkid.partition(list, i);
      if (part == nullptr) continue;
      Partition p;
      p.number = blkid.partno(part);
      // Logical partitions are numbered from 5, so 5 to 132 are kept and 133 onwards are skipped.
      if (blkid.isLogical(part) != 0 && p.number > 4 + kMaxLogical) continue;
      blkid_parttable table = blkid.table(part);
      const std::string kind = table != nullptr && blkid.tableType(table) != nullptr ? blkid.tableType(table) : "";
      if (kind == "gpt") {
        p.typeGuid = Upper(blkid.typeString(part));
      } else {
        p.type = static_cast<uint8_t>(blkid.type(part));
      }
      p.extended = blkid.isExtended(part) != 0;
      // The factor is 512 even when sectorBytes is larger: a start of 2048 is byte 1048576.
      p.firstByte = static_cast<uint64_t>(blkid.start(part)) * kBlkidSector;
      p.byteCount = static_cast<uint64_t>(blkid.size(part)) * kBlkidSector;
      partitions.push_back(p);
    }
  }
  // The list and its entries belong to the probe, so everything needed has been copied into
  // Partition by now. This also runs when setDevice failed.
  blkid.freeProbe(probe);
  std::stable_sort(partitions.begin(), partitions.end(),
                   [](const Partition& a, const Partition& b) { return a.number < b.number; });
  return partitions;
}

std::string PartitionTypeText(const Partition& partition) {
  // A non-empty GUID is what marks a GPT entry here. The comparison is case-sensitive and relies
  // on the upper case given by ReadPartitionTable.
  if (!partition.typeGuid.empty())
    return partition.typeGuid == kBasicDataGuid ? "GPT basic data" : "GPT type " + partition.typeGuid;
  char text[24];
  std::snprintf(text, sizeof text, "MBR type %02Xh", partition.type);
  return text;
}

}  // namespace nk::host
