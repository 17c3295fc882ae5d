// SPDX-License-Identifier: GPL-3.0-or-later
// The entries that the whole-volume check read of each directory, up to its
// end marker, kept for the restore that comes after it: the restore's walk
// then takes a directory from memory instead of reading it again. The check
// and the walk go through the tree in the same order, depth first in
// directory order, and the walk takes each directory once; what it takes is
// given back at once, so what is kept shrinks as the walk goes on.
//
// The entries live on the host's heap, apart from the DOS memory the
// program tallies, so the program's pool, its low-memory paths and the
// memory it reports are as without them. They are bounded: the directories
// met first are kept up to kMostKeptBytes in all, and none after the first
// that does not fit; all of it goes back once the last directory kept is
// handed over. When the heap has no room, or the volume has more clusters
// than a small map of them covers, nothing is kept and the restore reads
// every directory as before.
//
// A directory is handed over only while the drive's lock has kept other
// writers off since the FAT was read, and only when its chain in the FAT
// still runs through the clusters the check read it from. A write of the
// root area drops the root; a write of a cluster of a directory not yet
// handed over (which on a volume the check found sound never comes), or a
// fresh read of the FAT, drops everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nk {

struct Volume;

// The most bytes of entries kept.
constexpr size_t kMostKeptBytes = size_t{4} << 20;
// What BeginKept gives for a directory that is not kept.
constexpr uint32_t kNotKept = UINT32_MAX;

// Asks the next whole-volume check of the volume to keep what it reads.
void KeepCheckedDirectories(Volume& volume);

// The check's side. BeginKept starts the directory at `first` (0 for the
// root) and gives its number, or kNotKept when it is not kept; KeepEntry
// adds the next entry of it, read from `cluster` (0 in a root area); EndKept
// closes it at its end marker or at the end of its space. A directory not
// closed (a walk that ended on a problem) is never handed over.
uint32_t BeginKept(Volume& volume, uint32_t first);
void KeepEntry(Volume& volume, uint32_t kept, uint32_t cluster, const uint8_t* entry);
void EndKept(Volume& volume, uint32_t kept);

// The restore's side: the entries kept of the directory at `first` copied
// to `buffer` (room for `capacity` entries), their number in `count`, and
// the directory no longer kept. False when it is not kept or no longer to be
// trusted (it is then dropped).
bool TakeKeptDirectory(Volume& volume, uint32_t first, uint8_t* buffer, uint32_t capacity, uint32_t& count);

// Drops every directory kept that was read from one of `clusters`; the root
// is dropped for `rootWritten`.
void DropKeptDirectories(Volume& volume, const std::vector<uint32_t>& clusters, bool rootWritten);
// Drops everything kept and keeps no more.
void DropAllKeptDirectories(Volume& volume);

}  // namespace nk
