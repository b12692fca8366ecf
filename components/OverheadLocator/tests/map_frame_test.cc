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

// Worked by hand with B = 96 (B/2 = 48): X = round(x / 0.05) + 69 - 48,
// Y = 270 - round(y / 0.05) - 48, THETA = heading + pi/2 in [-pi, pi].
INSTANTIATE_TEST_SUITE_P(
    Poses, MapFrameReseed,
    ::testing::Values(Reseed{"origin", 0.0, 0.0, 0.0, 21, 222, kPi / 2},
                      Reseed{"half_pixel_rounds_up", 0.025, 0.0, 0.0, 22, 222, kPi / 2},
                      Reseed{"half_pixel_rounds_down", -0.025, 0.0, 0.0, 20, 222, kPi / 2},
                      Reseed{"heading_pi", 0.0, 0.0, kPi, 21, 222, -kPi / 2},
                      Reseed{"heading_minus_pi", 0.0, 0.0, -kPi, 21, 222, -kPi / 2},
                      Reseed{"y_up_is_rows_up", 1.0, 2.0, 0.3, 41, 182, 0.3 + kPi / 2},
                      Reseed{"left_of_the_map_wraps", -4.0, 0.0, 0.0, 4294967237u, 222, kPi / 2},  // -59
                      Reseed{"many_turns", 0.0, 0.0, 1000 * kPi + 0.25, 21, 222, 0.25 + kPi / 2}),
    [](const ::testing::TestParamInfo<Reseed>& case_info) { return std::string(case_info.param.name); });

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

TEST(MapFrame, publishing_takes_the_camera_offset_off) {
  CeilingOdometry pose;
  pose.x = 21;
  pose.y = 222;
  pose.theta = kPi / 2;
  const PublishedPose out = publishedPose(pose, 96);
  EXPECT_NEAR(out.camera_x_m, 0.0, 1e-12);
  EXPECT_NEAR(out.camera_y_m, 0.0, 1e-12);
  EXPECT_NEAR(out.robot.x_m, -0.05, 1e-12);
  EXPECT_NEAR(out.robot.y_m, 0.17, 1e-12);
  EXPECT_NEAR(out.robot.heading_rad, 0.0, 1e-12);
}

TEST(MapFrame, publishing_turns_the_offset_with_the_heading) {
  // Map angle 0: heading -pi/2. The camera at map (88 + 48, 76 + 48) is at
  // world (67 x 0.05, 146 x 0.05) = (3.35, 7.3); the offset (0.05, -0.17)
  // turned by -pi/2 is (-0.17, -0.05), so the robot is at (3.52, 7.35).
  CeilingOdometry pose;
  pose.x = 88;
  pose.y = 76;
  pose.theta = 0.0;
  const PublishedPose out = publishedPose(pose, 96);
  EXPECT_NEAR(out.camera_x_m, 3.35, 1e-12);
  EXPECT_NEAR(out.camera_y_m, 7.3, 1e-12);
  EXPECT_NEAR(out.robot.x_m, 3.52, 1e-12);
  EXPECT_NEAR(out.robot.y_m, 7.35, 1e-12);
  EXPECT_NEAR(out.robot.heading_rad, -kPi / 2, 1e-12);
}

TEST(MapFrame, a_corner_left_of_the_map_publishes_a_position_just_outside_it) {
  CeilingOdometry pose;
  pose.x = 10;  // camera at map x 58, 11 pixels left of the world origin
  pose.y = 4294967290u;  // -6: camera at map y 42
  pose.theta = kPi / 2;
  const PublishedPose out = publishedPose(pose, 96);
  EXPECT_NEAR(out.camera_x_m, -0.55, 1e-12);
  EXPECT_NEAR(out.camera_y_m, 11.4, 1e-12);
}

TEST(MapFrame, a_pose_sent_round_the_loop_comes_back_moved_by_the_camera_offset) {
  // The offset is taken off on the way out and not put back on the way in.
  CeilingOdometry pose;
  pose.x = 21;
  pose.y = 222;
  pose.theta = kPi / 2;
  const PublishedPose out = publishedPose(pose, 96);
  CeilingOdometry back;
  ASSERT_EQ(reseedPose(out.robot, 96, &back), ReseedStatus::Ok);
  // (-0.05, 0.17): X = round(-1) + 21 = 20, Y = 270 - round(3.4) - 48 = 219.
  EXPECT_EQ(back.x, 20u);
  EXPECT_EQ(back.y, 219u);
  EXPECT_NEAR(back.theta, kPi / 2, 1e-12);
}

}  // namespace
}  // namespace overhead_locator
