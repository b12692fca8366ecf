// When a camera frame that repeats the one before is still a measurement:
// pixels and odometry poses given by the test, as the locator sees them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "FrozenView.h"

namespace overhead_locator {
namespace {

constexpr double kPi = 3.141592653589793;
const FrozenLimits kLimits{0.05, 0.05};

// A grey frame of 8 x 6 pixels, all `level` but pixel `spot`.
std::vector<std::uint8_t> frame(std::uint8_t level, std::size_t spot = 0, std::uint8_t spot_level = 0) {
  std::vector<std::uint8_t> pixels(48, level);
  pixels[spot] = spot_level;
  return pixels;
}

bool take(FrozenView& view, const std::vector<std::uint8_t>& pixels, std::uint32_t width = 8,
          std::uint32_t height = 6) {
  return view.frameTaken(pixels.data(), width, height);
}

TEST(FrozenView, the_first_frame_and_every_changed_one_are_live) {
  FrozenView view;
  view.start();
  EXPECT_FALSE(take(view, frame(100)));
  EXPECT_EQ(view.verdict(kLimits), ViewVerdict::Live);
  EXPECT_TRUE(take(view, frame(100)));
  EXPECT_EQ(view.repeats(), 1u);
  EXPECT_FALSE(take(view, frame(100, 47, 101))) << "one pixel differs";
  EXPECT_EQ(view.verdict(kLimits), ViewVerdict::Live);
  EXPECT_FALSE(take(view, frame(100, 47, 101), 6, 8)) << "the same bytes in another shape";
  EXPECT_EQ(view.repeats(), 0u);
}

TEST(FrozenView, repeated_pixels_at_rest_contradict_nothing) {
  FrozenView view;
  view.start();
  take(view, frame(7));
  for (int i = 0; i < 100; ++i) {
    view.odometryPose({3.5, 7.3, -1.57});
    ASSERT_TRUE(take(view, frame(7)));
    ASSERT_EQ(view.verdict(kLimits), ViewVerdict::Still) << "repeat " << i;
  }
  EXPECT_EQ(view.travelled_m(), 0.0);
}

// The odometry moves 12 mm a pose; the pixels stay. Frozen once the
// travel since they came passes the limit, and not before; new pixels
// start the count again.
TEST(FrozenView, repeated_pixels_while_the_odometry_moves_beyond_the_limit_are_frozen) {
  FrozenView view;
  view.start();
  view.odometryPose({0.0, 0.0, 0.0});
  take(view, frame(7));
  for (int i = 1; i <= 8; ++i) {
    view.odometryPose({0.012 * i, 0.0, 0.0});
    take(view, frame(7));
    EXPECT_EQ(view.verdict(kLimits), i <= 4 ? ViewVerdict::Still : ViewVerdict::Frozen) << i << " poses";
  }
  EXPECT_NEAR(view.travelled_m(), 0.096, 1e-12);
  take(view, frame(8));
  EXPECT_EQ(view.verdict(kLimits), ViewVerdict::Live);
  EXPECT_EQ(view.travelled_m(), 0.0);
  view.odometryPose({0.108, 0.0, 0.0});
  take(view, frame(8));
  EXPECT_EQ(view.verdict(kLimits), ViewVerdict::Still) << "12 mm since the new pixels";
}

// The trap a frozen camera sets: each pose published from its image
// restarts the odometry there, so the odometry never gets far from the
// image's pose. The base moves 12 mm a pose; every fourth pose follows a
// publication from the frozen image at the start pose.
TEST(FrozenView, counts_the_wheels_motion_through_the_restarts_from_poses_published_from_the_frozen_image) {
  FrozenView view;
  view.start();
  const PlanarPose image_pose{2.0, 1.0, 0.5};
  view.odometryPose(image_pose);
  take(view, frame(9));
  PlanarPose odometry = image_pose;
  int poses_until_frozen = 0;
  for (int i = 1; i <= 40 && view.verdict(kLimits) != ViewVerdict::Frozen; ++i) {
    if (i % 4 == 0) {
      view.published(image_pose);
      odometry = image_pose;  // restarted from it
    }
    odometry.x_m += 0.012 * std::cos(0.5);
    odometry.y_m += 0.012 * std::sin(0.5);
    view.odometryPose(odometry);
    take(view, frame(9));
    poses_until_frozen = i;
  }
  EXPECT_EQ(view.verdict(kLimits), ViewVerdict::Frozen);
  EXPECT_EQ(poses_until_frozen, 5) << "frozen with the fifth step (60 mm), restarts or not";
}

// The locator's correction at rest: a pose published from a repeated image
// moves the odometry onto it, which is no motion of the base.
TEST(FrozenView, a_restart_onto_a_published_pose_is_no_motion) {
  FrozenView view;
  view.start();
  view.odometryPose({1.0, 1.0, 0.0});
  take(view, frame(3));
  take(view, frame(3));
  view.published({1.08, 0.97, 0.04});
  view.odometryPose({1.0, 1.0, 0.0});  // not restarted yet
  view.odometryPose({1.08, 0.97, 0.04});
  view.odometryPose({1.08, 0.97, 0.04});
  take(view, frame(3));
  EXPECT_EQ(view.verdict(kLimits), ViewVerdict::Still);
  EXPECT_EQ(view.travelled_m(), 0.0);
  EXPECT_EQ(view.turned_rad(), 0.0);
}

TEST(FrozenView, a_turn_in_place_beyond_the_angle_limit_is_frozen_also_across_the_half_turn) {
  FrozenView view;
  view.start();
  double heading = kPi - 0.03;
  view.odometryPose({0.0, 0.0, heading});
  take(view, frame(5));
  const ViewVerdict expected[] = {ViewVerdict::Still, ViewVerdict::Still, ViewVerdict::Frozen};
  for (ViewVerdict e : expected) {
    heading += 0.02;
    if (heading > kPi) heading -= 2 * kPi;
    view.odometryPose({0.0, 0.0, heading});
    take(view, frame(5));
    EXPECT_EQ(view.verdict(kLimits), e) << "turned " << view.turned_rad();
  }
  EXPECT_NEAR(view.turned_rad(), 0.06, 1e-9);
  EXPECT_EQ(view.travelled_m(), 0.0);
}

TEST(FrozenView, start_forgets_the_pixels_and_the_motion) {
  FrozenView view;
  view.start();
  view.odometryPose({0.0, 0.0, 0.0});
  take(view, frame(1));
  view.odometryPose({1.0, 0.0, 0.0});
  take(view, frame(1));
  ASSERT_EQ(view.verdict(kLimits), ViewVerdict::Frozen);
  view.start();
  EXPECT_FALSE(take(view, frame(1))) << "nothing to repeat after start";
  EXPECT_EQ(view.verdict(kLimits), ViewVerdict::Live);
  view.odometryPose({5.0, 0.0, 0.0});
  take(view, frame(1));
  EXPECT_EQ(view.verdict(kLimits), ViewVerdict::Still) << "no earlier pose to step from";
}

}  // namespace
}  // namespace overhead_locator
