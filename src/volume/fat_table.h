// SPDX-License-Identifier: GPL-3.0-or-later
// The file allocation table of the opened drive, behind one interface with
// one implementation per entry width (fat_entries.h):
//
// - FAT12 and FAT16: held whole in memory as one unsigned 16-bit entry per
//   cluster number; FAT12 is unpacked once at load and packed again only to
//   be written. Every chain walk works on this table without touching the
//   disk. FAT12 values 0FF0h to 0FFFh are held as 0FFF0h to 0FFFFh, so 0FFF7h
//   marks a bad cluster and 0FFF8h to 0FFFFh end a chain on both.
// - FAT32: 28-bit entries read through a window of a few FAT sectors, so
//   that memory stays bounded however large the FAT is (a FAT32 FAT can be
//   128 MB and more). The top 4 bits of an entry are kept as found on every
//   write; 0FFFFFF7h is bad, 0FFFFFF8h and above end a chain.
//
// Entry values: 0 free; 2 to highestCluster the next cluster of a chain; any
// value above highestCluster ends a chain.
//
// The walks are bounded, because a damaged FAT can hold a cycle: a chain walk
// visits at most highestCluster clusters (more would repeat one), and an
// entry 0 or 1 inside a chain ends the chain at that cluster.
#pragma once

#include <cstdint>

namespace nk {

struct Volume;

// The marks of FAT12 and FAT16 as the table holds them.
constexpr uint32_t kFreeCluster = 0x0000;
constexpr uint32_t kBadCluster = 0xFFF7;
constexpr uint32_t kFirstEndOfChain = 0xFFF8;  // this value and those above it end a chain
constexpr uint32_t kEndOfChain = 0xFFFF;       // what the program writes as end of chain
constexpr uint32_t kFirstDataCluster = 2;
// The marks of FAT32 (28 bits).
constexpr uint32_t kBadCluster32 = 0x0FFFFFF7;
constexpr uint32_t kFirstEndOfChain32 = 0x0FFFFFF8;
constexpr uint32_t kEndOfChain32 = 0x0FFFFFFF;

// The marks of the volume's FAT type.
uint32_t BadClusterMark(const Volume& volume);
uint32_t EndOfChainMark(const Volume& volume);  // what the program writes
bool EndsChain(const Volume& volume, uint32_t entry);  // an end-of-chain mark

// FAT12/FAT16: reads FAT copy n (1-based) into a new table block; sets fatBytes. Null with
// DiskError kInvalidDriveOrFat (8002h) for a copy number outside 1 to
// fatCount, kDiskReadFailed + LastDosError for a failed read, kNoDiskError (0)
// for lack of memory, which the caller names as its own shortage.
uint8_t* LoadFat(Volume& volume, int16_t copy);
// Releases the table, resets the disks and loads the copy read (copy 1, or
// the only one in use) afresh into fatTable (null when that fails); the
// free-cluster count and map start afresh with it. On FAT32 the window
// starts empty but for the sectors of the first entries, read to prove the
// FAT readable.
void ReloadFat(Volume& volume);
// Releases fatTable (fatBytes bytes) and sets it to null.
void ReleaseFat(Volume& volume);
// FAT12/FAT16: writes the table to FAT copy n. False, with nothing written, for a copy
// number out of range, no table, or no memory to pack a FAT12 copy; false
// after a failed write, the chunks before it being on the disk.
bool WriteFat(Volume& volume, int16_t copy);

// Makes table entries 0 to n - 1 from packed 12-bit entries. The entries are
// made from the highest down, so packed and table may be the same memory.
void UnpackFat12(const uint8_t* packed, uint8_t* table, uint32_t n);
// Packs table entries pair by pair, (0, 1) first, for the clusters up to
// highestCluster, into the zeroed bytes at `packed`: each pair takes three
// bytes, and no pair is packed that would reach past packedBytes. Entries
// from tableEntries on pack as 0.
void PackFat12(const uint8_t* table, uint32_t tableEntries, uint32_t highestCluster, uint8_t* packed,
               uint32_t packedBytes);

// The entry of a cluster. A cluster beyond the table (a FAT too short for the
// drive's clusters) answers end of chain, and so does every cluster while no
// table is held. A FAT32 sector that cannot be read answers a bad-cluster
// mark and is remembered (FatReadFailed).
uint32_t GetFatEntry(const Volume& volume, uint32_t cluster);
// Sets the entry of a cluster; ignored for a cluster beyond the table. Keeps
// the free-cluster count and map and notes the entry as changed.
void SetFatEntry(Volume& volume, uint32_t cluster, uint32_t value);
// Free clusters among 2 to highestCluster, counted over the whole table.
uint32_t CountFreeClusters(const Volume& volume);

// The same count kept as the table changes: counted once after a load, then
// followed by SetFatEntry.
uint32_t FreeClusterCount(Volume& volume);
// The first free cluster after `cluster`, searching upward and wrapping to
// cluster 2 (the cluster itself comes last); 0 when none is free. A map of
// the free clusters, built at the first search and kept by SetFatEntry, makes
// a search cost a few words however far it goes; without memory for it the
// table is searched entry by entry, with the same answer.
uint32_t NextFreeCluster(Volume& volume, uint32_t cluster);

// True while the drive's lock keeps other writers off: the exclusive level
// 0, or level 2 or 3.
bool LockKeepsWritersOff();
// True when the table held is the FAT on the disk: it was read while the
// drive's lock kept other writers off (the exclusive level 0, or level 2 or
// 3), and such a lock is still held. The program gives the lock up only to
// end the run, so one held now has been held since the read.
bool FatHeldIsCurrent(const Volume& volume);
// Writes the table to every FAT copy in order, stopping at the first that
// fails. The first time after a load every copy is written whole; after
// that, while the copies are known to hold the table, only the sectors of
// the entries changed since. On FAT32 only the window's changed sectors are
// written, to every copy in use, and then the FSInfo sector (when its
// signatures are sound and its free count known) takes the free count and
// the cluster after the last one taken. True when every copy is written.
bool WriteFatChanges(Volume& volume);

// The next cluster of a chain after `cluster`, or 0 when the chain ends there
// (an entry above highestCluster, or an entry 0 or 1).
uint32_t NextCluster(const Volume& volume, uint32_t cluster);

// How far a chain goes, walked as every chain walk of the program walks it.
struct ChainExtent {
  uint32_t clusters = 0;  // clusters visited, the first one included
  bool endless = false;   // the walk met its bound: the chain runs in a cycle
};
ChainExtent MeasureChain(const Volume& volume, uint32_t firstCluster);

// The capacity of a directory in 32-byte entries: rootEntries for cluster 0
// (on FAT32 the root's chain),
// otherwise the entries of the clusters of its chain, at most 65535 (a
// larger capacity shows as 65535; MeasureChain tells the whole length).
uint16_t ChainEntryCount(const Volume& volume, uint32_t firstCluster);

// The first sector of a cluster (defined for clusters from 2 on).
uint32_t ClusterToSector(const Volume& volume, uint32_t cluster);
// True when clusterBuffer holds the cluster; bufferCluster is then set.
bool ReadCluster(Volume& volume, uint32_t cluster);

// FAT copy n against the copy read, from cluster 2 on (entries 0 and 1 hold
// the media byte and flags that may differ between copies; on FAT32 the top
// 4 bits are not compared). True when compared: `firstDifference` is then 0
// or the first cluster whose entries differ. False with DiskError 8006h
// (too little memory) or 4000h + LastDosError (a read failed).
bool CompareFatCopy(Volume& volume, int16_t copy, uint32_t& firstDifference);
// One pass over the FAT copies in use where the table is not held whole
// (FAT32): `firstDifference` as CompareFatCopy gives it for the first copy
// in use that differs from the copy read (0 when none does), and, when none
// differs and the table held has no unwritten changes, the free-cluster
// count and map made from the same reads (what FreeClusterCount and
// NextFreeCluster would otherwise make with a pass each). False when no
// such pass is made (FAT12 and FAT16, whose table is in memory; too little
// memory; a read that failed): nothing is then changed, and the copies are
// to be compared one by one.
bool SurveyFat(Volume& volume, uint32_t& firstDifference);
// The map of free clusters when one is kept (bit c % 64 of word c / 64 set
// while cluster c is free, clusters 2 to highestCluster), else null.
const uint64_t* FreeClusterMap(const Volume& volume);
// The bytes of one FAT copy that the drive's clusters need.
uint64_t FatBytesNeeded(const Volume& volume);
// True when a FAT32 sector could not be read since the load: the entries
// read from it were taken as bad clusters.
bool FatReadFailed(const Volume& volume);

}  // namespace nk
