// The simulated base's true pose from its wheels' travel. Expected poses
// come from the geometry of a differential drive, worked by hand: one wheel
// turn rolls 2 pi r, a base turning about one standing wheel has its centre
// on a circle of half the tread round that wheel, and a closed circle
// brings the base back where it started.
#include <gtest/gtest.h>

#include <cmath>

#include "BasePose.h"

using servo_sim::BaseGeometry;
using servo_sim::BasePose;
using servo_sim::BasePoseTracker;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTurn = 529760.0;  // counts per wheel turn
// Wheel radius 0.1 m: one turn rolls 0.6283185307 m.
constexpr double kRoll = 0.6283185307179586;

double counts(double metres) { return metres / kRoll * kTurn; }

void expectPose(const BasePose& p, double x, double y, double heading, double tolerance = 1e-9) {
  EXPECT_NEAR(p.x_m, x, tolerance);
  EXPECT_NEAR(p.y_m, y, tolerance);
  EXPECT_NEAR(std::remainder(p.heading_rad - heading, 2 * kPi), 0.0, tolerance);
}

TEST(BasePose, one_turn_of_both_wheels_rolls_the_base_two_pi_r_along_its_heading) {
  BasePoseTracker t(BaseGeometry{}, BasePose{3.52, 7.35, -kPi / 2}, {100.0, -50.0});
  t.update({100.0 + kTurn, -50.0 + kTurn});
  expectPose(t.pose(), 3.52, 7.35 - kRoll, -kPi / 2);
}

TEST(BasePose, one_wheel_turning_swings_the_centre_round_the_standing_wheel) {
  // The right wheel rolls one turn, the left stands: the base turns by
  // 0.6283 / 0.441 rad about the left wheel, 0.2205 m to the left of the
  // centre, at (0, 0.2205) for a base at the origin heading along x.
  BasePoseTracker t(BaseGeometry{}, BasePose{}, {0.0, 0.0});
  t.update({0.0, kTurn});
  const double phi = kRoll / 0.441;
  expectPose(t.pose(), 0.2205 * std::sin(phi), 0.2205 - 0.2205 * std::cos(phi), phi);
}

TEST(BasePose, wheels_turning_opposite_ways_spin_the_base_in_place) {
  // A half turn in place: each wheel rolls pi * 0.2205 m.
  BasePoseTracker t(BaseGeometry{}, BasePose{1.0, 2.0, 0.25}, {0.0, 0.0});
  const double roll = kPi * 0.2205;
  t.update({-counts(roll), counts(roll)});
  expectPose(t.pose(), 1.0, 2.0, 0.25 + kPi);
}

TEST(BasePose, a_circle_driven_in_uneven_steps_closes_where_it_began) {
  // A circle of 1 m radius to the left: the inner wheel on 0.7795 m, the
  // outer on 1.2205 m.
  BasePoseTracker t(BaseGeometry{}, BasePose{-2.0, 5.0, 1.0}, {0.0, 0.0});
  const double left = counts(2 * kPi * 0.7795);
  const double right = counts(2 * kPi * 1.2205);
  const double shares[] = {0.01, 0.2, 0.23, 0.5, 0.51, 0.87, 0.999, 1.0};
  for (double s : shares) {
    t.update({left * s, right * s});
    // Every point of the way lies on the circle round (-2 - sin 1, 5 + cos 1).
    EXPECT_NEAR(std::hypot(t.pose().x_m - (-2.0 - std::sin(1.0)), t.pose().y_m - (5.0 + std::cos(1.0))), 1.0, 1e-9);
  }
  expectPose(t.pose(), -2.0, 5.0, 1.0);
}

TEST(BasePose, the_pose_does_not_depend_on_how_often_it_is_updated) {
  BasePoseTracker once(BaseGeometry{}, BasePose{}, {0.0, 0.0});
  BasePoseTracker often(BaseGeometry{}, BasePose{}, {0.0, 0.0});
  once.update({300000.0, 700000.0});
  for (int i = 1; i <= 1000; ++i) often.update({300.0 * i, 700.0 * i});
  expectPose(often.pose(), once.pose().x_m, once.pose().y_m, once.pose().heading_rad, 1e-9);
}

TEST(BasePose, geometry_that_cannot_move_a_base_is_named) {
  EXPECT_EQ(servo_sim::checkGeometry(BaseGeometry{}), "");
  EXPECT_NE(servo_sim::checkGeometry(BaseGeometry{0.0, 0.1, 0.441}).find("counts per wheel turn"), std::string::npos);
  EXPECT_NE(servo_sim::checkGeometry(BaseGeometry{kTurn, -0.1, 0.441}).find("wheel radius"), std::string::npos);
  EXPECT_NE(servo_sim::checkGeometry(BaseGeometry{kTurn, 0.1, NAN}).find("tread"), std::string::npos);
}

}  // namespace
