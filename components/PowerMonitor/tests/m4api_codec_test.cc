// The diagnostics reply as bytes: each field at its offset with its scale
// factor, the temperature's sign, two-byte values, and replies that are
// refused without touching the caller's record.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "m4api.h"

namespace {

using Reply = std::array<std::uint8_t, 24>;

// A valid reply with the given raw counts at the offsets of the wire format.
Reply replyOf(std::uint8_t vin, std::uint8_t v33, std::uint8_t v5, std::uint8_t v12, std::uint8_t temp) {
  Reply r{};
  r[0] = 0x21;
  r[2] = vin;
  r[3] = 0x55;  // ignition: not decoded
  r[4] = v33;
  r[5] = v5;
  r[6] = v12;
  r[12] = temp;
  return r;
}

constexpr m4DiagValues kUntouched{-1.0f, -2.0f, -3.0f, -4.0f, -5};

void expectUntouched(const m4DiagValues& v) {
  EXPECT_EQ(v.vin, kUntouched.vin);
  EXPECT_EQ(v.rail33, kUntouched.rail33);
  EXPECT_EQ(v.rail5, kUntouched.rail5);
  EXPECT_EQ(v.rail12, kUntouched.rail12);
  EXPECT_EQ(v.temp, kUntouched.temp);
}

}  // namespace

TEST(M4Codec, decodes_the_example_supply) {
  // 155, 176, 133, 157 counts and 31 degrees: 23.994 V in, 3.311, 4.988
  // and 12.030 V on the rails (count times the type's volts per count).
  const Reply r = replyOf(155, 176, 133, 157, 31);
  m4DiagValues v = kUntouched;
  ASSERT_EQ(m4DecodeDiag(r.data(), 24, &v), 0);
  EXPECT_NEAR(v.vin, 23.994, 1e-5);
  EXPECT_NEAR(v.rail33, 3.3111936, 1e-6);
  EXPECT_NEAR(v.rail5, 4.9875, 1e-6);
  EXPECT_NEAR(v.rail12, 12.030125, 1e-5);
  EXPECT_EQ(v.temp, 31);
}

struct ValueCase {
  const char* name;
  int type;
  std::array<std::uint8_t, 2> raw;
  double value;  // hand-worked: count times factor
};

class M4Value : public ::testing::TestWithParam<ValueCase> {};

TEST_P(M4Value, is_the_count_times_the_factor) {
  const ValueCase& c = GetParam();
  const float v = m4GetVal(c.type, c.raw.data());
  // Rounded once to single precision.
  EXPECT_FLOAT_EQ(v, static_cast<float>(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    Types, M4Value,
    ::testing::Values(ValueCase{"vin_155", 0, {155, 0}, 23.994}, ValueCase{"vin_135", 0, {135, 0}, 20.898},
                      ValueCase{"vin_136", 0, {136, 0}, 21.0528}, ValueCase{"vin_0", 0, {0, 0}, 0.0},
                      ValueCase{"vin_255", 0, {255, 0}, 39.474}, ValueCase{"rail12_157", 1, {157, 0}, 12.030125},
                      ValueCase{"rail5_133", 2, {133, 0}, 4.9875}, ValueCase{"rail33_176", 3, {176, 0}, 3.3111936},
                      ValueCase{"temp_0xF6_is_minus_10", 4, {0xF6, 0}, -10.0},
                      ValueCase{"temp_0x7F_is_127", 4, {0x7F, 0}, 127.0},
                      ValueCase{"temp_0x80_is_minus_128", 4, {0x80, 0}, -128.0},
                      ValueCase{"seconds_0xF6_is_unsigned", 5, {0xF6, 0}, 246.0},
                      ValueCase{"ms_ten_per_count", 8, {25, 0}, 250.0},
                      ValueCase{"two_bytes_big_endian", 7, {0x00, 0xFA}, 250.0},
                      ValueCase{"two_bytes_ten_per_count", 9, {0x00, 0x19}, 250.0},
                      ValueCase{"time_1_02_03", 10, {0x0E, 0x8B}, 3723.0},
                      ValueCase{"time_never", 10, {0xFF, 0xFF}, 65535.0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(M4Codec, a_type_outside_the_table_has_no_value) {
  const std::uint8_t raw[2] = {1, 2};
  EXPECT_TRUE(std::isnan(m4GetVal(13, raw)));
  EXPECT_TRUE(std::isnan(m4GetVal(-1, raw)));
}

TEST(M4Codec, the_temperature_keeps_its_sign) {
  m4DiagValues v = kUntouched;
  Reply r = replyOf(155, 176, 133, 157, 0xF6);
  ASSERT_EQ(m4DecodeDiag(r.data(), 24, &v), 0);
  EXPECT_EQ(v.temp, -10);
  r[12] = 0x7F;
  ASSERT_EQ(m4DecodeDiag(r.data(), 24, &v), 0);
  EXPECT_EQ(v.temp, 127);
}

TEST(M4Codec, reads_only_the_fields_of_the_wire_format) {
  // Every byte that is not read set to noise: the values stay those of
  // the read bytes.
  Reply r = replyOf(155, 176, 133, 157, 31);
  for (int i : {1, 3, 7, 8, 9, 10, 11, 13, 17, 23}) r[static_cast<std::size_t>(i)] = 0xA5;
  m4DiagValues v = kUntouched;
  ASSERT_EQ(m4DecodeDiag(r.data(), 24, &v), 0);
  EXPECT_NEAR(v.vin, 23.994, 1e-5);
  EXPECT_NEAR(v.rail33, 3.3111936, 1e-6);
  EXPECT_EQ(v.temp, 31);
}

struct RefusedReply {
  const char* name;
  int length;
  std::uint8_t first_byte;
};

class M4Refused : public ::testing::TestWithParam<RefusedReply> {};

TEST_P(M4Refused, leaves_the_record_unchanged) {
  Reply r = replyOf(135, 176, 133, 157, 31);
  r[0] = GetParam().first_byte;
  m4DiagValues v = kUntouched;
  EXPECT_EQ(m4DecodeDiag(r.data(), GetParam().length, &v), -1);
  expectUntouched(v);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, M4Refused,
    ::testing::Values(RefusedReply{"short_by_one", 23, 0x21}, RefusedReply{"eight_bytes", 8, 0x21},
                      RefusedReply{"empty", 0, 0x21}, RefusedReply{"failed_transfer", -110, 0x21},
                      RefusedReply{"not_the_valid_mark", 24, 0x00},
                      RefusedReply{"configuration_reply_mark", 24, 0x31}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(M4Tables, diagnostics_fields_in_the_reply_order) {
  const struct {
    const char* name;
    int type;
    int index;
  } expected[] = {{"VIN", 0, 2}, {"IGN", 0, 3}, {"33V", 3, 4}, {"5V", 2, 5}, {"12V", 1, 6}, {"TEMP", 4, 12}};
  for (int i = 0; i < m4NumDiagFields; ++i) {
    EXPECT_STREQ(m4DiagFields[i].name, expected[i].name);
    EXPECT_EQ(m4DiagFields[i].type, expected[i].type) << expected[i].name;
    EXPECT_EQ(m4DiagFields[i].index, expected[i].index) << expected[i].name;
  }
  EXPECT_STREQ(m4DiagFields[0].desc, "Input voltage");
  EXPECT_STREQ(m4DiagFields[5].desc, "Temperature");
  EXPECT_STREQ(m4TypeDescs[4], "deg. C");
  EXPECT_STREQ(m4TypeDescs[11], "tries");
  EXPECT_EQ(m4TypeDescs[m4NumTypes], nullptr);
  EXPECT_EQ(m4TypeForms[10], m4FormTime);
  EXPECT_EQ(m4TypeForms[3], m4FormDecimal);
  EXPECT_EQ(m4TypeForms[12], m4FormInteger);
}
