// SPDX-License-Identifier: GPL-3.0-or-later
// An independent reader of FAT12/FAT16 image files for the tests. It shares
// no code with the program: from the boot sector it finds the FATs, the root
// and the data area, walks the directory tree by itself, and tells for each
// directory what a backup of it must hold (the long-name groups' raw bytes)
// and which long names stand in it. It also compares the FAT copies.
//
// The group rules it applies are those of the backup: a group starts at a
// slot (attributes 0Fh, first byte not 00h or E5h) with bit 40h in its
// first byte; its N = low six bits slots are followed while their numbers
// count down; the entry at which they stop (the one after slot 1 when the
// group is intact) is its short entry, whatever that entry holds; the N + 1
// entries from the group start are saved, cut at the directory's end marker
// (the directory as read stops there). A group whose short entry would lie
// at or past the end marker is not saved, and nothing after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nk::test {

struct FatGeometry {
  uint64_t volumeOffset = 0;  // bytes from the start of the file
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t rootEntries = 0;
  uint32_t totalSectors = 0;
  uint32_t sectorsPerFat = 0;
  uint32_t rootSector = 0;
  uint32_t firstDataSector = 0;
  uint32_t clusterCount = 0;
  int fatBits = 0;  // 12, 16 or 32, by the number of clusters
  uint32_t rootCluster = 0;  // FAT32: the root's first cluster
  uint32_t fsInfoSector = 0;  // FAT32

  uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
  uint32_t highestCluster() const { return clusterCount + 1; }
};

struct FoundGroup {
  uint32_t startIndex = 0;  // index of the group start in its directory
  uint32_t shortIndex = 0;  // index of the entry taken as its short entry
  bool intact = false;      // every slot in place, short entry right after slot 1
  std::string raw;          // the (N + 1) * 32 bytes a backup saves
  std::string shortName;    // the 11 name bytes of the short entry
  // The long name as the program shows it: the low byte of each character,
  // at most 255 of them, cut before the first 00h.
  std::string shownName;
  std::u16string longName;  // the characters up to the first 0000h
  std::string longNameUtf8;
  bool checksumOk = false;  // every slot carries the short name's checksum
};

struct FoundDirectory {
  std::string path;         // "\" or "\SUB\DIR\" as the backup writes it
  std::string mtoolsPath;   // "/" or "/Long name/sub" as mdir shows it
  uint32_t firstCluster = 0;  // 0 for the root
  std::vector<uint32_t> chain;  // its clusters (none for a root area; FAT32: the root's chain)
  uint32_t capacity = 0;    // entries that its space holds
  uint32_t usedEntries = 0; // entries before the end marker
  std::string entries;      // the used entries' bytes
  std::vector<FoundGroup> groups;
  int depth = 0;            // 0 for the directory the scan started at
};

struct VolumeScan {
  bool ok = false;
  std::string problem;  // why the image could not be read
  FatGeometry geometry;
  std::vector<FoundDirectory> directories;  // pre-order, subdirectories in entry order
  bool depthLimitHit = false;               // a branch was cut at the depth bound
};

// Reads the geometry from the boot sector at `offset`; none when it holds
// no FAT12/FAT16 boot record.
std::optional<FatGeometry> ReadGeometry(const std::string& image, uint64_t offset = 0);

// Walks the whole tree from the root, at most `maxDepth` levels below it (a
// subdirectory that leads back to an ancestor would never end otherwise).
VolumeScan ScanVolume(const std::string& image, uint64_t offset = 0, int maxDepth = 40);

// The scan's directory with this backup path, or null.
const FoundDirectory* FindScanned(const VolumeScan& scan, const std::string& path);
// The backup path of the directory mdir shows as `mtoolsPath`; empty when
// there is none.
std::string BackupPathOf(const VolumeScan& scan, const std::string& mtoolsPath);

// The record a backup writes for a directory: length byte, path, entry
// count (2 bytes, low first), the groups' raw bytes.
std::string ExpectedRecord(const FoundDirectory& dir);
// The whole backup file of a run started at `startPath` (its directory and
// every one below it, in the walk's order).
std::string ExpectedBackup(const VolumeScan& scan, const std::string& startPath = "\\");

// Empty when two backup files are equal byte for byte; otherwise names the
// first record that differs and how (for a readable test failure).
std::string CompareBackups(const std::string& expected, const std::string& actual);

// Every FAT copy byte for byte equal to the first; `detail` names the first
// difference.
bool FatCopiesEqual(const std::string& image, uint64_t offset = 0, std::string* detail = nullptr);

// The chain of a cluster as the FAT holds it (copy `copy`), bounded by the
// cluster count.
std::vector<uint32_t> ReadChain(const std::string& image, const FatGeometry& geometry,
                                uint32_t first, int copy = 0);

// The program's form of a long name typed as UTF-8: the low byte of each
// UCS-2 character.
std::string LowBytesOfUtf8(const std::string& utf8);

}  // namespace nk::test
