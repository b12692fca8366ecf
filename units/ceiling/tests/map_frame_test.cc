// Between the map pose and the world pose: re-seeding, publishing, and what
// a round trip of the loop does to a pose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "MapFrame.h"

namespace overhead_locator {
namespace {

struct Reseed {
  const char* name;
  double x_m, y_m, heading_rad;
  std::uint32_t x, y;
  double theta;
};

class MapFrameReseed : public ::testing::TestWithParam<Reseed> {};

TEST_P(MapFrameReseed, gives_the_worked_map_pose) {
  const Reseed r = GetParam();
  CeilingOdometry pose;
  std::string message;
  ASSERT_EQ(reseedPose(WorldPose{r.x_m, r.y_m, r.heading_rad}, 96, &pose, &message), ReseedStatus::Ok) << message;
  EXPECT_EQ(pose.x, r.x);
  EXPECT_EQ(pose.y, r.y);
  EXPECT_NEAR(pose.theta, r.theta, 1e-9);
}

// Worked by hand with B = 96 (B/2 = 48): the camera at
// cx = x + 0.05 cos h + 0.17 sin h, cy = y + 0.05 sin h - 0.17 cos h;
// X = round(cx / 0.05) + 69 - 48, Y = 270 - round(cy / 0.05) - 48,
// THETA = h + pi/2 in [-pi, pi].
INSTANTIATE_TEST_SUITE_P(Poses, MapFrameReseed,
                         ::testing::Values(
                             // The camera at (0.05, -0.17): round(1) + 21, 270 - round(-3.4) - 48.
                             Reseed{"origin", 0.0, 0.0, 0.0, 22, 225, kPi / 2},
                             // cx = 0.025: half a pixel, rounded away from zero to 1.
                             Reseed{"half_pixel_rounds_up", -0.025, 0.0, 0.0, 22, 225, kPi / 2},
                             // cy = -0.125: -2.5 pixels, rounded away from zero to -3.
                             Reseed{"negative_half_pixel_rounds_down", 0.0, 0.045, 0.0, 22, 225, kPi / 2},
                             // Facing west the camera is at (-0.05, 0.17): round(-1) + 21,
                             // 270 - round(3.4) - 48.
                             Reseed{"heading_pi", 0.0, 0.0, kPi, 20, 219, -kPi / 2},
                             Reseed{"heading_minus_pi", 0.0, 0.0, -kPi, 20, 219, -kPi / 2},
                             // cx = 1 + 0.047767 + 0.050238 = 1.098005 (21.96 pixels),
                             // cy = 2 + 0.014776 - 0.162407 = 1.852369 (37.05 pixels).
                             Reseed{"y_up_is_rows_up", 1.0, 2.0, 0.3, 43, 185, 0.3 + kPi / 2},
                             // cx = -3.95: -79 pixels, X = -58.
                             Reseed{"left_of_the_map_wraps", -4.0, 0.0, 0.0, 4294967238u, 225, kPi / 2},
                             // The offset turned by 0.25: cx = 0.090505 (1.81 pixels),
                             // cy = -0.152345 (-3.05 pixels).
                             Reseed{"many_turns", 0.0, 0.0, 1000 * kPi + 0.25, 23, 225, 0.25 + kPi / 2}),
                         [](const ::testing::TestParamInfo<Reseed>& case_info) {
                           return std::string(case_info.param.name);
                         });

struct Refused {
  const char* name;
  double x_m, y_m, heading_rad;
  ReseedStatus status;
  const char* words;
};

class MapFrameReseedRefusal : public ::testing::TestWithParam<Refused> {};

TEST_P(MapFrameReseedRefusal, leaves_the_pose_and_says_why) {
  const Refused r = GetParam();
  CeilingOdometry pose;
  pose.x = 88;
  pose.y = 76;
  pose.theta = 0.5;
  std::string message;
  EXPECT_EQ(reseedPose(WorldPose{r.x_m, r.y_m, r.heading_rad}, 96, &pose, &message), r.status);
  EXPECT_EQ(pose.x, 88u);
  EXPECT_EQ(pose.y, 76u);
  EXPECT_EQ(pose.theta, 0.5);
  EXPECT_NE(message.find(r.words), std::string::npos) << message;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Poses, MapFrameReseedRefusal,
    ::testing::Values(Refused{"x_nan", kNaN, 0.0, 0.0, ReseedStatus::NotFinite, "not finite"},
                      Refused{"y_infinite", 0.0, -kInf, 0.0, ReseedStatus::NotFinite, "not finite"},
                      Refused{"heading_nan", 0.0, 0.0, kNaN, ReseedStatus::NotFinite, "not finite"},
                      Refused{"x_huge", 1e12, 0.0, 0.0, ReseedStatus::TooFar, "beyond any 32-bit map position"},
                      Refused{"y_huge", 0.0, -2e8, 0.0, ReseedStatus::TooFar, "beyond any 32-bit map position"}),
    [](const ::testing::TestParamInfo<Refused>& case_info) { return std::string(case_info.param.name); });

struct Published {
  const char* name;
  std::uint32_t x, y;
  double theta;
  double camera_x_m, camera_y_m;
  WorldPose robot;
};

class MapFramePublish : public ::testing::TestWithParam<Published> {};

TEST_P(MapFramePublish, takes_the_camera_offset_off_turned_with_the_heading) {
  const Published p = GetParam();
  CeilingOdometry pose;
  pose.x = p.x;
  pose.y = p.y;
  pose.theta = p.theta;
  const PublishedPose out = publishedPose(pose, 96);
  EXPECT_NEAR(out.camera_x_m, p.camera_x_m, 1e-12);
  EXPECT_NEAR(out.camera_y_m, p.camera_y_m, 1e-12);
  EXPECT_NEAR(out.robot.x_m, p.robot.x_m, 1e-12);
  EXPECT_NEAR(out.robot.y_m, p.robot.y_m, 1e-12);
  EXPECT_NEAR(out.robot.heading_rad, p.robot.heading_rad, 1e-12);
}

// Worked by hand with B = 96: the camera at map (x + 48, y + 48) is at world
// ((X - 69) x 0.05, (270 - Y) x 0.05); heading = THETA - pi/2; the robot is
// the camera less the offset (0.05, -0.17) turned by the heading.
INSTANTIATE_TEST_SUITE_P(
    Poses, MapFramePublish,
    ::testing::Values(
        // The camera on the world origin, heading 0: the offset as it stands.
        Published{"heading_0", 21, 222, kPi / 2, 0.0, 0.0, {-0.05, 0.17, 0.0}},
        // Map angle 0: heading -pi/2. The camera at map (136, 124) is at
        // world (3.35, 7.3); the offset turned by -pi/2 is (-0.17, -0.05).
        Published{"heading_minus_half_pi", 88, 76, 0.0, 3.35, 7.3, {3.52, 7.35, -kPi / 2}},
        // y = -6: the camera at map (58, 42), 11 pixels left of the world
        // origin, a position just outside the map.
        Published{"corner_left_of_the_map", 10, 4294967290u, kPi / 2, -0.55, 11.4, {-0.6, 11.57, 0.0}}),
    [](const ::testing::TestParamInfo<Published>& case_info) { return std::string(case_info.param.name); });

TEST(MapFrame, the_origin_pose_re_seeds_the_block_of_the_camera_in_front_of_it) {
  // The robot at (0, 0) heading 0 has its camera at (0.05, -0.17): one
  // pixel east and 3.4 south of the world origin, map pixel (70, 273),
  // whose block corner is (22, 225). Published again, that block gives the
  // robot back at the origin.
  CeilingOdometry pose;
  ASSERT_EQ(reseedPose(WorldPose{0.0, 0.0, 0.0}, 96, &pose), ReseedStatus::Ok);
  EXPECT_EQ(pose.x, 22u);
  EXPECT_EQ(pose.y, 225u);
  const PublishedPose out = publishedPose(pose, 96);
  EXPECT_NEAR(out.camera_x_m, 0.05, 1e-12);
  EXPECT_NEAR(out.camera_y_m, -0.15, 1e-12);  // the map pixel's row: 3 rows south
  EXPECT_NEAR(out.robot.x_m, 0.0, 1e-12);
  EXPECT_NEAR(out.robot.y_m, 0.02, 1e-12);  // the 0.02 m that the pixel rounded away
  EXPECT_NEAR(out.robot.heading_rad, 0.0, 1e-12);
}

struct RoundTrip {
  const char* name;
  std::uint32_t x, y;
  double theta;
  std::uint16_t block_size;
};

class MapFrameRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// A published pose fed back through the odometry (standing wheels) must
// re-seed the block it was published from: a map pixel off would add up
// round after round.
TEST_P(MapFrameRoundTrip, a_published_pose_re_seeds_the_block_it_came_from) {
  const RoundTrip r = GetParam();
  CeilingOdometry pose;
  pose.x = r.x;
  pose.y = r.y;
  pose.theta = r.theta;
  for (int round = 1; round <= 10; ++round) {
    CeilingOdometry back;
    ASSERT_EQ(reseedPose(publishedPose(pose, r.block_size).robot, r.block_size, &back), ReseedStatus::Ok);
    EXPECT_EQ(back.x, r.x) << "round " << round;
    EXPECT_EQ(back.y, r.y) << "round " << round;
    EXPECT_NEAR(std::remainder(back.theta - r.theta, 2 * kPi), 0.0, 1e-12) << "round " << round;
    pose = back;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Poses, MapFrameRoundTrip,
    ::testing::Values(RoundTrip{"facing_north", 21, 222, kPi / 2, 96}, RoundTrip{"facing_east", 88, 76, 0.0, 96},
                      RoundTrip{"facing_west", 300, 150, kPi, 96}, RoundTrip{"facing_south", 2232, 2035, -kPi / 2, 96},
                      RoundTrip{"a_few_degrees", 130, 140, 0.07, 96}, RoundTrip{"an_odd_angle", 1200, 800, -2.4, 96},
                      RoundTrip{"small_block", 40, 60, 1.0, 31},
                      RoundTrip{"corner_left_of_the_map", 4294967290u, 10, 0.3, 96}),
    [](const ::testing::TestParamInfo<RoundTrip>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace overhead_locator
