/*
 * Encodes a small record with omniORB's own stream, decodes it through CdrInput and compares the
 * fields, then feeds hand-made headers with huge counts. One test covers unaligned input, the
 * other the refusal of counts that the buffer cannot hold.
 */
#include "morlet/cdr_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "MorletDataTypes.hh"

namespace {

std::vector<std::uint8_t> encode(const RTC::TimedDoubleSeq& r) {
  cdrMemoryStream s(0, true);
  s.setByteSwapFlag(true);
  r >>= s;
  const auto* p = static_cast<const std::uint8_t*>(s.bufPtr());
  return {p, p + s.bufSize()};
}

RTC::TimedDoubleSeq sample() {
  RTC::TimedDoubleSeq r;
  r.tm.sec = 10;
  r.tm.nsec = 20;
  r.data.length(2);
  r.data[0] = 1.5;
  r.data[1] = -2.5;
  return r;
}

}  // namespace

TEST(CdrInput, decodes_bytes_that_start_at_an_odd_address) {
  const auto bytes = encode(sample());
  // The extra byte lets the record start one past the allocation's aligned start, which forces the
  // copying path.
  std::vector<std::uint8_t> shifted(bytes.size() + 1);
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  morlet::CdrInput in(shifted.data() + 1, bytes.size(), true);
  RTC::TimedDoubleSeq r;
  r <<= in;
  EXPECT_EQ(r.tm.sec, 10u);
  ASSERT_EQ(r.data.length(), 2u);
  EXPECT_EQ(r.data[1], -2.5);
  EXPECT_EQ(in.remaining(), 0u);
}

// Counts whose size in bytes passes 2^32 wrap in a 32-bit product; they must
// still be refused before the sequence is sized.
TEST(CdrInput, refuses_counts_whose_byte_size_wraps_32_bits) {
  for (std::uint32_t count : {0x20000000u, 0x20000001u, 0x40000000u, 0xFFFFFFFFu}) {
    // Two timestamp words, the count, then 16 bytes. Wrapped, 0x20000001 doubles would take 8
    // bytes and seem to fit.
    std::vector<std::uint32_t> words = {1, 2, count, 0, 0, 0, 0};
    morlet::CdrInput in(words.data(), words.size() * 4, true);
    RTC::TimedDoubleSeq r;
    EXPECT_THROW(r <<= in, CORBA::MARSHAL) << count;
  }
}
