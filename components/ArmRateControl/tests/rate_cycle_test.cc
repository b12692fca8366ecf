// The cycle's decisions, one table: what a joint-angle sample does to the
// move (none, drive on, arrive, stop for want of a velocity), the
// controller state it remembers, and what "Vel" carries.
//
// Unless a case says `fresh`, the cycle has just driven one sample from the
// bent pose towards a far target, so it remembers "moving" and has written
// velocities that are not zero. Defaults: k_gain 1/s, v_max 200 mm/s,
// k_pos_rot 200 mm/rad, tolerance 1 mm.
#include "RateCycle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "arm_frames.h"

namespace {

using namespace armratecontrol;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::vector<double> kBent = {0.1, 0.4, 0.8, 0.2, 0.6, 0.1};
const std::vector<double> kFarPose = {0.4, 0.6, 0.5, -0.3, 0.9, 0.4};

using arm_test::combinedError;
using arm_test::toolFrame;

// The joint angles of a sample.
void angles(const std::vector<double>& v, double (&th)[6]) {
  for (std::size_t j = 0; j < 6; ++j) th[j] = v[j];
}

// One sample at the bent pose of a move towards the far target.
CycleResult driveTowardsFar(RateCycle& cycle, FK& fk, SVD* solver) {
  CycleInput in;
  in.moving = true;
  in.reference = toolFrame(kFarPose);
  double th[6];
  angles(kBent, th);
  return cycle.step(fk, solver, th, in);
}

enum class Target { far, here, beyond_any_number, far_beyond_any_speed };
enum class Out { zeros, previous, solved };

struct CycleCase {
  std::string name;
  bool fresh;
  std::vector<double> th;
  bool moving;
  Target target;
  RateGains gains;
  bool solver;
  bool pose;
  MoveStep move;
  int state;
  bool state_changed;
  Out out;
};
std::ostream& operator<<(std::ostream& os, const CycleCase& c) { return os << c.name; }

class RateCycleTable : public ::testing::TestWithParam<CycleCase> {};

TEST_P(RateCycleTable, decides_the_move_the_state_and_the_velocities) {
  const CycleCase& c = GetParam();
  FK fk;
  SVD solver(100, 6);
  RateCycle cycle;
  double before[6] = {0, 0, 0, 0, 0, 0};
  if (!c.fresh) {
    const CycleResult first = driveTowardsFar(cycle, fk, &solver);
    ASSERT_EQ(first.move, MoveStep::driving);
    ASSERT_EQ(cycle.remembered_state(), kMoving);
    for (int j = 0; j < 6; ++j) before[j] = first.velocities[j];
    ASSERT_NE(before[0], 0.0);
  }

  CycleInput in;
  in.moving = c.moving;
  in.gains = c.gains;
  switch (c.target) {
    case Target::far: in.reference = toolFrame(kFarPose); break;
    case Target::here: in.reference = toolFrame(c.th); break;
    case Target::beyond_any_number:
      in.reference = toolFrame(kFarPose);
      in.reference.pos[0] = 1e200;
      break;
    case Target::far_beyond_any_speed:
      in.reference = toolFrame(kFarPose);
      in.reference.pos[0] = 1e150;
      break;
  }
  double th[6];
  angles(c.th, th);
  const CycleResult r = cycle.step(fk, c.solver ? &solver : nullptr, th, in);

  EXPECT_EQ(r.pose, c.pose);
  EXPECT_EQ(r.move, c.move);
  EXPECT_EQ(r.state, c.state);
  EXPECT_EQ(cycle.remembered_state(), c.state);
  EXPECT_EQ(r.state_changed, c.state_changed);
  switch (c.out) {
    case Out::zeros:
      for (int j = 0; j < 6; ++j) EXPECT_EQ(r.velocities[j], 0.0) << "joint " << j + 1;
      break;
    case Out::previous:
      for (int j = 0; j < 6; ++j) EXPECT_EQ(r.velocities[j], before[j]) << "joint " << j + 1;
      break;
    case Out::solved: {
      // The law's speed is the combined error (time constant 1 s), capped
      // at 200 mm/s: sqrt(|p_vel|^2 + (200 |r_vel|)^2) = min(v, 200).
      const double v = combinedError(r.current, in.reference);
      ASSERT_GT(v, 50.0) << "the target lies well away";
      EXPECT_NEAR(std::sqrt(v_dot(r.p_vel, r.p_vel) + 200.0 * 200.0 * v_dot(r.r_vel, r.r_vel)), std::min(v, 200.0),
                  1e-6);
      // Every joint is well above its floor here, so the velocities realise
      // the law's Cartesian velocity through the Jacobian.
      fk.calc_fk(th);
      double j[6][6];
      fk.jacob(j);
      for (int k = 0; k < 6; ++k) ASSERT_GT(std::fabs(r.velocities[k]), kSpeedFloor_radps[k]) << "joint " << k + 1;
      for (int row = 0; row < 6; ++row) {
        double got = 0.0;
        for (int k = 0; k < 6; ++k) got += j[row][k] * r.velocities[k];
        EXPECT_NEAR(got, row < 3 ? r.p_vel[row] : r.r_vel[row - 3], 1e-9) << "row " << row;
      }
      break;
    }
  }
}

const RateGains kDefaults{};
// 1e150 mm of error at a capped 1e300 mm/s: d x speed is no double.
const RateGains kBeyondAnySpeed{1e300, 1e300, 200.0};

INSTANTIATE_TEST_SUITE_P(
    Table, RateCycleTable,
    ::testing::Values(CycleCase{"no_move_holds_the_arm", false, kBent, false, Target::far, kDefaults, true, true,
                                MoveStep::none, kMoving, false, Out::zeros},
                      CycleCase{"first_sample_of_a_move_drives_and_changes_the_state", true, kBent, true, Target::far,
                                kDefaults, true, true, MoveStep::driving, kMoving, true, Out::solved},
                      CycleCase{"a_move_under_way_drives_on", false, kBent, true, Target::far, kDefaults, true, true,
                                MoveStep::driving, kMoving, false, Out::solved},
                      CycleCase{"arrival_ends_the_move_and_sends_the_velocities_before_once_more", false, kBent, true,
                                Target::here, kDefaults, true, true, MoveStep::arrived, kArrived, true, Out::previous},
                      CycleCase{"a_target_already_reached_ends_the_move_at_once", true, kBent, true, Target::here,
                                kDefaults, true, true, MoveStep::arrived, kArrived, false, Out::previous},
                      CycleCase{"an_error_beyond_any_number_stops_the_move", false, kBent, true,
                                Target::beyond_any_number, kDefaults, true, true, MoveStep::error_not_finite, kMoving,
                                false, Out::zeros},
                      CycleCase{"a_velocity_beyond_any_number_stops_the_move", false, kBent, true,
                                Target::far_beyond_any_speed, kBeyondAnySpeed, true, true, MoveStep::no_velocity,
                                kMoving, false, Out::zeros},
                      CycleCase{"an_angle_that_is_not_finite_holds_the_arm",
                                false,
                                {0.1, 0.4, kNaN, 0.2, 0.6, 0.1},
                                true,
                                Target::far,
                                kDefaults,
                                true,
                                false,
                                MoveStep::none,
                                kMoving,
                                false,
                                Out::zeros},
                      CycleCase{"without_a_solver_the_move_holds_the_arm", false, kBent, true, Target::far, kDefaults,
                                false, true, MoveStep::driving, kMoving, false, Out::zeros}),
    [](const ::testing::TestParamInfo<CycleCase>& p) { return p.param.name; });

TEST(RateCycle, a_failed_solve_is_reported_and_the_arrival_after_it_sends_zeros) {
  FK fk;
  SVD seven(100, 7);  // not the arm's width
  RateCycle cycle;
  const CycleResult driving = driveTowardsFar(cycle, fk, &seven);
  EXPECT_EQ(driving.move, MoveStep::driving);
  EXPECT_EQ(driving.solve, SvdStatus::bad_size);
  CycleInput here;
  here.moving = true;
  here.reference = toolFrame(kBent);
  double th[6];
  angles(kBent, th);
  const CycleResult arrived = cycle.step(fk, &seven, th, here);
  EXPECT_EQ(arrived.move, MoveStep::arrived);
  for (double v : arrived.velocities) EXPECT_EQ(v, 0.0);
}

}  // namespace
