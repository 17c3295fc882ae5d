// SPDX-License-Identifier: GPL-3.0-or-later
// What FindDirectory learnt of the directories it searched: for each of the
// last few, the first cluster of the first entry of every 8.3 name before its
// end marker, found by one pass over it as a search would make. A path's
// components are then looked up without reading the same directories again
// for every path below them; a restore finds each directory again before it
// writes it, and without this the directories above would be read once per
// directory below them.
//
// A directory is held only while the drive's lock keeps other writers off,
// and it is dropped when the program writes one of the clusters it was read
// from, changes the FAT entry of one of them, or reads the FAT afresh. It
// lives on the host's heap, apart from the DOS memory the program tallies;
// when it cannot be had, the search is made on the disk as before.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "support/fat_layout.h"

namespace nk {

struct Volume;

using ShortNameKey = std::array<uint8_t, kShortNameBytes>;

// The first cluster field of the first entry named `key` in the directory
// at `directoryCluster` (0 for the root), from what is held: true with
// `found` and `firstCluster` set; false when the directory is not held and
// cannot be taken (the caller then searches the disk).
bool LookUpHeldName(Volume& volume, uint32_t directoryCluster, const ShortNameKey& key, bool& found,
                    uint32_t& firstCluster);

// Drops every directory held that was read from one of `clusters`; the root
// is dropped for `rootWritten`.
void DropHeldDirectories(Volume& volume, const std::vector<uint32_t>& clusters, bool rootWritten);
// Drops every directory held.
void DropAllHeldDirectories(Volume& volume);

}  // namespace nk
