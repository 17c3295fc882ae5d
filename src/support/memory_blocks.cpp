// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/memory_blocks.h"

#include <algorithm>
#include <cstring>

#include "support/program_values.h"

namespace nk {

// Takes blocks from the arena and gives them back, moves, fills and streams them in pieces of at
// most kPieceBytes, and measures how much of the arena is in use. No size is stored with a block,
// so FreeBlock depends on its caller for the size that AllocBlock was given.
uint8_t* AllocBlock(int32_t size) {
  if (size <= 0) return nullptr;
  Arena& arena = Dos().Memory();
  // A request above the largest free run is refused before the arena is asked; size is positive
  // here, so the cast keeps its value.
  if (arena.LargestFree() < static_cast<uint32_t>(size)) return nullptr;
  return arena.Allocate(static_cast<uint32_t>(size));
}

void FreeBlock(uint8_t* address, int32_t size) {
  if (address == nullptr) return;
  Arena& arena = Dos().Memory();
  // A block of 100000 bytes goes back as 65520 and then 34480.
  while (size > 0) {
    const int32_t piece = std::min(size, kPieceBytes);
    arena.Release(address, static_cast<uint32_t>(piece));
    address += piece;
    size -= piece;
  }
}

void MoveBlock(const uint8_t* source, uint8_t* destination, int32_t count) {
  while (count > 0) {
    const int32_t piece = std::min(count, kPieceBytes);
    std::memmove(destination, source, static_cast<size_t>(piece));
    source += piece;
    destination += piece;
    count -= piece;
  }
}

void FillBlock(uint8_t* destination, int32_t count, uint8_t value) {
  while (count > 0) {
    const int32_t piece = std::min(count, kPieceBytes);
    std::memset(destination, value, static_cast<size_t>(piece));
    destination += piece;
    count -= piece;
  }
}

void ReadBlock(ByteStream& stream, uint8_t* destination, int32_t count) {
  while (count > 0) {
    const int32_t piece = std::min(count, kPieceBytes);
    // A piece is at most 65520, so it fits the stream's 16-bit count uncut.
    stream.Read(destination, static_cast<uint16_t>(piece));
    destination += piece;
    count -= piece;
  }
}

void WriteBlock(ByteStream& stream, const uint8_t* source, int32_t count) {
  while (count > 0) {
    const int32_t piece = std::min(count, kPieceBytes);
    stream.Write(source, static_cast<uint16_t>(piece));
    source += piece;
    count -= piece;
  }
}

uint32_t AddressDistance(const void* a, const void* b) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  // Taking the lower address from the higher keeps the unsigned difference from wrapping.
  return static_cast<uint32_t>(x > y ? x - y : y - x);
}

int32_t MemoryInUse() {
  const Arena& arena = Dos().Memory();
  return static_cast<int32_t>(AddressDistance(arena.Top(), arena.Start()));
}

void TallyMemory(int32_t extra) {
  MemoryTally& tally = Program().memoryTally;
  const int32_t inUse = MemoryInUse();
  tally.peakUsed = std::max(tally.peakUsed, inUse);
  // This peak is kept apart because it can come at another moment: 300 in use with 500 extra gives
  // 800, above 600 with none.
  tally.peakProjected = std::max(tally.peakProjected, inUse + extra);
}

// The arena already answers a failed allocation with null and never retries,
// which is the whole policy; installing it only records that it is in place.
void InstallAllocationPolicy() { Program().allocationPolicyInstalled = true; }

}  // namespace nk
