// The diagnostics reply as bytes: each field at its offset with its scale
// factor, the temperature's sign, two-byte values, and replies that are
// refused without touching the caller's record. The text form of values
// (parsed into the two value bytes of a configuration write, printed from
// raw bytes), the configuration table and the lookup by name.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>

#include "m4api.h"

namespace {

using Reply = std::array<std::uint8_t, 24>;

// A valid reply with the given raw counts at the offsets of the wire format.
Reply replyOf(std::uint8_t vin, std::uint8_t v33, std::uint8_t v5, std::uint8_t v12, std::uint8_t temp) {
  // Value-initialisation zeroes all 24 bytes, so a byte that is not set below reads as 0 until a
  // test overwrites it.
  Reply r{};
  r[0] = 0x21;
  r[2] = vin;
  // The ignition byte sits between two decoded ones, so it gets a count of its own: 0x55 is 85
  // counts, 13.158 V. A decoder reading one byte too far for VIN would give that instead of the
  // expected voltage.
  r[3] = 0x55;  // ignition: not decoded
  r[4] = v33;
  r[5] = v5;
  r[6] = v12;
  // The temperature does not follow the rails directly: bytes 7 to 11 lie between them and stay 0
  // here.
  r[12] = temp;
  return r;
}

// The voltages are negative because a decoded voltage is an unsigned count times a positive factor
// and can never be below 0. All five values differ, so a field written into the wrong place would
// show as well.
constexpr m4DiagValues kUntouched{-1.0f, -2.0f, -3.0f, -4.0f, -5};

// Exact comparison of the floats is right here: the values must be the very ones copied from
// kUntouched, not results of arithmetic.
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
  // Starting from the marker values makes a field that the decoder skips fail its check below,
  // instead of passing on leftover data.
  m4DiagValues v = kUntouched;
  ASSERT_EQ(m4DecodeDiag(r.data(), 24, &v), 0);
  // The tolerances follow single precision. Near 24 neighbouring floats are about 1.9e-6 apart and
  // near 12 about 1e-6, hence 1e-5 for those two; below 8 the spacing is under 5e-7, so 1e-6 is
  // enough.
  EXPECT_NEAR(v.vin, 23.994, 1e-5);
  EXPECT_NEAR(v.rail33, 3.3111936, 1e-6);
  EXPECT_NEAR(v.rail5, 4.9875, 1e-6);
  EXPECT_NEAR(v.rail12, 12.030125, 1e-5);
  EXPECT_EQ(v.temp, 31);
}

// The name becomes the suffix of the generated test's name, so it must be unique in its list and
// hold only letters, digits and underscores, which is what GoogleTest accepts.
struct ValueCase {
  const char* name;
  int type;
  // Two bytes are given for 1-byte types too; those take the first, and the second is 0 in their
  // rows.
  std::array<std::uint8_t, 2> raw;
  double value;  // hand-worked: count times factor
};

class M4Value : public ::testing::TestWithParam<ValueCase> {};

// Calls m4GetVal directly, without a reply around it, so types that no diagnostics field uses are
// covered too.
TEST_P(M4Value, is_the_count_times_the_factor) {
  const ValueCase& c = GetParam();
  const float v = m4GetVal(c.type, c.raw.data());
  // Rounded once to single precision.
  EXPECT_FLOAT_EQ(v, static_cast<float>(c.value));
}

// Some rows work in pairs. 0xF6 is -10 for type 4 but 246 for type 5, so only type 4 may be
// signed. 250 ms is one byte 25 times 10 for type 8, the bytes 0x00 0xFA for type 7, and 0x0019 =
// 25 times 10 for type 9. For the time, 0x0E8B is 14 x 256 + 139 = 3723. Read low byte first, the
// two-byte rows other than 0xFFFF would give other numbers.
INSTANTIATE_TEST_SUITE_P(
    Types, M4Value,
    ::testing::Values(
        ValueCase{"vin_155", 0, {155, 0}, 23.994}, ValueCase{"vin_135", 0, {135, 0}, 20.898},
        ValueCase{"vin_136", 0, {136, 0}, 21.0528}, ValueCase{"vin_0", 0, {0, 0}, 0.0},
        ValueCase{"vin_255", 0, {255, 0}, 39.474}, ValueCase{"rail12_157", 1, {157, 0}, 12.030125},
        ValueCase{"rail5_133", 2, {133, 0}, 4.9875}, ValueCase{"rail33_176", 3, {176, 0}, 3.3111936},
        ValueCase{"temp_0xF6_is_minus_10", 4, {0xF6, 0}, -10.0}, ValueCase{"temp_0x7F_is_127", 4, {0x7F, 0}, 127.0},
        ValueCase{"temp_0x80_is_minus_128", 4, {0x80, 0}, -128.0},
        ValueCase{"seconds_0xF6_is_unsigned", 5, {0xF6, 0}, 246.0}, ValueCase{"ms_ten_per_count", 8, {25, 0}, 250.0},
        ValueCase{"two_bytes_big_endian", 7, {0x00, 0xFA}, 250.0},
        ValueCase{"two_bytes_ten_per_count", 9, {0x00, 0x19}, 250.0},
        ValueCase{"time_1_02_03", 10, {0x0E, 0x8B}, 3723.0}, ValueCase{"time_never", 10, {0xFF, 0xFF}, 65535.0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(M4Codec, a_type_outside_the_table_has_no_value) {
  // The bytes are readable and not zero, so the NaN can come only from the type. 13 and -1 are the
  // nearest values on either side of the table, and isnan is needed because NaN compares unequal
  // even to itself.
  const std::uint8_t raw[2] = {1, 2};
  EXPECT_TRUE(std::isnan(m4GetVal(13, raw)));
  EXPECT_TRUE(std::isnan(m4GetVal(-1, raw)));
}

TEST(M4Codec, the_temperature_keeps_its_sign) {
  m4DiagValues v = kUntouched;
  // 0xF6 is 246 unsigned; as a signed byte it is 246 - 256 = -10.
  Reply r = replyOf(155, 176, 133, 157, 0xF6);
  ASSERT_EQ(m4DecodeDiag(r.data(), 24, &v), 0);
  EXPECT_EQ(v.temp, -10);
  // 0x7F is the largest positive signed byte. The record still holds -10 from the first decode, so
  // this also shows that a second decode replaces the old value.
  r[12] = 0x7F;
  ASSERT_EQ(m4DecodeDiag(r.data(), 24, &v), 0);
  EXPECT_EQ(v.temp, 127);
}

TEST(M4Codec, reads_only_the_fields_of_the_wire_format) {
  // Every byte that is not read set to noise: the values stay those of
  // the read bytes.
  Reply r = replyOf(155, 176, 133, 157, 31);
  // The list leaves out byte 0, which is the mark, and bytes 2, 4, 5, 6 and 12, which are decoded.
  // 0xA5 is 165 counts: taken for VIN it would give 25.542 V and taken for the temperature -91, so
  // a decoder off by one byte cannot pass. The cast is there because std::array takes an unsigned
  // index.
  for (int i : {1, 3, 7, 8, 9, 10, 11, 13, 17, 23}) r[static_cast<std::size_t>(i)] = 0xA5;
  m4DiagValues v = kUntouched;
  ASSERT_EQ(m4DecodeDiag(r.data(), 24, &v), 0);
  EXPECT_NEAR(v.vin, 23.994, 1e-5);
  EXPECT_NEAR(v.rail33, 3.3111936, 1e-6);
  EXPECT_EQ(v.temp, 31);
}

// The length is what the caller claims to have received. The buffer behind it has 24 bytes in
// every case, so even a decoder that ignored the length would stay inside it.
struct RefusedReply {
  const char* name;
  int length;
  std::uint8_t first_byte;
};

class M4Refused : public ::testing::TestWithParam<RefusedReply> {};

TEST_P(M4Refused, leaves_the_record_unchanged) {
  // The other bytes are good data: a decoder that stored fields before checking would leave 20.898
  // V (135 counts) in the record, not the marker value.
  Reply r = replyOf(135, 176, 133, 157, 31);
  r[0] = GetParam().first_byte;
  m4DiagValues v = kUntouched;
  EXPECT_EQ(m4DecodeDiag(r.data(), GetParam().length, &v), -1);
  expectUntouched(v);
}

// Each row breaks one condition only. The first four keep the valid mark, so the length alone must
// refuse them, including a negative one as a failed transfer returns. The last two have the full
// 24 bytes and a wrong mark; 0x31 is what a configuration reply carries, and it must not pass for
// diagnostics.
INSTANTIATE_TEST_SUITE_P(Replies, M4Refused,
                         ::testing::Values(RefusedReply{"short_by_one", 23, 0x21}, RefusedReply{"eight_bytes", 8, 0x21},
                                           RefusedReply{"empty", 0, 0x21}, RefusedReply{"failed_transfer", -110, 0x21},
                                           RefusedReply{"not_the_valid_mark", 24, 0x00},
                                           RefusedReply{"configuration_reply_mark", 24, 0x31}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// IGN is a row of the table although m4DecodeDiag leaves it out: the table feeds m4FormatDiag,
// which prints all six fields.
TEST(M4Tables, diagnostics_fields_in_the_reply_order) {
  const struct {
    const char* name;
    int type;
    int index;
  } expected[] = {{"VIN", 0, 2}, {"IGN", 0, 3}, {"33V", 3, 4}, {"5V", 2, 5}, {"12V", 1, 6}, {"TEMP", 4, 12}};
  // The loop runs to the table's own count, so the expected list needs a new row whenever
  // m4NumDiagFields grows; otherwise it would be read past its end.
  for (int i = 0; i < m4NumDiagFields; ++i) {
    // STREQ compares the characters; a plain EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(m4DiagFields[i].name, expected[i].name);
    EXPECT_EQ(m4DiagFields[i].type, expected[i].type) << expected[i].name;
    EXPECT_EQ(m4DiagFields[i].index, expected[i].index) << expected[i].name;
  }
  // One type of each form. The form decides how m4ParseValue and m4FormatVal treat a type, so a
  // wrong entry here changes both directions.
  EXPECT_EQ(m4TypeForms[10], m4FormTime);
  EXPECT_EQ(m4TypeForms[3], m4FormDecimal);
  EXPECT_EQ(m4TypeForms[12], m4FormInteger);
}

// The text of a value as the two bytes a configuration write carries.
struct ParseCase {
  const char* name;
  int type;
  const char* text;
  // In the order of the write request: a 2-byte type has its high byte first, a 1-byte type has
  // its value first and then 0.
  std::array<std::uint8_t, 2> bytes;  // hand-worked
};

class M4Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(M4Parse, encodes_the_two_value_bytes) {
  const ParseCase& c = GetParam();
  // No case expects 0xEE, so a byte left unwritten shows. That matters for the 1-byte types, whose
  // second byte must be set to 0 and not merely skipped.
  std::array<std::uint8_t, 2> out{0xEE, 0xEE};
  // ASSERT, because after a failed parse the bytes are still the filler and comparing them would
  // only add noise.
  ASSERT_EQ(m4ParseValue(c.type, c.text, out.data()), 0) << c.text;
  EXPECT_EQ(out[0], c.bytes[0]) << c.text;
  EXPECT_EQ(out[1], c.bytes[1]) << c.text;
}

// The same text gives different bytes by type: "250" is 25 in the first byte for type 8 and 0x00
// 0xFA for type 7. Negative numbers go out in two's complement, so -10 is 0xF6 and -6 counts are
// 0xFA. Numbers that are too large wrap instead of failing: 300 - 256 = 44 = 0x2C. Volts go to the
// nearest count, so 21.0 V at 135.66 counts becomes 136 = 0x88 where truncation would give 0x87.
INSTANTIATE_TEST_SUITE_P(
    Texts, M4Parse,
    ::testing::Values(
        // Times: h x 3600 + m x 60 + s, high byte first; "never" is 65535.
        ParseCase{"time_1_02_03_is_3723", 10, "1:02:03", {0x0E, 0x8B}},
        ParseCase{"time_NEVER", 10, "NEVER", {0xFF, 0xFF}}, ParseCase{"time_never", 10, "never", {0xFF, 0xFF}},
        ParseCase{"time_Never", 10, "Never", {0xFF, 0xFF}}, ParseCase{"time_zero", 10, "0:00:00", {0x00, 0x00}},
        ParseCase{"time_trailing_text_ignored", 10, "0:01:00 s", {0x00, 0x3C}},
        ParseCase{"time_19h_keeps_low_16_bits", 10, "19:00:00", {0x0B, 0x30}},  // 68400 - 65536 = 2864
        // Integers: divided by the integer part of the factor, toward zero.
        ParseCase{"ms_250_type8_is_25", 8, "250", {0x19, 0x00}},
        ParseCase{"ms_250_type7_is_250", 7, "250", {0x00, 0xFA}},
        ParseCase{"ms_259_type8_truncates", 8, "259", {0x19, 0x00}},
        ParseCase{"ms_minus_15_type8_toward_zero", 8, "-15", {0xFF, 0x00}},  // -1, not -2
        ParseCase{"ms_1000_type9_is_100", 9, "1000", {0x00, 0x64}}, ParseCase{"temp_minus_10", 4, "-10", {0xF6, 0x00}},
        ParseCase{"temp_plus_31", 4, "+31", {0x1F, 0x00}}, ParseCase{"leading_integer_only", 11, "12abc", {0x0C, 0x00}},
        ParseCase{"no_integer_is_0", 5, "abc", {0x00, 0x00}}, ParseCase{"empty_is_0", 12, "", {0x00, 0x00}},
        ParseCase{"seconds_300_keeps_low_byte", 5, "300", {0x2C, 0x00}},
        ParseCase{"ms_70000_type7_keeps_low_16_bits", 7, "70000", {0x11, 0x70}},  // 70000 - 65536 = 4464
        // Volts: as a float, divided by the factor, the nearest count.
        ParseCase{"volts_21_0", 0, "21.0", {0x88, 0x00}},                     // 135.66 counts
        ParseCase{"volts_23_994", 0, "23.994", {0x9B, 0x00}},                 // 155.0 counts
        ParseCase{"volts_23_99", 0, "23.99", {0x9B, 0x00}},                   // 154.97 counts
        ParseCase{"volts_10_99_ign_high_factory", 0, "10.99", {0x47, 0x00}},  // 70.99 counts: 71
        ParseCase{"volts_12_on_the_12v_rail", 1, "12", {0x9D, 0x00}},         // 156.61 counts
        ParseCase{"volts_5_on_the_5v_rail", 2, "5.0", {0x85, 0x00}},          // 133.33 counts
        ParseCase{"volts_3_3_on_the_3v3_rail", 3, "3.3", {0xAF, 0x00}},       // 175.41 counts
        ParseCase{"volts_minus_1_nearest", 0, "-1.0", {0xFA, 0x00}},          // -6.46 counts: -6
        ParseCase{"volts_minus_1_1_nearest", 0, "-1.1", {0xF9, 0x00}},        // -7.11 counts: -7
        ParseCase{"volts_no_number_is_0", 0, "x", {0x00, 0x00}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every count of every volts type comes back as itself from its own text:
// a value read and written back is not changed. "%0.2f" is within 0.005 V
// of the count's value, under half of the smallest factor (0.0188 V).
class VoltsRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(VoltsRoundTrip, every_count_parses_back_from_its_printed_text) {
  const int type = GetParam();
  // A type that is not a volts type would be printed and parsed by other rules, and the round trip
  // would then prove nothing about rounding; the test stops there.
  ASSERT_EQ(m4TypeForms[type], m4FormDecimal);
  // The volts types are one byte long, so these 256 counts are every value such a field can hold.
  for (int count = 0; count < 256; ++count) {
    const std::uint8_t raw[2] = {static_cast<std::uint8_t>(count), 0};
    const std::string text = m4FormatVal(type, raw);
    std::array<std::uint8_t, 2> out{0xEE, 0xEE};
    ASSERT_EQ(m4ParseValue(type, text.c_str(), out.data()), 0) << text;
    // Count 71 of type 0 is 10.9908 V and prints as "10.99", which is 70.99 counts. Rounding gives
    // 71 again; truncation would give 70, and the setting would sink by one count with every read
    // and write back.
    EXPECT_EQ(out[0], count) << "type " << type << " prints count " << count << " as " << text;
    EXPECT_EQ(out[1], 0);
  }
}

// A new volts type has to be added to this list to be covered.
INSTANTIATE_TEST_SUITE_P(VoltsTypes, VoltsRoundTrip, ::testing::Values(0, 1, 2, 3),
                         [](const auto& param_info) { return "type_" + std::to_string(param_info.param); });

struct RefusedText {
  const char* name;
  int type;
  const char* text;
};

class M4ParseRefused : public ::testing::TestWithParam<RefusedText> {};

TEST_P(M4ParseRefused, fails_and_leaves_the_bytes) {
  // Two different fillers, so that a write to either byte, or an exchange of the two, is noticed.
  std::array<std::uint8_t, 2> out{0xEE, 0xDD};
  EXPECT_EQ(m4ParseValue(GetParam().type, GetParam().text, out.data()), -1);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[1], 0xDD);
}

// A time needs three integers with the colon directly after the first two, so "1 :02:03" fails,
// and "never" must be the whole text. An empty time fails although empty text is 0 for an integer
// type. "nan" and "inf" are numbers to the usual float parsers and "1e99" overflows a float, so
// the volts rows depend on a check that the result is finite. The last two rows have a good text
// and only the type is wrong.
INSTANTIATE_TEST_SUITE_P(
    Texts, M4ParseRefused,
    ::testing::Values(RefusedText{"time_1_02", 10, "1:02"}, RefusedText{"time_empty", 10, ""},
                      RefusedText{"time_words", 10, "soon"}, RefusedText{"time_never_again", 10, "never again"},
                      RefusedText{"time_last_part_missing", 10, "1:02:"},
                      RefusedText{"time_space_before_colon", 10, "1 :02:03"}, RefusedText{"time_null", 10, nullptr},
                      RefusedText{"integer_null", 7, nullptr}, RefusedText{"volts_not_a_number", 0, "nan"},
                      RefusedText{"volts_infinite", 0, "inf"}, RefusedText{"volts_beyond_float", 0, "1e99"},
                      RefusedText{"type_13", 13, "1"}, RefusedText{"type_minus_1", -1, "1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Type and text are valid, so the null output is the only reason left for the failure.
TEST(M4Parse, needs_somewhere_to_put_the_bytes) { EXPECT_EQ(m4ParseValue(7, "250", nullptr), -1); }

// Raw bytes as text, as m4PrintVal prints them.
struct FormatCase {
  const char* name;
  int type;
  std::array<std::uint8_t, 2> raw;
  const char* text;
};

class M4Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(M4Format, prints_the_value) { EXPECT_EQ(m4FormatVal(GetParam().type, GetParam().raw.data()), GetParam().text); }

// 65534 is the largest count that prints as a time: 18 x 3600 + 12 x 60 + 14; one more is "never".
// The sign is shown for the temperature even at 0, while the same byte 0xF6 under type 5 is a
// plain "246". Types outside the table give empty text, not an error text.
INSTANTIATE_TEST_SUITE_P(
    Values, M4Format,
    ::testing::Values(
        FormatCase{"volts_155_is_23_99", 0, {155, 0}, "23.99"}, FormatCase{"volts_135_is_20_90", 0, {135, 0}, "20.90"},
        FormatCase{"rail33_176", 3, {176, 0}, "3.31"}, FormatCase{"rail5_133", 2, {133, 0}, "4.99"},
        FormatCase{"rail12_157", 1, {157, 0}, "12.03"}, FormatCase{"time_65535_is_never", 10, {0xFF, 0xFF}, "never"},
        FormatCase{"time_3723", 10, {0x0E, 0x8B}, "01:02:03"}, FormatCase{"time_65534", 10, {0xFF, 0xFE}, "18:12:14"},
        FormatCase{"time_zero", 10, {0x00, 0x00}, "00:00:00"}, FormatCase{"temp_0xF6_is_minus_10", 4, {0xF6, 0}, "-10"},
        FormatCase{"temp_31_with_its_sign", 4, {31, 0}, "+31"}, FormatCase{"temp_0_with_its_sign", 4, {0, 0}, "+0"},
        FormatCase{"seconds_unsigned_no_sign", 5, {0xF6, 0}, "246"}, FormatCase{"ms_ten_per_count", 8, {25, 0}, "250"},
        FormatCase{"ms_two_bytes", 7, {0x01, 0x00}, "256"},
        FormatCase{"ms_two_bytes_ten_per_count", 9, {0x00, 0x64}, "1000"},
        FormatCase{"type_13_prints_nothing", 13, {1, 2}, ""},
        FormatCase{"type_minus_1_prints_nothing", -1, {1, 2}, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(M4Print, prints_a_value_on_standard_output_without_a_newline) {
  const std::uint8_t never[2] = {0xFF, 0xFF};
  // One byte only: type 4 must not read a second one, which would lie outside this array.
  const std::uint8_t cold[1] = {0xF6};
  ::testing::internal::CaptureStdout();
  m4PrintVal(10, never);
  m4PrintVal(4, cold);
  m4PrintVal(4, nullptr);
  // The two texts stand directly together, so neither call added a separator, and the null pointer
  // in the third call printed nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "never-10");
}

TEST(M4Print, prints_the_six_diagnostics_lines_ignition_included) {
  Reply r = replyOf(155, 176, 133, 157, 31);
  // Differs from VIN's 155, so the IGN line cannot pass by repeating the VIN value.
  r[3] = 136;  // ignition 21.0528 V
  const std::string expected = "VIN:\t23.99\nIGN:\t21.05\n33V:\t3.31\n5V:\t4.99\n12V:\t12.03\nTEMP:\t+31\n";
  EXPECT_EQ(m4FormatDiag(r.data()), expected);
  ::testing::internal::CaptureStdout();
  m4PrintDiag(r.data());
  // Prints nothing for a null reply, so the captured text must be exactly one copy of the six
  // lines.
  m4PrintDiag(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

TEST(M4ConfigTable, finds_a_field_by_name_in_any_case) {
  EXPECT_EQ(m4ConfigField("vin_max"), 7);
  EXPECT_EQ(m4ConfigField("VIN_MAX"), 7);
  EXPECT_EQ(m4ConfigField("RESET"), 46);
  EXPECT_EQ(m4ConfigField("Off_Hard_0"), 31);
  EXPECT_EQ(m4ConfigField("IGN_HIGH"), 0);
  EXPECT_EQ(m4ConfigField("VIN"), -1) << "a diagnostics field is not a configuration field";
  // The name is compared whole: a trailing blank is not trimmed.
  EXPECT_EQ(m4ConfigField("VIN_MAX "), -1);
  EXPECT_EQ(m4ConfigField(""), -1);
  EXPECT_EQ(m4ConfigField(nullptr), -1);
}

TEST(M4ConfigTable, rows_as_the_device_numbers_them) {
  // Row and index are equal up to PWRSW, then drift apart, because each 2-byte field takes two
  // indexes. PWRSW holds 16 and 17, so row 17 is index 18; THUMP holds 26 and 27, so row 26 is
  // index 28. Code must therefore send the row's index to the device, never the row number.
  const struct {
    int row;
    const char* name;
    int type;
    int index;
  } expected[] = {
      {0, "IGN_HIGH", 0, 0},      {2, "IGN_DBC", 8, 2},         {7, "VIN_MAX", 0, 7},      {13, "33V_MIN", 3, 13},
      {16, "PWRSW", 9, 16},       {17, "PSU_ON_TIME", 11, 18},  {22, "EMG_TIMER", 5, 23},  {25, "THUMP", 9, 26},
      {26, "TEMP_MAX", 4, 28},    {28, "EMG_OFF_MODE", 12, 30}, {29, "5V_SBY_DLY", 8, 31}, {31, "OFF_HARD_0", 10, 34},
      {45, "OFF_HARD_7", 10, 62}, {46, "RESET", 12, 255},
  };
  for (const auto& e : expected) {
    const m4FieldDef& f = m4ConfigFields[e.row];
    EXPECT_STREQ(f.name, e.name) << "row " << e.row;
    EXPECT_EQ(f.type, e.type) << e.name;
    EXPECT_EQ(f.index, e.index) << e.name;
  }
  // The off-delay and hard-off rows of modes 0 to 7, two indexes apart.
  for (int mode = 0; mode < 8; ++mode) {
    // A mode has two rows of two bytes each, so rows advance by 2 and indexes by 4. Mode 7 gives
    // rows 44 and 45 at indexes 60 and 62.
    const m4FieldDef& delay = m4ConfigFields[30 + 2 * mode];
    const m4FieldDef& hard = m4ConfigFields[31 + 2 * mode];
    // The right side is a std::string, so this compares the text and not the pointers.
    EXPECT_EQ(delay.name, "OFF_DELAY_" + std::to_string(mode));
    EXPECT_EQ(delay.index, 32 + 4 * mode);
    EXPECT_EQ(hard.name, "OFF_HARD_" + std::to_string(mode));
    EXPECT_EQ(hard.index, 34 + 4 * mode);
    EXPECT_EQ(delay.type, 10);
    EXPECT_EQ(hard.type, 10);
  }
}

TEST(M4ConfigTable, every_row_its_own_name_and_the_indexes_without_a_row) {
  ASSERT_EQ(m4NumConfigFields, 47);
  std::set<std::string> names;
  std::set<int> indexes;
  for (const m4FieldDef& f : m4ConfigFields) {
    // insert returns false in `second` for a value already present. m4ConfigField stops at the
    // first match, so a second row of the same name could not be reached by name.
    EXPECT_TRUE(names.insert(f.name).second) << "two rows named " << f.name;
    EXPECT_TRUE(indexes.insert(f.index).second) << "two rows at index " << f.index;
    EXPECT_GE(f.type, 0);
    EXPECT_LT(f.type, m4NumTypes);
  }
  // Below 64, the indexes of no row are 17, 27 and the odd ones from 33 to
  // 63: each the second byte of the 2-byte row before it.
  std::set<int> without_row;
  // RESET at 255 lies outside this range on purpose; the other 46 rows fill the 64 indexes except
  // for the 18 gaps.
  for (int i = 0; i < 64; ++i) {
    if (!indexes.count(i)) without_row.insert(i);
  }
  std::set<int> expected{17, 27};
  for (int i = 33; i <= 63; i += 2) expected.insert(i);
  EXPECT_EQ(without_row, expected);
  for (const m4FieldDef& f : m4ConfigFields) {
    // The opposite direction: the index after a 2-byte row must be one of the gaps, otherwise
    // writing that row would spill into another field.
    if (m4TypeLengths[f.type] == 2) {
      EXPECT_EQ(expected.count(f.index + 1), 1u) << f.name;
    }
  }
}
