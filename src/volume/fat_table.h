// SPDX-License-Identifier: GPL-3.0-or-later
// The file allocation table of the opened drive, held whole in memory as one
// unsigned 16-bit entry per cluster number whatever the FAT on disk is:
// FAT12 is unpacked once at load and packed again only to be written. Every
// chain walk works on this table without touching the disk.
//
// Entry values: 0 free; 2 to highestCluster the next cluster of a chain; any
// value above highestCluster ends a chain. FAT12 values 0FF0h to 0FFFh are
// held as 0FFF0h to 0FFFFh, so 0FFF7h marks a bad cluster and 0FFF8h to
// 0FFFFh end a chain on both kinds of FAT.
//
// The walks are bounded, because a damaged FAT can hold a cycle: a chain walk
// visits at most highestCluster clusters (more would repeat one), and an
// entry 0 or 1 inside a chain ends the chain at that cluster.
#pragma once

#include <cstdint>

namespace nk {

struct Volume;

constexpr uint16_t kFreeCluster = 0x0000;
constexpr uint16_t kBadCluster = 0xFFF7;
constexpr uint16_t kFirstEndOfChain = 0xFFF8;  // this value and those above it end a chain
constexpr uint16_t kEndOfChain = 0xFFFF;       // what the program writes as end of chain
constexpr uint16_t kFirstDataCluster = 2;

// Reads FAT copy n (1-based) into a new table block; sets fatBytes. Null with
// DiskError kInvalidDriveOrFat (8002h) for a copy number outside 1 to
// fatCount, kDiskReadFailed + LastDosError for a failed read, kNoDiskError (0)
// for lack of memory, which the caller names as its own shortage.
uint8_t* LoadFat(Volume& volume, int16_t copy);
// Releases the table, resets the disks and loads copy 1 afresh into
// fatTable (null when that fails); the free-cluster count and map start
// afresh with it.
void ReloadFat(Volume& volume);
// Releases fatTable (fatBytes bytes) and sets it to null.
void ReleaseFat(Volume& volume);
// Writes the table to FAT copy n. False, with nothing written, for a copy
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
void PackFat12(const uint8_t* table, uint32_t tableEntries, uint16_t highestCluster, uint8_t* packed,
               uint32_t packedBytes);

// The entry of a cluster. A cluster beyond the table (a FAT too short for the
// drive's clusters) answers end of chain, and so does every cluster while no
// table is held.
uint16_t GetFatEntry(const Volume& volume, uint16_t cluster);
// Sets the entry of a cluster; ignored for a cluster beyond the table. Keeps
// the free-cluster count and map and notes the entry as changed.
void SetFatEntry(Volume& volume, uint16_t cluster, uint16_t value);
// Free clusters among 2 to highestCluster, counted over the whole table.
uint16_t CountFreeClusters(const Volume& volume);

// The same count kept as the table changes: counted once after a load, then
// followed by SetFatEntry.
uint32_t FreeClusterCount(Volume& volume);
// The first free cluster after `cluster`, searching upward and wrapping to
// cluster 2 (the cluster itself comes last); 0 when none is free. A map of
// the free clusters, built at the first search and kept by SetFatEntry, makes
// a search cost a few words however far it goes; without memory for it the
// table is searched entry by entry, with the same answer.
uint16_t NextFreeCluster(Volume& volume, uint16_t cluster);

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
// the entries changed since. True when every copy is written.
bool WriteFatChanges(Volume& volume);

// The next cluster of a chain after `cluster`, or 0 when the chain ends there
// (an entry above highestCluster, or an entry 0 or 1).
uint16_t NextCluster(const Volume& volume, uint16_t cluster);

// How far a chain goes, walked as every chain walk of the program walks it.
struct ChainExtent {
  uint32_t clusters = 0;  // clusters visited, the first one included
  bool endless = false;   // the walk met its bound: the chain runs in a cycle
};
ChainExtent MeasureChain(const Volume& volume, uint16_t firstCluster);

// The capacity of a directory in 32-byte entries: rootEntries for cluster 0,
// otherwise the entries of the clusters of its chain, at most 65535 (a
// larger capacity shows as 65535; MeasureChain tells the whole length).
uint16_t ChainEntryCount(const Volume& volume, uint16_t firstCluster);

// The first sector of a cluster (defined for clusters from 2 on).
uint32_t ClusterToSector(const Volume& volume, uint16_t cluster);
// True when clusterBuffer holds the cluster; bufferCluster is then set.
bool ReadCluster(Volume& volume, uint16_t cluster);

}  // namespace nk
