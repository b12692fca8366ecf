// The velocity law, the target frame of a move, the speed floors and one
// solve of the cycle, with numbers worked by hand; then the whole cycle in
// a closed loop that must bring the tool frame to a reachable target.
//
// Unless a case says otherwise the gains are the component's defaults:
// k_gain 1/s, v_max 200 mm/s, k_pos_rot 200 mm/rad, tolerance 1 mm. The
// combined error is v = sqrt(d^2 + (200 theta)^2); the speed is min(v, 200);
// p_vel = u d speed / v, r_vel = axis theta speed / v.
#include "VelocityLaw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <ostream>
#include <string>

namespace {

using namespace armratecontrol;

constexpr double kFullPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

void expect_vec_near(const Vec3& got, const Vec3& want, double tol, const std::string& what = "") {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

void expect_mat_near(const Mat3& got, const Mat3& want, double tol, const std::string& what = "") {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], want[i][j], tol) << what << " [" << i << "][" << j << "]";
}

// ---------------------------------------------------------------------------
// The velocity law.

struct LawCase {
  std::string name;
  Vec3 offset;     // ref.pos - cur.pos
  Vec3 turn_axis;  // ref.mat = make_rot(turn, turn_axis) (cur.mat is the identity)
  double turn;
  RateGains gains;
  int state;
  Vec3 p_vel;
  Vec3 r_vel;
  double tol = 1e-9;
};

std::ostream& operator<<(std::ostream& os, const LawCase& c) { return os << c.name; }

class VelocityLawTable : public ::testing::TestWithParam<LawCase> {};

TEST_P(VelocityLawTable, gives_the_hand_worked_velocities) {
  const LawCase& c = GetParam();
  FRAME cur, ref;
  make_frame(kIdentity, Vec3{100, -200, 500}, cur);
  double r[3][3];
  make_rot(c.turn, c.turn_axis, r);
  make_frame(r, Vec3{100 + c.offset[0], -200 + c.offset[1], 500 + c.offset[2]}, ref);
  double p_vel[3] = {9, 9, 9}, r_vel[3] = {9, 9, 9};
  EXPECT_EQ(calc_vel(ref, cur, c.gains, kDefaultTolerance_mm, p_vel, r_vel), c.state);
  expect_vec_near(p_vel, c.p_vel, c.tol, "p_vel");
  expect_vec_near(r_vel, c.r_vel, c.tol, "r_vel");
}

const RateGains kDefaults{};

INSTANTIATE_TEST_SUITE_P(
    Table, VelocityLawTable,
    ::testing::Values(
        // v = 300 >= 200: the speed is capped.
        LawCase{"far_target_is_capped_at_v_max", {300, 0, 0}, {0, 0, 1}, 0, kDefaults, kMoving, {200, 0, 0}, {0, 0, 0}},
        // v = 50: speed 50, the whole error in one time constant.
        LawCase{"near_target_is_proportional", {0, 0, -50}, {0, 0, 1}, 0, kDefaults, kMoving, {0, 0, -50}, {0, 0, 0}},
        LawCase{"error_of_exactly_v_max_over_k_gain",
                {0, 120, 160},
                {0, 0, 1},
                0,
                kDefaults,
                kMoving,
                {0, 120, 160},
                {0, 0, 0}},
        // theta 0.01 rad: v = 2 > 1, speed 2, r_vel = 0.01 * 2 / 2.
        LawCase{"pure_rotation_above_the_tolerance",
                {0, 0, 0},
                {0, 0, 1},
                0.01,
                kDefaults,
                kMoving,
                {0, 0, 0},
                {0, 0, 0.01}},
        LawCase{"position_error_within_the_tolerance_arrives",
                {0.5, 0, 0},
                {0, 0, 1},
                0,
                kDefaults,
                kArrived,
                {0, 0, 0},
                {0, 0, 0}},
        LawCase{"rotation_within_the_tolerance_arrives",
                {0, 0, 0},
                {1, 0, 0},
                0.004,
                kDefaults,
                kArrived,
                {0, 0, 0},
                {0, 0, 0}},
        // d = 0.05 <= 0.1 tol: no linear velocity though v = 10.0001 > 1.
        LawCase{"tiny_distance_gives_no_linear_velocity",
                {0.05, 0, 0},
                {1, 0, 0},
                0.05,
                kDefaults,
                kMoving,
                {0, 0, 0},
                {0.05, 0, 0}},
        // d = 30, 200 theta = 40: v = 50, speed 50; both parts end in 1 s.
        LawCase{"position_and_rotation_end_together",
                {30, 0, 0},
                {0, 1, 0},
                0.2,
                kDefaults,
                kMoving,
                {30, 0, 0},
                {0, 0.2, 0}},
        // d = 300, 200 theta = 400: v = 500, speed 200, scale 0.4. A turn
        // past a quarter is measured with the arm's pi, 5.9e-10 short.
        LawCase{"capped_move_scales_both_parts_alike",
                {0, 300, 0},
                {0, 0, 1},
                2.0,
                kDefaults,
                kMoving,
                {0, 120, 0},
                {0, 0, 0.8},
                1e-7},
        // A half turn is the arm's pi: v = 200 pi, speed 200, r_vel = 1.
        LawCase{"half_turn", {0, 0, 0}, {0, 0, 1}, kFullPi, kDefaults, kMoving, {0, 0, 0}, {0, 0, 1}},
        LawCase{"k_gain_zero_moves_at_speed_zero",
                {300, 0, 0},
                {0, 0, 1},
                0,
                RateGains{0.0, 200.0, 200.0},
                kMoving,
                {0, 0, 0},
                {0, 0, 0}},
        // k_gain 2, v_max 100: v = 30 gives 60; v = 60 would give 120, capped.
        LawCase{"other_gains_below_the_cap",
                {0, -30, 0},
                {0, 0, 1},
                0,
                RateGains{2.0, 100.0, 200.0},
                kMoving,
                {0, -60, 0},
                {0, 0, 0}},
        LawCase{"other_gains_at_the_cap",
                {0, -60, 0},
                {0, 0, 1},
                0,
                RateGains{2.0, 100.0, 200.0},
                kMoving,
                {0, -100, 0},
                {0, 0, 0}},
        // k_pos_rot 100: theta 0.3 counts as 30 mm; d = 40: v = 50.
        LawCase{"rotation_weight_follows_k_pos_rot",
                {0, 0, 40},
                {1, 0, 0},
                0.3,
                RateGains{1.0, 200.0, 100.0},
                kMoving,
                {0, 0, 40},
                {0.3, 0, 0}},
        // 1e200 mm squared is beyond any double: the error is no number to
        // steer by.
        LawCase{
            "error_beyond_any_number", {1e200, 0, 0}, {0, 0, 1}, 0, kDefaults, kErrorNotFinite, {0, 0, 0}, {0, 0, 0}},
        // A finite error of 1e150 mm, capped at 1e300 mm/s: d x speed is
        // beyond any double.
        LawCase{"velocity_beyond_any_number",
                {1e150, 0, 0},
                {0, 0, 1},
                0,
                RateGains{1e300, 1e300, 200.0},
                kRefused,
                {0, 0, 0},
                {0, 0, 0}}),
    [](const ::testing::TestParamInfo<LawCase>& p) { return p.param.name; });

TEST(VelocityLaw, rotation_is_found_in_tool_coordinates_and_given_in_base_coordinates) {
  // The tool is turned a quarter turn about base x, so its z axis is base
  // -y. A target turned 0.1 rad about the tool's own z must turn about -y.
  FRAME cur, ref;
  double rx[3][3], rz[3][3], target[3][3];
  ma(kFullPi / 2, rx);
  mc(0.1, rz);
  m_mul(rx, rz, target);
  make_frame(rx, Vec3{0, 0, 700}, cur);
  make_frame(target, Vec3{0, 0, 700}, ref);
  double p_vel[3], r_vel[3];
  EXPECT_EQ(calc_vel(ref, cur, kDefaults, kDefaultTolerance_mm, p_vel, r_vel), kMoving);
  expect_vec_near(r_vel, Vec3{0, -0.1, 0}, 1e-12, "r_vel");
  expect_vec_near(p_vel, Vec3{0, 0, 0}, 0, "p_vel");
}

TEST(VelocityLaw, non_finite_input_is_refused_with_zero_velocities) {
  FRAME cur, ref;
  make_frame(kIdentity, Vec3{0, 0, 0}, cur);
  make_frame(kIdentity, Vec3{300, 0, 0}, ref);
  double p_vel[3], r_vel[3];
  FRAME bad = ref;
  bad.pos[1] = kNaN;
  EXPECT_EQ(calc_vel(bad, cur, kDefaults, 1.0, p_vel, r_vel), kRefused);
  expect_vec_near(p_vel, Vec3{0, 0, 0}, 0);
  bad = cur;
  bad.mat[2][0] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(calc_vel(ref, bad, kDefaults, 1.0, p_vel, r_vel), kRefused);
  EXPECT_EQ(calc_vel(ref, cur, RateGains{kNaN, 200, 200}, 1.0, p_vel, r_vel), kRefused);
  EXPECT_EQ(calc_vel(ref, cur, RateGains{1, std::numeric_limits<double>::infinity(), 200}, 1.0, p_vel, r_vel),
            kRefused);
  EXPECT_EQ(calc_vel(ref, cur, kDefaults, kNaN, p_vel, r_vel), kRefused);
  expect_vec_near(p_vel, Vec3{0, 0, 0}, 0);
  expect_vec_near(r_vel, Vec3{0, 0, 0}, 0);
}

TEST(VelocityLaw, negative_tolerance_at_zero_error_does_not_divide_by_zero) {
  FRAME f;
  make_frame(kIdentity, Vec3{1, 2, 3}, f);
  double p_vel[3], r_vel[3];
  EXPECT_EQ(calc_vel(f, f, kDefaults, -1.0, p_vel, r_vel), kArrived);
  expect_vec_near(p_vel, Vec3{0, 0, 0}, 0);
  expect_vec_near(r_vel, Vec3{0, 0, 0}, 0);
}

// ---------------------------------------------------------------------------
// The target frame of a move.

TEST(TargetFrame, zero_angles_are_the_identity) {
  FRAME f;
  EXPECT_EQ(target_frame(Vec3{100, 200, 300}, Vec3{0, 0, 0}, f), 0);
  expect_mat_near(f.mat, kIdentity, 0);
  expect_vec_near(f.pos, Vec3{100, 200, 300}, 0);
}

TEST(TargetFrame, ninety_degrees_about_x_with_the_arms_pi) {
  FRAME f;
  target_frame(Vec3{0, 0, 0}, Vec3{90, 0, 0}, f);
  // cos(3.141592653 / 2) is 2.9e-10, not 0.
  const double rx[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
  expect_mat_near(f.mat, rx, 1e-9);
}

TEST(TargetFrame, turns_about_x_then_the_new_y_then_the_new_z) {
  // (90, 0, 90): R = Rx(90) Rz(90) takes x to Rx(90) y = z.
  FRAME f;
  target_frame(Vec3{0, 0, 0}, Vec3{90, 0, 90}, f);
  double x_image[3];
  m_vec(0, f.mat, x_image);
  expect_vec_near(x_image, Vec3{0, 0, 1}, 1e-9);
  // (0, 90, 0): R = Ry(90) takes z to x.
  target_frame(Vec3{0, 0, 0}, Vec3{0, 90, 0}, f);
  double z_image[3];
  m_vec(2, f.mat, z_image);
  expect_vec_near(z_image, Vec3{1, 0, 0}, 1e-9);
}

TEST(TargetFrame, mabc_gives_the_angles_back_in_radians) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> ac(-179, 179);
  std::uniform_real_distribution<double> b(-89, 89);
  for (int n = 0; n < 200; ++n) {
    const double abc_deg[3] = {ac(gen), b(gen), ac(gen)};
    FRAME f;
    target_frame(Vec3{0, 0, 0}, abc_deg, f);
    double abc[3];
    mabc(f.mat, abc);
    // mabc's arctan2 adds the same shortened pi past a quarter turn, give
    // or take 1e-9 for the rounding of the two.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(abc[i], abc_deg[i] * 3.141592653 / 180, 1e-9);
  }
}

TEST(TargetFrame, non_finite_values_are_refused) {
  FRAME f;
  make_frame(kIdentity, Vec3{7, 7, 7}, f);
  EXPECT_EQ(target_frame(Vec3{kNaN, 0, 0}, Vec3{0, 0, 0}, f), -1);
  EXPECT_EQ(target_frame(Vec3{0, 0, 0}, Vec3{0, std::numeric_limits<double>::infinity(), 0}, f), -1);
  expect_vec_near(f.pos, Vec3{7, 7, 7}, 0);
  expect_mat_near(f.mat, kIdentity, 0);
}

// ---------------------------------------------------------------------------
// Speed floors.

TEST(SpeedFloors, raise_small_values_keeping_their_sign) {
  // Floors: 0.006, 0.005, 0.006, 0.012, 0.014, 0.031.
  const double x[6] = {0.001, -0.001, 0.0, 0.012, -0.014, 0.5};
  double out[6];
  apply_speed_floors(x, out);
  EXPECT_EQ(out[0], 0.006) << "small positive: the floor";
  EXPECT_EQ(out[1], -0.005) << "small negative: the negative floor";
  EXPECT_EQ(out[2], -0.006) << "zero: the negative floor";
  EXPECT_EQ(out[3], 0.012) << "equal to the floor: kept";
  EXPECT_EQ(out[4], -0.014) << "equal in magnitude: kept";
  EXPECT_EQ(out[5], 0.5) << "above: kept";
}

// ---------------------------------------------------------------------------
// One solve of the cycle.

TEST(Solve, realises_the_cartesian_velocity_at_a_regular_pose) {
  FK fk;
  const double th[6] = {0.3, 0.4, 0.9, 0.2, 0.7, 0.1};
  fk.calc_fk(th);
  double j[6][6];
  fk.jacob(j);
  SVD svd(100, 6);
  const double p_vel[3] = {50, -30, 20};
  const double r_vel[3] = {0.1, -0.2, 0.15};
  double qdot[6];
  ASSERT_EQ(solve_joint_velocities(svd, j, p_vel, r_vel, qdot), SvdStatus::ok);
  for (int k = 0; k < 6; ++k)
    ASSERT_GT(std::fabs(qdot[k]), kSpeedFloor_radps[k]) << "a floor would change joint " << k + 1;
  for (int r = 0; r < 6; ++r) {
    double got = 0;
    for (int k = 0; k < 6; ++k) got += j[r][k] * qdot[k];
    EXPECT_NEAR(got, r < 3 ? p_vel[r] : r_vel[r - 3], 1e-9) << "row " << r;
  }
}

TEST(Solve, zero_pose_moves_only_the_pitch_joints_at_their_minimum_norm_speeds) {
  // At the zero pose joints 1, 4 and 6 turn about the tool's own line and
  // cannot move it along x. Joints 2, 3, 5 (levers 505, 255, 55 mm) give
  // the shortest (q2, q3, q5) with 505 q2 + 255 q3 + 55 q5 = 10 and
  // q2 + q3 + q5 = 0: (7000, -500, -6500) / 305000.
  FK fk;
  const double th[6] = {0, 0, 0, 0, 0, 0};
  fk.calc_fk(th);
  double j[6][6];
  fk.jacob(j);
  SVD svd(6, 6);
  double qdot[6];
  ASSERT_EQ(solve_joint_velocities(svd, j, Vec3{10, 0, 0}, Vec3{0, 0, 0}, qdot), SvdStatus::ok);
  EXPECT_NEAR(qdot[1], 7000.0 / 305000.0, 1e-12);
  EXPECT_EQ(qdot[2], -0.006) << "-0.00164 is below joint 3's floor";
  EXPECT_NEAR(qdot[4], -6500.0 / 305000.0, 1e-12);
  // Their solution is zero up to rounding, so they run at their floors.
  EXPECT_EQ(std::fabs(qdot[0]), 0.006);
  EXPECT_EQ(std::fabs(qdot[3]), 0.012);
  EXPECT_EQ(std::fabs(qdot[5]), 0.031);
}

TEST(Solve, solver_of_the_wrong_width_or_bad_velocity_holds_the_arm) {
  FK fk;
  double j[6][6];
  fk.jacob(j);
  double qdot[6] = {1, 1, 1, 1, 1, 1};
  SVD seven(100, 7);
  EXPECT_EQ(solve_joint_velocities(seven, j, Vec3{10, 0, 0}, Vec3{0, 0, 0}, qdot), SvdStatus::bad_size);
  for (double q : qdot) EXPECT_EQ(q, 0.0);
  SVD refused(5, 6);
  EXPECT_EQ(solve_joint_velocities(refused, j, Vec3{10, 0, 0}, Vec3{0, 0, 0}, qdot), SvdStatus::bad_size);
  SVD svd(6, 6);
  for (double& q : qdot) q = 1;
  EXPECT_EQ(solve_joint_velocities(svd, j, Vec3{kNaN, 0, 0}, Vec3{0, 0, 0}, qdot), SvdStatus::not_finite);
  for (double q : qdot) EXPECT_EQ(q, 0.0);
  EXPECT_EQ(solve_joint_velocities(svd, j, Vec3{10, 0, 0}, Vec3{0, 0, 0}, qdot), SvdStatus::ok);
  EXPECT_NEAR(qdot[1], 7000.0 / 305000.0, 1e-12);
}

// ---------------------------------------------------------------------------
// The whole cycle, closed over a perfect arm.

TEST(ClosedLoop, tool_frame_reaches_a_reachable_target_from_a_regular_start) {
  const double goal[6] = {0.3, 0.4, 0.9, 0.2, 0.7, 0.1};
  FK fk;
  fk.calc_fk(goal);
  FRAME target;
  fk.link_frame(6, &target);

  double th[6] = {0.5, 0.25, 1.1, -0.1, 0.95, 0.5};
  SVD svd(100, 6);
  constexpr double dt_s = 0.01;
  int state = kMoving;
  int steps = 0;
  FRAME cur;
  for (; steps < 4000 && state != kArrived; ++steps) {
    fk.calc_fk(th);
    fk.link_frame(6, &cur);
    double j[6][6];
    fk.jacob(j);
    double p_vel[3], r_vel[3];
    state = calc_vel(target, cur, kDefaults, kDefaultTolerance_mm, p_vel, r_vel);
    ASSERT_NE(state, kRefused);
    if (state == kArrived) break;
    double qdot[6];
    ASSERT_EQ(solve_joint_velocities(svd, j, p_vel, r_vel, qdot), SvdStatus::ok);
    for (int k = 0; k < 6; ++k) th[k] += qdot[k] * dt_s;
  }
  ASSERT_EQ(state, kArrived) << "after " << steps << " steps";
  // Arrival means a combined error within 1 mm: position within 1 mm and
  // orientation within 1 / 200 rad.
  double d[3];
  v_sub(target.pos, cur.pos, d);
  EXPECT_LE(std::sqrt(v_dot(d, d)), 1.0);
  double cur_t[3][3], re[3][3], axis[3];
  m_trans(cur.mat, cur_t);
  m_mul(cur_t, target.mat, re);
  EXPECT_LE(rot_axis(re, axis), 1.0 / 200.0);
  // With a time constant of 1 s and a 200 mm/s cap, well within 30 s.
  EXPECT_LT(steps, 3000);
}

}  // namespace
