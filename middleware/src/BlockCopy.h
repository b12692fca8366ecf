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
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morlet {

#if defined(__SSE2__)
namespace detail {

// Copies 64 bytes a step, by ordinary stores or, if `kStreaming`, by stores
// that go to memory (the destination 16-byte aligned), then what is left.
template <bool kStreaming>
inline void copySteps(unsigned char* d, const unsigned char* s, std::size_t size) {
  const auto put = [](unsigned char* at, __m128i bytes) {
    if constexpr (kStreaming) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(at), bytes);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
    }
  };
  for (; size >= 64; size -= 64, d += 64, s += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
    put(d, a);
    put(d + 16, b);
    put(d + 32, c);
    put(d + 48, e);
  }
  // Streaming stores are not ordered by the lock that hands the sample on.
  if constexpr (kStreaming) _mm_sfence();
  if (size > 0) std::memcpy(d, s, size);
}

}  // namespace detail
#endif

inline void copyBlock(void* to, const void* from, std::size_t size) {
#if defined(__SSE2__)
  detail::copySteps<false>(static_cast<unsigned char*>(to), static_cast<const unsigned char*>(from), size);
#else
  if (size > 0) std::memcpy(to, from, size);
#endif
}

// The same copy with stores that go to memory rather than into this core's
// cache, for a block that a thread on another core reads next (an encoded
// sample that a connection's sender hands to the kernel). An ordinary store
// must first own its cache line; while the reader's core still holds the
// lines from the block's previous use, every line of the copy waits for
// that core to let go (some 3 GB/s, measured, against 20-25 GB/s here),
// and the reader gains little from lines left in the writer's cache.
inline void streamBlock(void* to, const void* from, std::size_t size) {
#if defined(__SSE2__)
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  // Up to the destination's first 16-byte boundary, which the stores need.
  const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
  if (size < head + 64) {
    copyBlock(to, from, size);
    return;
  }
  std::memcpy(d, s, head);
  detail::copySteps<true>(d + head, s + head, size - head);
#else
  copyBlock(to, from, size);
#endif
}

}  // namespace morlet
