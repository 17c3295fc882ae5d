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

uint8_t* AllocBlock(int32_t size);
void FreeBlock(uint8_t* address, int32_t size);
void MoveBlock(const uint8_t* source, uint8_t* destination, int32_t count);
void FillBlock(uint8_t* destination, int32_t count, uint8_t value);
void ReadBlock(ByteStream& stream, uint8_t* destination, int32_t count);
void WriteBlock(ByteStream& stream, const uint8_t* source, int32_t count);
uint32_t AddressDistance(const void* a, const void* b);
void TallyMemory(int32_t extra);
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
