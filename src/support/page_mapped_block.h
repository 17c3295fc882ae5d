// SPDX-License-Identifier: GPL-3.0-or-later
// A large block of memory straight from the system, made a page at a time as
// it is first touched, whose middle is asked for as huge pages: a block
// filled far through takes a fault for each 2 MB of its middle instead of
// one for each 4 KB, while a block barely used stays small (its first bytes
// are ordinary pages, so a run that touches only them is not given a whole
// huge page to zero).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nk {

// Memory for `bytes` bytes, all zeros; from byte `ordinaryBytes` on, each
// whole huge page of the block is asked for as one where the system grants
// huge pages on request. Null when the memory cannot be had.
uint8_t* MapPagedBlock(size_t bytes, size_t ordinaryBytes);
// Gives back a block made by MapPagedBlock with the same `bytes`; null is
// ignored.
void UnmapPagedBlock(uint8_t* block, size_t bytes);

}  // namespace nk
