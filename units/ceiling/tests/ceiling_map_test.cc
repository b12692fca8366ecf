// The ceiling map: its pose arithmetic and loading the map image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "CeilingMap.h"

namespace overhead_locator {
namespace {

// One row holds a start pose, a signed step and the pose expected after it. x and y are unsigned
// while dx and dy are signed, so a corner left of or above the map is held modulo 2^32: 2 - 4
// gives 4294967294, and 4294967294 + 3 gives 1.
struct Increment {
  const char* name;
  std::uint32_t x, y;
  double theta;
  std::int32_t dx, dy;
  double dtheta;
  std::uint32_t to_x, to_y;
  double to_theta;
};

class CeilingMapIncrement : public ::testing::TestWithParam<Increment> {};

TEST_P(CeilingMapIncrement, moves_the_pose) {
  const Increment i = GetParam();
  CeilingMap map;
  map.SetLocation(i.x, i.y, i.theta);
  map.IncrementOdometry(i.dx, i.dy, i.dtheta);
  const CeilingOdometry pose = map.GetLocation();
  EXPECT_EQ(pose.x, i.to_x);
  EXPECT_EQ(pose.y, i.to_y);
  EXPECT_NEAR(pose.theta, i.to_theta, 1e-12);
  // The bound includes pi itself: a sum of exactly pi has to stay +pi, since -pi would miss the
  // expected angle by a whole turn.
  EXPECT_LE(std::fabs(pose.theta), kPi);
}

// The angle drops as many whole turns as it needs: 3 + 10 = 13 lies nearest to 4 pi (12.566),
// which leaves about 0.434.
INSTANTIATE_TEST_SUITE_P(
    Steps, CeilingMapIncrement,
    ::testing::Values(Increment{"plain", 88, 76, 0.0, 3, -2, 0.05, 91, 74, 0.05},
                      Increment{"past_pi", 0, 0, 3.0, 0, 0, 0.5, 0, 0, 3.5 - 2 * kPi},
                      Increment{"far_past_pi", 0, 0, 3.0, 0, 0, 10.0, 0, 0, 13.0 - 4 * kPi},
                      Increment{"below_minus_pi", 0, 0, -3.0, 0, 0, -0.5, 0, 0, -3.5 + 2 * kPi},
                      Increment{"x_wraps_below_zero", 2, 5, 0.0, -4, 0, 0.0, 4294967294u, 5, 0.0},
                      Increment{"y_comes_back_over_zero", 0, 4294967294u, 0.0, 0, 3, 0.0, 0, 1, 0.0},
                      Increment{"pi_stays_pi", 0, 0, 3.0, 0, 0, kPi - 3.0, 0, 0, kPi}),
    [](const ::testing::TestParamInfo<Increment>& case_info) { return std::string(case_info.param.name); });

TEST(CeilingMap, a_huge_angle_is_normalised_in_one_step) {
  CeilingMap map;
  map.SetLocation(0, 0, 0.0);
  map.IncrementOdometry(0, 0, 1e15);
  EXPECT_LE(std::fabs(map.GetLocation().theta), kPi);
  // A tolerance of 0.0 demands the very double that std::remainder returns, so repeated
  // subtraction of a rounded turn would not pass.
  EXPECT_NEAR(map.GetLocation().theta, std::remainder(1e15, kTwoPi), 0.0);
  map.IncrementOdometry(0, 0, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isinf(map.GetLocation().theta)) << "a non-finite angle is not hidden";
}

TEST(CeilingMap, names_a_missing_map_and_keeps_the_one_it_has) {
  CeilingMap map;
  std::string message;
  EXPECT_FALSE(map.ReadNavigationMap("./no-such-ceiling.BMP", &message));
  EXPECT_EQ(message, "ceiling map './no-such-ceiling.BMP' not found");
  EXPECT_FALSE(map.hasMap());

  ASSERT_TRUE(map.ReadNavigationMap(CEILING_MAP, &message)) << message;
  EXPECT_EQ(map.image().width(), 360u);
  EXPECT_EQ(map.image().height(), 360u);
  // This failure comes after a successful load, so the 360-pixel image must survive it.
  EXPECT_FALSE(map.ReadNavigationMap("./no-such-ceiling.BMP", &message));
  EXPECT_TRUE(map.hasMap());
  EXPECT_EQ(map.image().width(), 360u);
}

}  // namespace
}  // namespace overhead_locator
