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
// that does not fit. When the heap has no room, nothing is kept and the
// restore reads every directory as before.
//
// A directory is handed over only while the drive's lock has kept other
// writers off since the FAT was read, and only when its chain in the FAT
// still begins with the clusters the check read it from. It is dropped when
// the program writes one of those clusters (or the root area) or reads the
// FAT afresh, as the directories held by the path search are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nk {

struct Volume;
struct KeptDirectory;  // checked_directories.cpp

// The most bytes of entries kept at once.
constexpr size_t kMostKeptBytes = size_t{4} << 20;

// Asks the next whole-volume check of the volume to keep what it reads.
void KeepCheckedDirectories(Volume& volume);

// The check's side. BeginKept starts the directory at `first` (0 for the
// root) and gives where its entries go, or null when it is not kept;
// KeepEntry adds the next entry of it, read from `cluster` (0 in a root
// area); EndKept closes it at its end marker or at the end of its space.
// A directory not closed (a walk that ended on a problem) is never handed
// over.
KeptDirectory* BeginKept(Volume& volume, uint32_t first);
void KeepEntry(Volume& volume, KeptDirectory* kept, uint32_t cluster, const uint8_t* entry);
void EndKept(Volume& volume, KeptDirectory* kept);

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
