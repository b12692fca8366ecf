// The odometry integration: the step formulas, the heading wrap, the wheel
// pair check, and the running integration over a series of wheel samples.
//
// Numbers, unless a case says otherwise, are those of the robot's defaults:
// wheel radii 0.1 m and axle 0.441 m (half axle h = 0.2205 m). A step of
// 0.01 s with the left wheel turning 0.1 rad and the right 0.12 rad gives
// wheel speeds of 1.0 and 1.2 m/s. Expected poses were worked out apart from
// this code, in double precision, from the formulas:
//   v = (vL + vR)/2, omega = (vR - vL)/2/h, dtheta = omega dt 6.28/6.08,
//   R = (vR + vL) h/(vR - vL), d = straight (v + v_prev)/2 dt, arc R dtheta
//   or chord 2R sin(dtheta/2), pose moved by d along theta_b + dtheta/2.
#include "OdometryIntegrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using odometry::integrateStep;
using odometry::kPi;
using odometry::kSmallAngleThreshold_rad;
using odometry::kTwoPi;
using odometry::OdometryIntegrator;
using odometry::Pose2D;
using odometry::PoseStatus;
using odometry::SampleStatus;
using odometry::StepInput;
using odometry::StepResult;
using odometry::WheelGeometry;

constexpr double kHalfAxle = 0.2205;
// The robot's defaults: left angle first, radii 0.1 m, axle 0.441 m.
const WheelGeometry kRobot{0, 1, 0.1, 0.1, 0.441};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// One step of the integration, from wheel speeds.

struct StepCase {
  std::string name;
  Pose2D base;
  double vL, vR, v_prev, dt;
  Pose2D expected;
};

std::ostream& operator<<(std::ostream& os, const StepCase& c) { return os << c.name; }

class IntegrateStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(IntegrateStep, moves_the_base_pose_as_the_formulas_say) {
  const StepCase& c = GetParam();
  StepInput in;
  in.base = c.base;
  in.left_speed_mps = c.vL;
  in.right_speed_mps = c.vR;
  in.previous_speed_mps = c.v_prev;
  in.dt_s = c.dt;
  in.half_axle_m = kHalfAxle;
  const StepResult r = integrateStep(in);
  EXPECT_TRUE(r.finite);
  EXPECT_NEAR(r.pose.x_m, c.expected.x_m, 1e-12);
  EXPECT_NEAR(r.pose.y_m, c.expected.y_m, 1e-12);
  EXPECT_NEAR(r.pose.heading_rad, c.expected.heading_rad, 1e-12);
  EXPECT_GE(r.pose.heading_rad, -kPi);
  EXPECT_LE(r.pose.heading_rad, kPi);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegrateStep,
    ::testing::Values(
        // Turn of 0.00468 rad, below the one-degree threshold: arc R dtheta
        // with R = 2.4255 m.
        StepCase{"worked_example_left_arc",
                 {0, 0, 0},
                 1.0,
                 1.2,
                 0.0,
                 0.01,
                 {0.011361810941240936, 2.661128385858776e-05, 0.004684329872299797}},
        // Straight, first step after a stop: half the distance of the speed.
        StepCase{"straight_from_standstill_averages_with_zero", {1, 2, 0}, 1.0, 1.0, 0.0, 0.01, {1.005, 2.0, 0.0}},
        StepCase{"straight_at_steady_speed", {1, 2, 0}, 1.0, 1.0, 1.0, 0.01, {1.01, 2.0, 0.0}},
        StepCase{"straight_along_heading_pi_over_2",
                 {1, 2, kPi / 2},
                 1.0,
                 1.0,
                 1.0,
                 0.01,
                 {1.0 + 0.01 * std::cos(kPi / 2), 2.01, kPi / 2}},
        // vL = -vR: R = 0, so d = 0; the heading turns by the turn factor
        // times the true rotation 2/0.441*0.01.
        StepCase{
            "spin_in_place_turns_without_moving", {3, 4, 0.5}, -1.0, 1.0, 0.0, 0.01, {3, 4, 0.5 + 0.04684329872299798}},
        // R = 11025 m > 10000: straight distance (1.00002 + 0)/2 * 0.01, while
        // the heading still turns.
        StepCase{"radius_over_limit_drives_straight_and_turns",
                 {0, 0, 0},
                 1.0,
                 1.00004,
                 0.0,
                 0.01,
                 {0.005000099999999452, 2.3422117794508782e-09, 9.368659744608964e-07}},
        // R = 8820 m: arc, about twice as far as the straight rule would go.
        StepCase{"radius_under_limit_takes_the_arc",
                 {0, 0, 0},
                 1.0,
                 1.00005,
                 0.0,
                 0.01,
                 {0.01032920559210349, 6.0481757890405166e-09, 1.1710824680774205e-06}},
        // Turn of 0.0234 rad about the left wheel (R = h): chord.
        StepCase{"turn_over_one_degree_takes_the_chord",
                 {0, 0, 0},
                 0.0,
                 1.0,
                 0.0,
                 0.01,
                 {0.0051640015147909, 6.04774811122095e-05, 0.02342164936149899}},
        // The heading passes +pi and is wrapped; the step runs along the
        // unwrapped mid heading pi + 0.00034, so y goes slightly negative.
        StepCase{"left_turn_across_plus_pi_wraps",
                 {0, 0, kPi - 0.002},
                 1.0,
                 1.2,
                 0.0,
                 0.01,
                 {-0.011361841440158862, -3.88762390263292e-06, -3.138908323717493}},
        StepCase{"right_turn_across_minus_pi_wraps",
                 {0, 0, -kPi + 0.002},
                 1.2,
                 1.0,
                 0.0,
                 0.01,
                 {-0.011361841440158862, 3.88762390263292e-06, 3.138908323717493}},
        // The step itself averages with the previous speed it is given,
        // however long it is; when to give none is the integrator's call.
        StepCase{"long_step_averages_with_the_previous_speed_given", {0, 0, 0}, 0.0, 0.0, 1.0, 0.5, {0.25, 0, 0}}),
    [](const ::testing::TestParamInfo<StepCase>& param_info) { return param_info.param.name; });

TEST(IntegrateStepWorkedExample, gives_the_published_figures) {
  StepInput in;
  in.left_speed_mps = 1.0;
  in.right_speed_mps = 1.2;
  in.dt_s = 0.01;
  in.half_axle_m = kHalfAxle;
  const StepResult r = integrateStep(in);
  EXPECT_NEAR(r.speed_mps, 1.1, 1e-15);
  EXPECT_NEAR(r.turn_rate_radps, 0.453515, 5e-7);
  EXPECT_NEAR(r.heading_change_rad, 0.00468433, 5e-9);
  EXPECT_NEAR(r.radius_m, 2.4255, 1e-12);
  EXPECT_NEAR(r.distance_m, 0.0113618, 5e-8);
  EXPECT_NEAR(r.pose.x_m, 0.0113618, 5e-8);
  EXPECT_NEAR(r.pose.y_m, 0.0000266, 5e-8);
  EXPECT_NEAR(r.pose.heading_rad, 0.00468433, 5e-9);
}

TEST(IntegrateStepTurnFactor, spin_turns_by_6_28_over_6_08_of_the_true_rotation) {
  StepInput in;
  in.left_speed_mps = -0.3;
  in.right_speed_mps = 0.3;
  in.dt_s = 0.02;
  in.half_axle_m = kHalfAxle;
  const double true_rotation = 0.6 / 0.441 * 0.02;
  const StepResult r = integrateStep(in);
  EXPECT_NEAR(r.heading_change_rad / true_rotation, 6.28 / 6.08, 1e-12);
  EXPECT_EQ(r.distance_m, 0.0);
}

// Finds a right wheel speed (left wheel still) whose heading change is the
// one-degree threshold to the last bit.
double rightSpeedAtThreshold() {
  StepInput in;
  in.dt_s = 0.01;
  in.half_axle_m = kHalfAxle;
  double vR = kSmallAngleThreshold_rad / (0.5 / kHalfAxle * 0.01 * 6.28 / 6.08);
  for (int i = 0; i < 200; ++i) {
    in.right_speed_mps = vR;
    const double dtheta = integrateStep(in).heading_change_rad;
    if (dtheta == kSmallAngleThreshold_rad) return vR;
    vR = std::nextafter(vR, dtheta < kSmallAngleThreshold_rad ? kInf : 0.0);
  }
  return kNaN;
}

TEST(IntegrateStepThreshold, arc_just_below_one_degree_and_chord_at_it) {
  const double vR_at = rightSpeedAtThreshold();
  ASSERT_FALSE(std::isnan(vR_at)) << "no speed turns by exactly the threshold";
  StepInput in;
  in.dt_s = 0.01;
  in.half_axle_m = kHalfAxle;

  // The left wheel stands, so the base turns about it: R is the half axle,
  // 0.2205 m. At the threshold the step is the chord 2 R sin(dtheta / 2),
  // just below it the arc R dtheta, 0.2205 * 0.01745329277777778 m; the
  // chord is shorter by about R dtheta^3 / 24, 4.9e-8 m.
  in.right_speed_mps = vR_at;
  const StepResult at = integrateStep(in);
  ASSERT_EQ(at.heading_change_rad, kSmallAngleThreshold_rad);
  EXPECT_NEAR(at.radius_m, kHalfAxle, 1e-15);
  EXPECT_NEAR(at.distance_m, 0.003848402211633244, 1e-15) << "the chord";

  in.right_speed_mps = std::nextafter(vR_at, 0.0);
  const StepResult below = integrateStep(in);
  ASSERT_LT(below.heading_change_rad, kSmallAngleThreshold_rad);
  EXPECT_NEAR(below.distance_m, 0.0038484510575, 1e-15) << "the arc";
}

TEST(IntegrateStepNotFinite, zero_axle_length_is_reported_not_finite) {
  StepInput in;
  in.left_speed_mps = 1.0;
  in.right_speed_mps = 1.0;
  in.dt_s = 0.01;
  in.half_axle_m = 0.0;
  EXPECT_FALSE(integrateStep(in).finite);  // (1 - 1) / 0
  in.right_speed_mps = 2.0;
  EXPECT_FALSE(integrateStep(in).finite);  // 1 / 0
}

// ---------------------------------------------------------------------------
// The heading wrap.

// The wrap as integration always did it: whole turns added or taken away.
double wrapByTurns(double heading) {
  while (heading < -kPi) heading += kTwoPi;
  while (heading > kPi) heading -= kTwoPi;
  return heading;
}

struct WrapCase {
  std::string name;
  double heading;
  double expected;
};

std::ostream& operator<<(std::ostream& os, const WrapCase& c) { return os << c.name; }

class WrapHeading : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapHeading, gives_the_heading_within_one_turn_around_zero) {
  EXPECT_EQ(odometry::wrapHeading(GetParam().heading), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrapHeading,
    ::testing::Values(WrapCase{"zero", 0.0, 0.0}, WrapCase{"inside", -2.5, -2.5}, WrapCase{"plus_pi_stays", kPi, kPi},
                      WrapCase{"minus_pi_stays", -kPi, -kPi},
                      WrapCase{"just_over_pi", std::nextafter(kPi, 4.0), std::nextafter(kPi, 4.0) - kTwoPi},
                      WrapCase{"just_under_minus_pi", std::nextafter(-kPi, -4.0), std::nextafter(-kPi, -4.0) + kTwoPi},
                      WrapCase{"one_and_a_half_turns", 3 * kPi - 0.25, 3 * kPi - 0.25 - kTwoPi},
                      WrapCase{"minus_one_and_a_half_turns", -3 * kPi + 0.25, -3 * kPi + 0.25 + kTwoPi}),
    [](const ::testing::TestParamInfo<WrapCase>& param_info) { return param_info.param.name; });

TEST(WrapHeadingOrdinary, matches_adding_whole_turns_within_three_half_turns) {
  std::mt19937_64 rng(20240517);
  std::uniform_real_distribution<double> heading(-3 * kPi, 3 * kPi);
  for (int i = 0; i < 100000; ++i) {
    const double h = heading(rng);
    ASSERT_EQ(odometry::wrapHeading(h), wrapByTurns(h)) << "heading " << h;
  }
}

TEST(WrapHeadingHuge, ends_within_the_interval_for_any_finite_heading) {
  for (double h : {1e6, -1e6, 1e15, -1e15, 1e300, -1e300, std::numeric_limits<double>::max()}) {
    const double w = odometry::wrapHeading(h);
    EXPECT_GE(w, -kPi) << h;
    EXPECT_LE(w, kPi) << h;
  }
  // 1e6 rad is 159155 turns less 0.358 rad.
  const double w = odometry::wrapHeading(1e6);
  EXPECT_NEAR(w, -0.3575641670467533, 1e-9);
}

TEST(WrapHeadingNotFinite, ends_and_stays_not_finite) {
  EXPECT_TRUE(std::isnan(odometry::wrapHeading(kNaN)));
  EXPECT_FALSE(std::isfinite(odometry::wrapHeading(kInf)));
  EXPECT_FALSE(std::isfinite(odometry::wrapHeading(-kInf)));
}

// ---------------------------------------------------------------------------
// Wheel ids and time stamps.

TEST(WheelPair, only_zero_and_one_in_either_order_are_valid) {
  EXPECT_TRUE(odometry::isValidWheelPair(0, 1));
  EXPECT_TRUE(odometry::isValidWheelPair(1, 0));
  for (auto [l, r] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {0, 2}, {2, 1}, {-1, 0}, {1, -1}, {2, 3}}) {
    EXPECT_FALSE(odometry::isValidWheelPair(l, r)) << l << ", " << r;
  }
}

TEST(StampSeconds, adds_nanoseconds_and_reads_both_fields_unsigned) {
  EXPECT_DOUBLE_EQ(odometry::stampSeconds(12, 500000000), 12.5);
  EXPECT_DOUBLE_EQ(odometry::stampSeconds(0x80000000u, 0), 2147483648.0);
  EXPECT_NEAR(odometry::stampSeconds(4294967295u, 999999999u), 4294967296.0, 1e-6);
}

// ---------------------------------------------------------------------------
// The running integration.

class Integrator : public ::testing::Test {
 protected:
  void SetUp() override { odo.reset(kRobot); }

  SampleStatus sample(double t, double left, double right) {
    const double angles[2] = {left, right};
    return odo.takeWheelSample(angles, 2, t);
  }
  // Takes a sample and, when it is accepted, integrates and commits it.
  SampleStatus step(double t, double left, double right) {
    const SampleStatus s = sample(t, left, right);
    if (s == SampleStatus::First || s == SampleStatus::Accepted) {
      EXPECT_TRUE(odo.integrate());
      odo.commit();
    }
    return s;
  }

  OdometryIntegrator odo;
};

void expectPose(const Pose2D& actual, const Pose2D& expected, double tolerance) {
  EXPECT_NEAR(actual.x_m, expected.x_m, tolerance);
  EXPECT_NEAR(actual.y_m, expected.y_m, tolerance);
  EXPECT_NEAR(actual.heading_rad, expected.heading_rad, tolerance);
}

TEST_F(Integrator, starts_unlocalised_facing_pi_over_2) {
  EXPECT_FALSE(odo.localized());
  expectPose(odo.pose(), {0, 0, kPi / 2}, 0.0);
  expectPose(odo.base(), {0, 0, kPi / 2}, 0.0);
}

TEST_F(Integrator, first_localised_pose_starts_and_later_ones_rebase) {
  EXPECT_EQ(odo.setLocalizedPose({1, 2, 0.5}), PoseStatus::First);
  EXPECT_TRUE(odo.localized());
  EXPECT_EQ(odo.setLocalizedPose({3, 4, 0.25}), PoseStatus::Rebased);
  expectPose(odo.base(), {3, 4, 0.25}, 0.0);
}

TEST_F(Integrator, refuses_a_pose_that_is_not_finite_and_changes_nothing) {
  for (const Pose2D& bad : {Pose2D{kNaN, 0, 0}, Pose2D{0, kInf, 0}, Pose2D{0, 0, kNaN}, Pose2D{0, 0, -kInf}}) {
    EXPECT_EQ(odo.setLocalizedPose(bad), PoseStatus::NotFinite);
    EXPECT_FALSE(odo.localized());
  }
  ASSERT_EQ(odo.setLocalizedPose({1, 2, 0.5}), PoseStatus::First);
  EXPECT_EQ(odo.setLocalizedPose({0, 0, kNaN}), PoseStatus::NotFinite);
  expectPose(odo.base(), {1, 2, 0.5}, 0.0);
}

TEST_F(Integrator, first_sample_gives_the_base_pose_with_its_heading_wrapped) {
  odo.setLocalizedPose({1, 2, 4.0});
  ASSERT_EQ(sample(100.0, 7.0, -3.0), SampleStatus::First);
  EXPECT_EQ(odo.stepTime_s(), 100000.0);
  EXPECT_EQ(odo.leftAngle_rad(), 7.0);
  EXPECT_EQ(odo.rightAngle_rad(), -3.0);
  ASSERT_TRUE(odo.integrate());
  expectPose(odo.pose(), {1, 2, 4.0 - kTwoPi}, 0.0);
}

TEST_F(Integrator, worked_example_from_two_samples) {
  odo.setLocalizedPose({0, 0, 0});
  ASSERT_EQ(step(100.0, 0.5, 0.7), SampleStatus::First);
  ASSERT_EQ(step(100.01, 0.6, 0.82), SampleStatus::Accepted);
  expectPose(odo.pose(), {0.0113618, 0.0000266, 0.00468433}, 5e-8);
}

TEST_F(Integrator, straight_run_averages_speeds_of_consecutive_steps) {
  odo.setLocalizedPose({0, 0, 0});
  step(10.0, 0.0, 0.0);
  // 1 m/s from standstill: 0.005 m, then 0.01 m per step of 0.01 s.
  for (int i = 1; i <= 3; ++i) step(10.0 + 0.01 * i, 0.1 * i, 0.1 * i);
  expectPose(odo.pose(), {0.025, 0, 0}, 1e-9);
}

TEST_F(Integrator, old_or_same_stamp_is_refused_and_the_next_sample_counts_from_the_last_accepted) {
  odo.setLocalizedPose({0, 0, 0});
  step(100.0, 0.0, 0.0);
  step(100.01, 0.1, 0.1);  // 0.005 m
  const Pose2D before = odo.pose();
  EXPECT_EQ(sample(100.01, 5.0, 5.0), SampleStatus::StaleStamp);
  EXPECT_EQ(sample(99.0, 5.0, 5.0), SampleStatus::StaleStamp);
  expectPose(odo.pose(), before, 0.0);
  // Measured against the sample at 100.01: 1 m/s, speed before 1 m/s.
  ASSERT_EQ(step(100.02, 0.2, 0.2), SampleStatus::Accepted);
  expectPose(odo.pose(), {0.015, 0, 0}, 1e-9);
}

TEST_F(Integrator, refuses_wheel_ids_that_are_not_the_pair_or_a_too_short_sample) {
  odo.setLocalizedPose({0, 0, 0});
  step(100.0, 0.0, 0.0);
  const Pose2D before = odo.pose();
  const double one[1] = {0.3};
  EXPECT_EQ(odo.takeWheelSample(one, 1, 100.01), SampleStatus::BadWheelIndex);
  EXPECT_EQ(odo.takeWheelSample(nullptr, 0, 100.01), SampleStatus::BadWheelIndex);

  for (auto [l, r] : std::vector<std::pair<int, int>>{{0, 2}, {2, 1}, {0, 0}, {-1, 1}}) {
    OdometryIntegrator other;
    WheelGeometry g = kRobot;
    g.left_id = l;
    g.right_id = r;
    other.reset(g);
    other.setLocalizedPose({0, 0, 0});
    const double three[3] = {0.1, 0.2, 0.3};
    EXPECT_FALSE(other.wheelPairValid());
    EXPECT_EQ(other.takeWheelSample(three, 3, 1.0), SampleStatus::BadWheelIndex) << l << ", " << r;
  }
  // Still counting from the sample at 100.0.
  ASSERT_EQ(step(100.01, 0.1, 0.1), SampleStatus::Accepted);
  expectPose(odo.pose(), {before.x_m + 0.005, 0, 0}, 1e-9);
}

TEST_F(Integrator, swapped_wheel_ids_mirror_the_turn) {
  WheelGeometry swapped = kRobot;
  swapped.left_id = 1;
  swapped.right_id = 0;
  odo.reset(swapped);
  odo.setLocalizedPose({0, 0, 0});
  step(100.0, 0.0, 0.0);
  // Element 0 is now the right wheel: 0.1 rad right, 0.12 rad left turns right.
  step(100.01, 0.1, 0.12);
  EXPECT_NEAR(odo.pose().heading_rad, -0.00468433, 5e-9);
  EXPECT_NEAR(odo.pose().y_m, -0.0000266, 5e-8);
}

TEST_F(Integrator, refuses_an_angle_that_is_not_finite) {
  odo.setLocalizedPose({0, 0, 0});
  step(100.0, 0.0, 0.0);
  EXPECT_EQ(sample(100.01, kNaN, 0.1), SampleStatus::NonFiniteAngle);
  EXPECT_EQ(sample(100.01, 0.1, kInf), SampleStatus::NonFiniteAngle);
  ASSERT_EQ(step(100.02, 0.2, 0.2), SampleStatus::Accepted);
  // 1 m/s over 0.02 s, from standstill.
  expectPose(odo.pose(), {0.01, 0, 0}, 1e-9);
}

TEST_F(Integrator, localised_pose_between_samples_is_the_base_of_the_next_step) {
  odo.setLocalizedPose({0, 0, 0});
  step(100.0, 0.0, 0.0);
  step(100.01, 0.1, 0.1);
  odo.setLocalizedPose({5, 6, kPi / 2});
  step(100.02, 0.2, 0.2);  // 1 m/s, 1 m/s before: 0.01 m along +y
  expectPose(odo.pose(), {5, 6.01, kPi / 2}, 1e-9);
}

// The straight rule averages a step's speed with the previous step's, at any
// steady sample rate: 1 m/s from standstill moves half a step's distance in
// the first step and a whole one in every later step.
class SteadyRate : public Integrator, public ::testing::WithParamInterface<double> {};

TEST_P(SteadyRate, keeps_the_trapezoid_at_any_steady_sample_period) {
  const double dt = GetParam();
  odo.setLocalizedPose({0, 0, 0});
  ASSERT_EQ(step(100.0, 0.0, 0.0), SampleStatus::First);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(step(100.0 + dt * i, 10.0 * dt * i, 10.0 * dt * i), SampleStatus::Accepted);
  expectPose(odo.pose(), {dt * 4.5, 0, 0}, 1e-9 * dt);
}

INSTANTIATE_TEST_SUITE_P(Periods, SteadyRate, ::testing::Values(0.001, 0.01, 0.1, 0.2, 0.5, 1.0, 5.0),
                         [](const ::testing::TestParamInfo<double>& p) {
                           return std::to_string(static_cast<int>(p.param * 1000)) + "_ms";
                         });

// A step much longer than the one before it follows a pause of the wheel
// samples (the drive unit was stopped and started again): the speed from
// before the pause says nothing about it, so the step starts afresh. Steps
// of `period` at 1 m/s, then one of `gap` with the wheels standing still.
struct GapCase {
  std::string name;
  double period, gap;
  double moved_in_gap;  // m
};

std::ostream& operator<<(std::ostream& os, const GapCase& c) { return os << c.name; }

class SampleGap : public Integrator, public ::testing::WithParamInterface<GapCase> {};

TEST_P(SampleGap, starts_afresh_only_after_a_step_much_longer_than_the_one_before) {
  const GapCase& c = GetParam();
  odo.setLocalizedPose({0, 0, 0});
  ASSERT_EQ(step(100.0, 0.0, 0.0), SampleStatus::First);
  double t = 100.0;
  double angle = 0.0;
  for (int i = 1; i <= 5; ++i) {
    t += c.period;
    angle += 10.0 * c.period;
    step(t, angle, angle);
  }
  const double before = odo.pose().x_m;
  ASSERT_NEAR(before, c.period * 4.5, 1e-9);
  ASSERT_EQ(step(t + c.gap, angle, angle), SampleStatus::Accepted);
  EXPECT_NEAR(odo.pose().x_m - before, c.moved_in_gap, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleGap,
                         ::testing::Values(
                             // (0 + 1)/2 * gap: the trapezoid, as at any steady rate.
                             GapCase{"one_and_a_half_periods_at_1_hz", 1.0, 1.5, 0.75},
                             GapCase{"nine_periods_at_10_hz", 0.1, 0.9, 0.45},
                             GapCase{"nine_periods_at_100_hz", 0.01, 0.09, 0.045},
                             // More than ten periods: the 1 m/s from before would add distance
                             // never driven (5 m for a 10 s pause).
                             GapCase{"ten_seconds_at_100_hz", 0.01, 10.0, 0.0},
                             GapCase{"eleven_periods_at_10_hz", 0.1, 1.1, 0.0},
                             GapCase{"a_minute_at_1_hz", 1.0, 60.0, 0.0}),
                         [](const ::testing::TestParamInfo<GapCase>& p) { return p.param.name; });

TEST_F(Integrator, after_a_pause_the_rate_of_the_samples_after_it_counts) {
  odo.setLocalizedPose({0, 0, 0});
  step(100.0, 0.0, 0.0);
  step(100.01, 0.1, 0.1);  // 0.005 m
  step(110.0, 0.1, 0.1);   // a pause of 10 s: starts afresh, still
  // Then 1 Hz at 1 m/s: the first step from standstill, then whole steps.
  for (int i = 1; i <= 3; ++i) step(110.0 + i, 0.1 + 10.0 * i, 0.1 + 10.0 * i);
  expectPose(odo.pose(), {0.005 + 0.5 + 1.0 + 1.0, 0, 0}, 1e-9);
}

TEST_F(Integrator, long_pause_in_the_samples_adds_no_phantom_distance) {
  odo.setLocalizedPose({0, 0, 0});
  step(100.0, 0.0, 0.0);
  for (int i = 1; i <= 100; ++i) step(100.0 + 0.01 * i, 0.1 * i, 0.1 * i);  // 1 s at 1 m/s
  const double moved = odo.pose().x_m;
  EXPECT_NEAR(moved, 0.995, 1e-9);
  // The wheels stood for 10 s; the next sample shows no turn.
  step(111.0, 10.0, 10.0);
  EXPECT_NEAR(odo.pose().x_m, moved, 1e-12);
}

TEST_F(Integrator, a_step_that_is_not_finite_is_not_taken) {
  WheelGeometry no_axle = kRobot;
  no_axle.axle_length_m = 0.0;
  odo.reset(no_axle);
  odo.setLocalizedPose({1, 2, 0.5});
  ASSERT_EQ(sample(100.0, 0.0, 0.0), SampleStatus::First);
  EXPECT_FALSE(odo.integrate());
  expectPose(odo.pose(), {0, 0, kPi / 2}, 0.0);
}

TEST_F(Integrator, reset_forgets_the_localised_pose_and_the_samples) {
  odo.setLocalizedPose({0, 0, 0});
  step(100.0, 0.0, 0.0);
  step(100.01, 0.1, 0.1);
  odo.reset(kRobot);
  EXPECT_FALSE(odo.localized());
  expectPose(odo.pose(), {0, 0, kPi / 2}, 0.0);
  odo.setLocalizedPose({0, 0, 0});
  // An older stamp is a first sample again, not a stale one.
  EXPECT_EQ(sample(50.0, 3.0, 3.0), SampleStatus::First);
}

}  // namespace
