// Without CORBA::ORB_init the ORB has no code sets for char data, and
// omniORB would dereference null on the first char: the text form must
// refuse such records with a clear error instead. This program never
// initialises the ORB.
#include "MorletDataTypes.hh"

#include "RecordText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace rt = morlet::text;

std::string errorOf(void (*f)()) {
  try {
    f();
  } catch (const rt::RecordTextError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no RecordTextError thrown";
  return "";
}

TEST(RecordTextWithoutOrb, encoding_a_text_member_asks_for_orb_init) {
  const std::string message = errorOf([] { rt::encode(RTC::_tc_TimedCharSeq, "{data: \"ab\"}"); });
  EXPECT_EQ(message.rfind("data: char data needs the ORB's code sets: call CORBA::ORB_init first", 0), 0u) << message;
}

TEST(RecordTextWithoutOrb, omitted_text_member_asks_for_orb_init) {
  const std::string message = errorOf([] { rt::encode(RTC::_tc_TimedCharSeq, "{}"); });
  EXPECT_EQ(message.rfind("data: char data needs the ORB's code sets", 0), 0u) << message;
}

TEST(RecordTextWithoutOrb, decoding_a_text_member_asks_for_orb_init) {
  // Stamp 1, 2 and the text "a" with its NUL, little-endian.
  static const std::vector<std::uint8_t> bytes = {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'a', 0};
  const std::string message = errorOf([] { rt::decode(RTC::_tc_TimedCharSeq, bytes.data(), bytes.size(), true); });
  EXPECT_EQ(message.rfind("data: char data needs the ORB's code sets", 0), 0u) << message;
}

TEST(RecordTextWithoutOrb, records_without_char_data_need_no_orb) {
  const auto bytes = rt::encode(RTC::_tc_TimedLong, "{tm: {sec: 1, nsec: 2}, data: -3}");
  EXPECT_EQ(rt::decode(RTC::_tc_TimedLong, bytes.data(), bytes.size(), omni::myByteOrder != 0),
            "{tm: {sec: 1, nsec: 2}, data: -3}");
}

}  // namespace
