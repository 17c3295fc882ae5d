#include "host/crc32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nk::host {
namespace {

// zlib takes at most UINT_MAX bytes a call; the loop keeps the promise for
// any count.
uint32_t ZlibCrc32(const uint8_t* bytes, size_t count, uint32_t seed) {
  uLong c = seed;
  while (count > 0) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
    c = crc32(c, bytes, piece);
    bytes += piece;
    count -= piece;
  }
  return static_cast<uint32_t>(c);
}

#if defined(__x86_64__)

// 128 bits of CRC state folded on by the distance that `k` stands for, onto
// the `next` 128 bits.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, next), low);
}

// The folding of "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ Instruction" (Gopal, Ozturk et al., Intel, 2009), with the
// constants of the bit-reflected domain for this polynomial: k1/k2 fold 64
// bytes on by 512 bits, k3/k4 by 128 bits, k5 folds 96 bits to 64, and the
// last pair is the polynomial and its Barrett quotient. `count` is at least
// 64 and a multiple of 16; `state` is the inverted CRC, and so is the result.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc32(const uint8_t* bytes, size_t count,
                                                            uint32_t state) {
  alignas(16) static constexpr uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static constexpr uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static constexpr uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static constexpr uint64_t poly[] = {0x01db710641, 0x01f7011641};
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };

  __m128i x1 = load(bytes);
  __m128i x2 = load(bytes + 16);
  __m128i x3 = load(bytes + 32);
  __m128i x4 = load(bytes + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  bytes += 64;
  count -= 64;
  // Four lanes of 128 bits, each folded on by 512 bits a turn.
  while (count >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(bytes));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(bytes + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(bytes + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(bytes + 48));
    bytes += 64;
    count -= 64;
  }
  // The four lanes folded into one.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(x1, x0, x2);
  x1 = Fold(x1, x0, x3);
  x1 = Fold(x1, x0, x4);
  // The 16-byte blocks left.
  while (count >= 16) {
    x1 = Fold(x1, x0, load(bytes));
    bytes += 16;
    count -= 16;
  }
  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFold() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"); }

#endif

}  // namespace

uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t seed) {
#if defined(__x86_64__)
  if (count >= 64 && CanFold()) {
    const size_t folded = count & ~size_t{15};
    seed = ~FoldCrc32(bytes, folded, ~seed);
    bytes += folded;
    count -= folded;
  }
#endif
  return ZlibCrc32(bytes, count, seed);
}

}  // namespace nk::host
