// The copy of the three values between the nested and the flat form: which
// value goes where, and that the copy changes no value, not even the sign
// of a zero.
#include "SpeedConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

namespace {

using speed_converters::FlatVelocity;
using speed_converters::Velocity2D;

// Three different values, so that a value copied into the wrong place shows.
struct Case {
  // Also used as the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  double vx, vy, turn;
};

// Lets GoogleTest print a case by name in its messages.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Compares the bytes, because == treats 0.0 and -0.0 as equal and would miss a lost sign.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class Conversion : public ::testing::TestWithParam<Case> {};

TEST_P(Conversion, unpack_puts_va_into_w_and_keeps_vx_and_vy) {
  const Case& c = GetParam();
  // The braces fill the members in declaration order, so the third value is va_radps.
  const FlatVelocity flat = speed_converters::unpack(Velocity2D{c.vx, c.vy, c.turn});
  EXPECT_TRUE(sameBits(flat.vx_mps, c.vx)) << flat.vx_mps;
  EXPECT_TRUE(sameBits(flat.vy_mps, c.vy)) << flat.vy_mps;
  EXPECT_TRUE(sameBits(flat.w_radps, c.turn)) << flat.w_radps;
}

TEST_P(Conversion, pack_puts_w_into_va_and_keeps_vx_and_vy) {
  const Case& c = GetParam();
  const Velocity2D nested = speed_converters::pack(FlatVelocity{c.vx, c.vy, c.turn});
  EXPECT_TRUE(sameBits(nested.vx_mps, c.vx)) << nested.vx_mps;
  EXPECT_TRUE(sameBits(nested.vy_mps, c.vy)) << nested.vy_mps;
  EXPECT_TRUE(sameBits(nested.va_radps, c.turn)) << nested.va_radps;
}

// A round trip alone would also pass if both functions swapped the same two values; the
// single-direction tests above rule that out.
TEST_P(Conversion, unpacking_then_packing_gives_the_nested_values_back) {
  const Case& c = GetParam();
  const Velocity2D back = speed_converters::pack(speed_converters::unpack(Velocity2D{c.vx, c.vy, c.turn}));
  EXPECT_TRUE(sameBits(back.vx_mps, c.vx));
  EXPECT_TRUE(sameBits(back.vy_mps, c.vy));
  EXPECT_TRUE(sameBits(back.va_radps, c.turn));
}

TEST_P(Conversion, packing_then_unpacking_gives_the_flat_values_back) {
  const Case& c = GetParam();
  const FlatVelocity back = speed_converters::unpack(speed_converters::pack(FlatVelocity{c.vx, c.vy, c.turn}));
  EXPECT_TRUE(sameBits(back.vx_mps, c.vx));
  EXPECT_TRUE(sameBits(back.vy_mps, c.vy));
  EXPECT_TRUE(sameBits(back.w_radps, c.turn));
}

// The large and tiny values would show a detour through float: 3e-300 would become 0 there, and
// the largest double does not fit. The smallest denormal would likewise show a value flushed to
// zero. In the last row the signs of the zeros are all that sameBits has to tell apart.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    ::testing::Values(Case{"the_worked_example", 1.0, 2.0, 0.5},
                      Case{"signs_and_magnitudes_kept", -0.125, 3e-300, -7.25e12},
                      Case{"extremes_of_double", std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::lowest()},
                      Case{"negative_zero_stays_negative", -0.0, 0.0, -0.0}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

}  // namespace
