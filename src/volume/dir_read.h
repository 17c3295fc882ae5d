// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a directory whole into a DirImage by its first cluster, searching a
// directory on disk entry by entry, and finding a directory's first cluster
// from its drive-relative path. Cluster 0 stands for the root directory (on
// FAT32 too, whose root is the chain from the parameter block's root
// cluster; a ".." entry that leads to the root holds 0).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "volume/dir_image.h"

namespace nk {

struct Volume;

// A directory's capacity in entries beyond which it cannot be held: the
// image's entry count is 16-bit.
constexpr uint32_t kMostImageEntries = 0xFFFF;

// The DOS error word that a FAT32 FAT sector that cannot be read leaves,
// as a failed sector read would: 0Ch, general failure.
constexpr uint16_t kFatUnreadable = 0x000C;

// A new image holding the directory's whole capacity, the tail after its end
// marker included; null with DiskError set: unchanged when the image record
// cannot be had, 8006h when the entries cannot be held (no memory, a
// capacity of 0, a capacity of more than 65535 entries, or a chain that runs
// in a cycle), 4000h + LastDosError when a read fails (nothing then stays
// allocated).
DirImage* ReadDirectory(Volume& volume, uint32_t firstCluster);
// ReadDirectory, then TrimImage: the entries before the end marker. When
// the whole-volume check kept the directory (checked_directories.h), they
// come from there instead of the disk, with the same image and the same
// steps of memory.
DirImage* ReadDirectoryEntries(Volume& volume, uint32_t firstCluster);

// The test a search applies to each entry: the entry, the cluster being
// scanned (0 in the root), the entry's index in the directory.
using EntryTest = std::function<bool(const uint8_t* entry, uint32_t cluster, uint32_t index)>;

// The first entry on disk, before the end marker, that passes the test, as a
// position in the volume's clusterBuffer (valid until the next read through
// the cache); null when none does or a read fails (DiskError is then 4000h +
// LastDosError).
// When `clustersRead` is given, every cluster of a subdirectory that the
// search reads, or fails to read, is appended to it.
const uint8_t* SearchDirectory(Volume& volume, uint32_t firstCluster, const EntryTest& test,
                               std::vector<uint32_t>* clustersRead = nullptr);

// The first cluster of the directory that a drive-relative path of 8.3 names
// names ("\GAMES\SAVES\"; a trailing backslash is allowed; components are
// upper-cased and cut to the 8.3 form): 0 for the root, -1 when a component
// is not found (DiskError unchanged) or a read fails (DiskError 4000h +
// LastDosError). The directories searched are held for the next paths
// while the lock keeps other writers off (dir_search_cache.h).
int32_t FindDirectory(const std::string& path, Volume& volume);

}  // namespace nk
