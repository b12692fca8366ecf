// Wheel angles from 32-bit encoder counts that wrap.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "EncoderFollower.h"

using vemmet::EncoderFollower;

TEST(EncoderFollower, before_a_wrap_the_count_is_the_reading) {
  EncoderFollower f;
  for (std::int32_t reading : {-5, 1000, 999, 1500000000, -30, 0, INT32_MAX}) {
    EXPECT_EQ(f.update(reading), reading);
  }
  EncoderFollower g;
  EXPECT_EQ(g.update(INT32_MIN + 3), INT32_MIN + 3) << "the first reading is taken as it stands";
}

TEST(EncoderFollower, goes_on_past_the_top_and_the_bottom_of_the_range) {
  EncoderFollower up;
  up.update(INT32_MAX - 10);
  // 16 counts on: 10 to the top, 1 across, 5 beyond.
  EXPECT_EQ(up.update(INT32_MIN + 5), static_cast<std::int64_t>(INT32_MAX) + 6);
  EXPECT_EQ(up.update(INT32_MIN + 100), static_cast<std::int64_t>(INT32_MAX) + 101);

  EncoderFollower down;
  down.update(INT32_MIN + 2);
  // 4 counts back: 2 to the bottom, 1 across, 1 beyond.
  EXPECT_EQ(down.update(INT32_MAX - 1), static_cast<std::int64_t>(INT32_MIN) - 2);
  EXPECT_EQ(down.update(INT32_MAX), static_cast<std::int64_t>(INT32_MIN) - 1);
}

TEST(EncoderFollower, angle_is_count_over_counts_per_radian_times_constant) {
  // 1000 counts per radian.
  EXPECT_NEAR(vemmet::wheelAngle(2500, 1000.0, 1.0), 2.5, 1e-15);
  EXPECT_NEAR(vemmet::wheelAngle(-7, 1000.0, 0.98), -0.00686, 1e-15);
  // Past the wrap the angle keeps growing, by a thousandth of a radian for
  // the one count, instead of jumping back.
  EncoderFollower f;
  f.update(INT32_MAX);
  const double before = vemmet::wheelAngle(f.count(), 1000.0, 1.0);
  const double after = vemmet::wheelAngle(f.update(INT32_MIN), 1000.0, 1.0);
  EXPECT_NEAR(after - before, 0.001, 1e-9);
}
