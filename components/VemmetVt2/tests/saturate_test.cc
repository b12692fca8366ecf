// 16-bit conversions that saturate.
#include "Saturate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The conversions clamp to the ends of the 16-bit range and turn NaN into 0, because casting such
// a double directly is undefined in C++. The fraction is cut, so 32767.9 still fits.
TEST(Saturate, signed_16_bit_truncates_toward_zero_and_saturates) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    int out;
  } table[] = {{4215.69, 4215},  {-4215.69, -4215}, {0.99, 0},          {-0.99, 0},
               {32767.9, 32767}, {32768.0, 32767},  {-32768.5, -32768}, {1e12, 32767},
               {-1e12, -32768},  {inf, 32767},      {-inf, -32768},     {std::nan(""), 0}};
  for (const auto& row : table) EXPECT_EQ(vemmet::saturateInt16(row.in), row.out) << row.in;
}

// The LL arguments are whole numbers and the others doubles, and both kinds must clamp alike:
// 65535 passes unchanged and 65536 is the first to be held.
TEST(Saturate, unsigned_16_bit_saturates_at_both_ends) {
  EXPECT_EQ(vemmet::saturateUint16(8431.4), 8431);
  EXPECT_EQ(vemmet::saturateUint16(84313.0), 65535);
  EXPECT_EQ(vemmet::saturateUint16(-0.5), 0);
  EXPECT_EQ(vemmet::saturateUint16(std::nan("")), 0);
  EXPECT_EQ(vemmet::saturateUint16(65535LL), 65535);
  EXPECT_EQ(vemmet::saturateUint16(65536LL), 65535);
  EXPECT_EQ(vemmet::saturateUint16(-1LL), 0);
}
