// A copy of large byte blocks whose speed does not depend on where source
// and destination lie.
//
// The C library's block copy uses the processor's string move, which on some
// x86 processors runs an order of magnitude slower (some 15 times, measured)
// when the destination lies a few bytes past the source modulo 64: a record's
// bytes at 12 bytes into an encoded sample are such a case. A loop of 16-byte
// moves keeps the same speed at every offset.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morlet {

inline void copyBlock(void* to, const void* from, std::size_t size) {
#if defined(__SSE2__)
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  for (; size >= 64; size -= 64, d += 64, s += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), e);
  }
  if (size > 0) std::memcpy(d, s, size);
#else
  if (size > 0) std::memcpy(to, from, size);
#endif
}

}  // namespace morlet
