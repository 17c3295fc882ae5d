// SPDX-License-Identifier: GPL-3.0-or-later
// An image writer for FAT12 and FAT16 volumes: it lays out the boot sector,
// the FAT copies, the fixed root directory and the data area, and lets its
// caller put exact 32-byte entries into any directory and any value into any
// FAT entry of any copy. Sound volumes come from the high-level calls
// (AddFile, AddDirectory); damaged ones (broken long-name groups, deleted
// short entries, slots at a directory's very end, FAT cycles, chains through
// free clusters, a subdirectory that names its ancestor) from the low-level
// ones (PutEntry, AppendEntries, SetFat, SetFatIn).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kit_bytes.h"
#include "kit_entries.h"

namespace nk::kit {

struct FatParams {
  int fatBits = 16;  // 12 or 16
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 4;
  uint16_t reservedSectors = 1;
  uint8_t fatCount = 2;
  uint16_t rootEntries = 512;
  uint32_t totalSectors = 32768;
  uint8_t media = 0xF8;
  uint16_t sectorsPerFat = 0;  // 0: the fewest that map every cluster
  uint32_t hiddenSectors = 0;  // the partition's start on a whole disk
  uint16_t sectorsPerTrack = 63;
  uint16_t heads = 255;
  uint8_t driveNumber = 0x80;
  uint32_t serial = 0x1234ABCD;
  std::string label = "NO NAME";  // the boot sector's copy, filled to 11
  std::string oemName = "MSWIN4.1";

  // A 1.44 MB floppy: FAT12, 512-byte clusters, 224 root entries.
  static FatParams Floppy1440();
  // A FAT16 volume of `kilobytes` with clusters of `sectorsPerCluster`.
  static FatParams Fat16(uint32_t kilobytes, uint8_t sectorsPerCluster, uint16_t rootEntries = 512);
};

// A directory of the image: 0 is the root, any other value the first cluster
// of a subdirectory.
struct Dir {
  uint16_t cluster = 0;
};

class FatImage {
 public:
  explicit FatImage(const FatParams& params);

  const FatParams& params() const { return params_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // Geometry, derived once from the parameters.
  uint32_t FirstFatSector() const { return params_.reservedSectors; }
  uint32_t SectorsPerFat() const { return sectorsPerFat_; }
  uint32_t RootSector() const { return rootSector_; }
  uint32_t RootSectors() const { return rootSectors_; }
  uint32_t FirstDataSector() const { return firstDataSector_; }
  uint32_t ClusterCount() const { return clusterCount_; }
  uint16_t HighestCluster() const { return static_cast<uint16_t>(clusterCount_ + 1); }
  uint32_t ClusterBytes() const {
    return uint32_t{params_.sectorsPerCluster} * params_.bytesPerSector;
  }
  uint64_t ClusterOffset(uint16_t cluster) const;
  uint16_t EndOfChain() const { return params_.fatBits == 12 ? 0x0FFF : 0xFFFF; }
  uint16_t BadCluster() const { return params_.fatBits == 12 ? 0x0FF7 : 0xFFF7; }

  // The FAT, entry by entry. SetFat writes every copy; SetFatIn one copy
  // only (copies that differ are one of the damaged layouts).
  uint16_t GetFat(uint16_t cluster, int copy = 0) const;
  void SetFat(uint16_t cluster, uint16_t value);
  void SetFatIn(int copy, uint16_t cluster, uint16_t value);
  // Takes the next `clusters` free clusters (lowest first), links them into
  // a chain ending with the end-of-chain mark, fills them with zero bytes.
  // 0 when the volume has too few free clusters (nothing is taken then).
  uint16_t AllocateChain(uint32_t clusters);
  // The clusters of a chain, at most as many as the volume has: a cycle or
  // a link to a free or out-of-range cluster ends the list.
  std::vector<uint16_t> Chain(uint16_t first) const;
  uint32_t FreeClusters() const;

  // Directories. Entries are numbered from 0 within a directory; a
  // subdirectory's entries run through its chain.
  Dir Root() const { return Dir{0}; }
  uint32_t Capacity(Dir dir) const;  // entries that its space holds now
  // The entry at `index`, or null beyond the directory's space.
  uint8_t* EntryAt(Dir dir, uint32_t index);
  // Writes one entry. A subdirectory grows by zero-filled clusters until
  // `index` fits; false for an index beyond the root area or when the
  // volume is full.
  bool PutEntry(Dir dir, uint32_t index, const Entry& entry);
  // Writes entries at the directory's next free place (after the last entry
  // put there by this kit), growing a subdirectory when needed. False when
  // they do not fit (the root) or the volume is full.
  bool AppendEntries(Dir dir, const std::vector<Entry>& entries);
  bool AppendEntry(Dir dir, const Entry& entry) { return AppendEntries(dir, {entry}); }
  // The index that AppendEntries would write next.
  uint32_t NextIndex(Dir dir) const;

  // A new subdirectory of `parent` with "." and "..", one cluster long;
  // its short entry (with the slots of `longName`, if any) is appended to
  // the parent. Dir{0xFFFF} when the volume is full.
  Dir AddDirectory(Dir parent, std::string_view shortName, std::u16string_view longName = {},
                   const ShortEntryFields& fields = DirectoryFields());
  // A file with `content` in a new chain (none for an empty file), its
  // short entry and slots appended to `dir`. Its first cluster, 0 for an
  // empty file, 0xFFFF when the volume is full.
  uint16_t AddFile(Dir dir, std::string_view shortName, std::string_view content,
                   std::u16string_view longName = {}, const ShortEntryFields& fields = {});
  // The volume label entry, appended to the root.
  bool AddVolumeLabel(std::string_view label);

  // Writes `content` into the clusters of a chain, from its first cluster on.
  void WriteChain(uint16_t first, std::string_view content);

  static ShortEntryFields DirectoryFields();

  // The volume alone, or inside a whole-disk image whose MBR has one
  // primary partition of `type` starting at `startSector` (which should be
  // the hiddenSectors the volume was made with). The disk is
  // `diskSectors` long (at least the start plus the volume).
  bool Save(const std::string& path) const;
  bool SavePartitioned(const std::string& path, uint32_t startSector, uint32_t diskSectors,
                       uint8_t type) const;

 private:
  void WriteBootSector();
  void WriteFatEntry(int copy, uint16_t cluster, uint16_t value);
  uint64_t RootOffset() const { return uint64_t{rootSector_} * params_.bytesPerSector; }
  bool Grow(Dir dir, uint32_t entries);

  FatParams params_;
  std::vector<uint8_t> bytes_;
  uint32_t sectorsPerFat_ = 0;
  uint32_t rootSector_ = 0;
  uint32_t rootSectors_ = 0;
  uint32_t firstDataSector_ = 0;
  uint32_t clusterCount_ = 0;
  uint32_t freeHint_ = 2;                   // where AllocateChain looks first
  mutable std::vector<uint32_t> visitMarks_;  // per cluster: the last Chain walk that saw it
  mutable uint32_t visitStamp_ = 0;
  std::map<uint16_t, uint32_t> nextIndex_;  // per directory, for AppendEntries
};

}  // namespace nk::kit
