// The encoding and decoding streams of the data ports: the same bytes and
// values as omniORB's own memory stream, wherever a record starts, and the
// same refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "BlockCopy.h"
#include "CdrBlockInput.h"
#include "CdrOutput.h"
#include "MorletDataTypes.hh"

namespace {

RTC::TimedOctetSeq octets(CORBA::ULong n) {
  RTC::TimedOctetSeq r;
  r.tm.sec = 11;
  r.tm.nsec = 22;
  r.data.length(n);
  for (CORBA::ULong i = 0; i < n; ++i) r.data[i] = static_cast<CORBA::Octet>(i * 13 + 7);
  return r;
}

RTC::TimedDoubleSeq doubles(CORBA::ULong n) {
  RTC::TimedDoubleSeq r;
  r.tm.sec = 33;
  r.tm.nsec = 44;
  r.data.length(n);
  for (CORBA::ULong i = 0; i < n; ++i) r.data[i] = i * 0.25 - 3;
  return r;
}

// The bytes of `prefix` octets followed by `record`, from a stream of type S.
template <class S, class T>
std::vector<unsigned char> encode(const T& record, int prefix) {
  S stream;
  for (int i = 0; i < prefix; ++i) stream.marshalOctet(static_cast<CORBA::Octet>(0xA0 + i));
  record >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  return {p, p + stream.bufSize()};
}

struct MemoryStream : cdrMemoryStream {
  MemoryStream() : cdrMemoryStream(0, true) {}
};

TEST(CdrOutput, writes_the_bytes_of_omniORBs_memory_stream_at_every_offset) {
  for (const CORBA::ULong n : {0u, 10u, 4095u, 4096u, 921600u}) {
    for (int prefix = 0; prefix < 16; ++prefix) {
      EXPECT_EQ((encode<morlet::CdrOutput>(octets(n), prefix)), (encode<MemoryStream>(octets(n), prefix)))
          << n << " octets after " << prefix;
    }
  }
  for (const CORBA::ULong n : {0u, 3u, 1000u}) {
    for (int prefix = 0; prefix < 16; prefix += 3) {
      EXPECT_EQ((encode<morlet::CdrOutput>(doubles(n), prefix)), (encode<MemoryStream>(doubles(n), prefix)))
          << n << " doubles after " << prefix;
    }
  }
}

// Both block copies leave the bytes that memcpy leaves, and touch none
// beside them, wherever source and destination lie: the streaming copy
// writes its first bytes apart up to a 16-byte boundary and its last ones
// apart after its 64-byte steps.
TEST(BlockCopy, copies_exactly_the_bytes_asked_for_at_every_alignment) {
  constexpr std::size_t kGuard = 80;  // bytes before and after the destination, to stay as they are
  for (const std::size_t size : {0u, 1u, 15u, 63u, 64u, 79u, 80u, 95u, 4095u, 4096u, 100003u}) {
    std::vector<unsigned char> from(size + 16);
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<unsigned char>(i * 7 + 3);
    for (std::size_t to_align = 0; to_align < 16; ++to_align) {
      for (const std::size_t from_shift : {0u, 1u, 12u}) {
        for (const bool streaming : {false, true}) {
          std::vector<unsigned char> to(size + 2 * kGuard, 0xEE);
          // The destination lies `to_align` bytes past a 16-byte boundary.
          const auto base = reinterpret_cast<std::uintptr_t>(to.data()) + kGuard;
          const std::size_t at = kGuard + (to_align + 16 - base % 16) % 16;
          std::vector<unsigned char> want = to;
          std::memcpy(want.data() + at, from.data() + from_shift, size);
          if (streaming) {
            morlet::streamBlock(to.data() + at, from.data() + from_shift, size);
          } else {
            morlet::copyBlock(to.data() + at, from.data() + from_shift, size);
          }
          EXPECT_EQ(to, want) << (streaming ? "streamBlock" : "copyBlock") << ": " << size << " bytes to " << to_align
                              << " past a 16-byte boundary, from +" << from_shift;
        }
      }
    }
  }
}

TEST(CdrBlockInput, decodes_what_was_encoded_from_any_address) {
  for (const CORBA::ULong n : {0u, 4096u, 921600u}) {
    const auto bytes = encode<morlet::CdrOutput>(octets(n), 0);
    for (std::size_t shift : {0u, 1u, 4u, 12u}) {
      std::vector<unsigned char> placed(bytes.size() + shift);
      std::memcpy(placed.data() + shift, bytes.data(), bytes.size());
      morlet::CdrBlockInput in(placed.data() + shift, bytes.size(), omni::myByteOrder != 0);
      RTC::TimedOctetSeq back;
      back <<= in;
      EXPECT_EQ(in.remaining(), 0u);
      EXPECT_EQ(back.tm.sec, 11u);
      ASSERT_EQ(back.data.length(), n);
      const RTC::TimedOctetSeq expected = octets(n);
      bool same = true;
      for (CORBA::ULong i = 0; i < n; ++i) same = same && back.data[i] == expected.data[i];
      EXPECT_TRUE(same) << n << " at +" << shift;
    }
  }
  const auto bytes = encode<morlet::CdrOutput>(doubles(1000), 0);
  morlet::CdrBlockInput in(bytes.data(), bytes.size(), omni::myByteOrder != 0);
  RTC::TimedDoubleSeq back;
  back <<= in;
  ASSERT_EQ(back.data.length(), 1000u);
  EXPECT_EQ(back.data[999], 999 * 0.25 - 3);
}

TEST(CdrBlockInput, refuses_arrays_that_run_past_the_end_and_counts_that_wrap) {
  // 10,000 octets promised, 5,000 there.
  auto bytes = encode<morlet::CdrOutput>(octets(10000), 0);
  bytes.resize(bytes.size() - 5000);
  morlet::CdrBlockInput short_in(bytes.data(), bytes.size(), omni::myByteOrder != 0);
  RTC::TimedOctetSeq cut;
  EXPECT_THROW(cut <<= short_in, CORBA::MARSHAL);
  // 2^30 doubles: 8 GiB, whose byte count wraps 32 bits (little-endian).
  const std::vector<unsigned char> lying = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0};
  morlet::CdrBlockInput lying_in(lying.data(), lying.size(), true);
  RTC::TimedDoubleSeq huge;
  EXPECT_THROW(huge <<= lying_in, CORBA::MARSHAL);
}

}  // namespace
