// SPDX-License-Identifier: GPL-3.0-or-later
// Memory blocks of any 32-bit size, served by the arena and refused with a
// null result when the memory is not there: no allocation anywhere in the
// program ends the run. Blocks have no header; the owner keeps the size and
// gives it back on release. Every operation on a block works through it in
// pieces of at most 65520 bytes, the most one primitive operation moves.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

namespace nk {

constexpr int32_t kPieceBytes = 65520;

// The byte stream that ReadBlock and WriteBlock move pieces through.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual void Read(uint8_t* destination, uint16_t count) = 0;
  virtual void Write(const uint8_t* source, uint16_t count) = 0;
};

// A block of `size` bytes from the arena; null when size is 0 or less, or
// when no free run of the arena is that large.
uint8_t* AllocBlock(int32_t size);
// Gives back a block of `size` bytes (the size it was allocated with), piece
// by piece. Null is ignored.
void FreeBlock(uint8_t* address, int32_t size);
// Copies `count` bytes; the two ranges may overlap. Nothing for 0 or less.
void MoveBlock(const uint8_t* source, uint8_t* destination, int32_t count);
// Sets `count` bytes to `value`. Nothing for 0 or less.
void FillBlock(uint8_t* destination, int32_t count, uint8_t value);
// Reads `count` bytes from the stream into the block, piece by piece; the
// stream keeps its own error state.
void ReadBlock(ByteStream& stream, uint8_t* destination, int32_t count);
// Writes `count` bytes of the block to the stream, piece by piece.
void WriteBlock(ByteStream& stream, const uint8_t* source, int32_t count);
// The distance in bytes between two addresses, whichever is higher.
uint32_t AddressDistance(const void* a, const void* b);
// Updates the memory tally (ProgramValues::memoryTally) at a high-water
// point of a walk: the peak of the memory in use now, and the peak of that
// plus `extra` bytes (a backup foresees there what the restore of the same
// directory will hold besides). TallyMemory(0) records the memory in use
// alone, where nothing more is foreseen.
void TallyMemory(int32_t extra);
// Puts in place the answer to an allocation that fails: a null result,
// never a retry or an end of the run. The arena answers so already, so here
// it only records that the policy is in place before the first allocation.
void InstallAllocationPolicy();

// Memory in use: from the start of the program's memory to the top of its heap.
int32_t MemoryInUse();

// Object records (a Volume, a DirImage) live in the arena like every other
// allocation, so that their construction fails softly too.
template <class T>
T* NewRecord() {
  static_assert(std::is_trivially_destructible_v<T>, "records are released without destructors");
  uint8_t* p = AllocBlock(static_cast<int32_t>(sizeof(T)));
  return p == nullptr ? nullptr : new (p) T{};
}

template <class T>
void DisposeRecord(T* record) {
  if (record != nullptr) FreeBlock(reinterpret_cast<uint8_t*>(record), static_cast<int32_t>(sizeof(T)));
}

}  // namespace nk
