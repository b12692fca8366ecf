// The arm's kinematics: link frames worked by hand from the chain (base 250,
// upper arm 250, forearm 200, wrist 55 mm), the Jacobian's columns at the
// zero pose, and the Jacobian against central differences of the
// kinematics at random poses with a tool frame.
#include "FK.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

using namespace armratecontrol;

// Pi to full double precision, so that a quarter turn here has a cosine of about 6e-17 and 1e-15
// tolerances can hold.
constexpr double kFullPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// A tolerance of 0 asks for exact equality. The zero-pose tests use it because their sums of whole
// millimetres carry no rounding.
void expect_vec_near(const Vec3& got, const Vec3& want, double tol, const std::string& what = "") {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

void expect_mat_near(const Mat3& got, const Mat3& want, double tol, const std::string& what = "") {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], want[i][j], tol) << what << " [" << i << "][" << j << "]";
}

// A refused link number is recorded as a failure but does not stop the test, which then goes on
// with the zeroed frame.
FRAME frame_of(const FK& fk, int k) {
  FRAME f{};
  EXPECT_EQ(fk.link_frame(k, &f), 0);
  return f;
}

// ---------------------------------------------------------------------------
// Poses worked by hand.

TEST(ZeroPose, puts_the_tool_straight_up_at_755_mm) {
  FK fk;
  const double th[6] = {0, 0, 0, 0, 0, 0};
  ASSERT_EQ(fk.calc_fk(th), 0);
  const FRAME tool = frame_of(fk, 6);
  // With every joint at zero the links stand in one line: 250 + 250 + 200 + 55 = 755.
  expect_vec_near(tool.pos, Vec3{0, 0, 755}, 0, "tool point");
  expect_mat_near(tool.mat, kIdentity, 0, "tool rotation");
}

TEST(ZeroPose, link_origins_stack_up_the_chain) {
  FK fk;
  const double th[6] = {0, 0, 0, 0, 0, 0};
  fk.calc_fk(th);
  // Entries 0 and 1 share the shoulder, 3 and 4 the wrist centre, 5 and 6 the flange, since no
  // tool is set. Each step up adds one link: 250, 500, 700, 755.
  const double expected[7][3] = {{0, 0, 250}, {0, 0, 250}, {0, 0, 500}, {0, 0, 700},
                                 {0, 0, 700}, {0, 0, 755}, {0, 0, 755}};
  for (int k = 0; k < 7; ++k) {
    const FRAME f = frame_of(fk, k);
    expect_vec_near(f.pos, expected[k], 0, "p" + std::to_string(k));
    expect_mat_near(f.mat, kIdentity, 0, "R" + std::to_string(k));
  }
}

TEST(ZeroPose, jacobian_columns_and_rank_three) {
  FK fk;
  const double th[6] = {0, 0, 0, 0, 0, 0};
  fk.calc_fk(th);
  double j[6][6];
  EXPECT_EQ(fk.jacob(j), 0);
  // Written one joint per row, so it is compared transposed: columns[k][r] against j[r][k]. A
  // pitch joint turns about y, and its linear part is y cross the lever to the tool point: 755 -
  // 250 = 505 for joint 2, 755 - 500 = 255 for joint 3, 755 - 700 = 55 for joint 5. Joints 1, 4
  // and 6 turn about the line through the tool point, so their columns are equal and have no
  // linear part; that leaves rank three.
  const double columns[6][6] = {{0, 0, 0, 0, 0, 1}, {505, 0, 0, 0, 1, 0}, {255, 0, 0, 0, 1, 0},
                                {0, 0, 0, 0, 0, 1}, {55, 0, 0, 0, 1, 0},  {0, 0, 0, 0, 0, 1}};
  for (int k = 0; k < 6; ++k)
    for (int r = 0; r < 6; ++r) EXPECT_EQ(j[r][k], columns[k][r]) << "row " << r << " column " << k;
}

TEST(ForwardKinematics, joint_1_quarter_turn_swings_the_pitch_axes_to_minus_x) {
  FK fk;
  const double th[6] = {kFullPi / 2, 0, 0, 0, 0, 0};
  fk.calc_fk(th);
  double j[6][6];
  fk.jacob(j);
  // Zero-based columns of the pitch joints 2, 3 and 5. Turning joint 1 by a quarter turn about z
  // carries their common axis from y to -x.
  for (int k : {1, 2, 4}) {
    const double axis[3] = {j[3][k], j[4][k], j[5][k]};
    expect_vec_near(axis, Vec3{-1, 0, 0}, 1e-15, "axis of joint " + std::to_string(k + 1));
  }
  // The whole arm lies on joint 1's axis, so the turn moves none of the origins.
  const double heights[7] = {250, 250, 500, 700, 700, 755, 755};
  for (int k = 0; k < 7; ++k)
    expect_vec_near(frame_of(fk, k).pos, Vec3{0, 0, heights[k]}, 1e-12, "p" + std::to_string(k));
}

TEST(ForwardKinematics, shoulder_quarter_turn_lays_the_arm_along_x) {
  FK fk;
  const double th[6] = {0, kFullPi / 2, 0, 0, 0, 0};
  fk.calc_fk(th);
  // The heights above the shoulder become distances along x: 250, then 250 + 200 = 450, then 450 +
  // 55 = 505, all at the shoulder's height of 250.
  expect_vec_near(frame_of(fk, 2).pos, Vec3{250, 0, 250}, 1e-12, "elbow");
  expect_vec_near(frame_of(fk, 3).pos, Vec3{450, 0, 250}, 1e-12, "wrist");
  expect_vec_near(frame_of(fk, 6).pos, Vec3{505, 0, 250}, 1e-12, "tool");
  // The tool's z axis now points along base x, its x axis down.
  const double ry[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  expect_mat_near(frame_of(fk, 6).mat, ry, 1e-15, "tool rotation");
  // Turning the shoulder further about +y swings the tool point down.
  double j[6][6];
  fk.jacob(j);
  // Column 1 belongs to joint 2. Its lever is (505, 0, 0), and y cross x is -z, hence -505 in z.
  const double lin[3] = {j[0][1], j[1][1], j[2][1]};
  expect_vec_near(lin, Vec3{0, 0, -505}, 1e-12, "joint 2 linear column");
}

TEST(ForwardKinematics, elbow_back_by_a_quarter_turn_points_the_forearm_up) {
  FK fk;
  const double th[6] = {0, kFullPi / 2, -kFullPi / 2, 0, 0, 0};
  fk.calc_fk(th);
  // The upper arm follows link 1, which the elbow does not turn.
  expect_vec_near(frame_of(fk, 2).pos, Vec3{250, 0, 250}, 1e-12, "elbow");
  // The two pitch angles cancel, so from the elbow at height 250 the forearm stands upright: 250 +
  // 200 = 450, and 505 with the wrist link.
  expect_vec_near(frame_of(fk, 3).pos, Vec3{250, 0, 450}, 1e-12, "wrist");
  expect_vec_near(frame_of(fk, 6).pos, Vec3{250, 0, 505}, 1e-12, "tool");
  expect_mat_near(frame_of(fk, 6).mat, kIdentity, 1e-15, "tool rotation");
}

TEST(ForwardKinematics, link_frames_pair_up_where_joints_share_an_origin) {
  FK fk;
  // No angle is zero, so the origins coincide because of the chain's geometry and not because of a
  // special pose.
  const double th[6] = {0.3, -0.4, 0.9, 1.2, -0.7, 2.0};
  fk.calc_fk(th);
  expect_vec_near(frame_of(fk, 1).pos, frame_of(fk, 0).pos, 0, "p1 = p0");
  expect_vec_near(frame_of(fk, 4).pos, frame_of(fk, 3).pos, 0, "p4 = p3");
  // Without a tool the tool frame is the flange frame.
  const FRAME flange = frame_of(fk, 5), tool = frame_of(fk, 6);
  expect_vec_near(tool.pos, flange.pos, 0, "tool point");
  expect_mat_near(tool.mat, flange.mat, 0, "tool rotation");
}

// ---------------------------------------------------------------------------
// The tool frame.

TEST(Tool, offset_along_the_flange_moves_the_tool_point_and_every_lever) {
  FK fk;
  FRAME tool{};
  make_frame(kIdentity, Vec3{0, 0, 100}, tool);
  ASSERT_EQ(fk.set_tool(&tool), 0);
  const double th[6] = {0, 0, 0, 0, 0, 0};
  fk.calc_fk(th);
  expect_vec_near(frame_of(fk, 6).pos, Vec3{0, 0, 855}, 0, "tool point");
  double j[6][6];
  fk.jacob(j);
  // Each lever grows by the tool's 100 mm: 855 - 250 = 605, 855 - 500 = 355 and 855 - 700 = 155.
  EXPECT_EQ(j[0][1], 605.0);
  EXPECT_EQ(j[0][2], 355.0);
  EXPECT_EQ(j[0][4], 155.0);
}

TEST(Tool, frame_is_taken_in_flange_coordinates) {
  FK fk;
  FRAME tool{};
  double rx[3][3];
  ma(0.3, rx);
  make_frame(rx, Vec3{10, 20, 30}, tool);
  fk.set_tool(&tool);
  // Joint 6 a quarter turn: the flange's x axis is base y, its y axis base
  // -x, so the offset (10, 20, 30) lands at (-20, 10, 30) from the flange.
  const double th[6] = {0, 0, 0, 0, 0, kFullPi / 2};
  fk.calc_fk(th);
  const FRAME f = frame_of(fk, 6);
  expect_vec_near(f.pos, Vec3{-20, 10, 785}, 1e-12, "tool point");
  double rz[3][3], want[3][3];
  mc(kFullPi / 2, rz);
  // The flange rotation stands on the left because the tool's rotation is given in flange
  // coordinates. The two turns are about different axes, so the swapped product would be another
  // matrix.
  m_mul(rz, rx, want);
  expect_mat_near(f.mat, want, 1e-15, "tool rotation");
}

TEST(Tool, takes_effect_at_the_next_calc_fk) {
  FK fk;
  const double th[6] = {0, 0, 0, 0, 0, 0};
  fk.calc_fk(th);
  FRAME tool{};
  make_frame(kIdentity, Vec3{0, 0, 100}, tool);
  fk.set_tool(&tool);
  // link_frame reports what the last calc_fk worked out, so a caller that changes the tool must
  // run calc_fk again before reading frames or the Jacobian.
  expect_vec_near(frame_of(fk, 6).pos, Vec3{0, 0, 755}, 0, "before calc_fk");
  fk.calc_fk(th);
  expect_vec_near(frame_of(fk, 6).pos, Vec3{0, 0, 855}, 0, "after calc_fk");
}

// ---------------------------------------------------------------------------
// Refusals leave everything as it was.

TEST(Refusals, non_finite_angle_changes_nothing) {
  FK fk;
  const double th[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  fk.calc_fk(th);
  // A good pose comes first, so that there is a known result which the refused calls could have
  // spoiled. The bad angle sits at joint 3, after two good ones, and would expose a partial
  // update.
  const FRAME before = frame_of(fk, 6);
  double th_bad[6] = {0.1, 0.2, kNaN, 0.4, 0.5, 0.6};
  EXPECT_EQ(fk.calc_fk(th_bad), -1);
  th_bad[2] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fk.calc_fk(th_bad), -1);
  const FRAME after = frame_of(fk, 6);
  expect_vec_near(after.pos, before.pos, 0);
  expect_mat_near(after.mat, before.mat, 0);
}

TEST(Refusals, link_frame_outside_the_chain_leaves_the_frame) {
  FK fk;
  FRAME f{};
  // A marker value: it must survive all three calls, which shows that a refusal writes nothing to
  // the caller's frame. Valid numbers run from 0 to 6.
  f.pos[0] = 42;
  EXPECT_EQ(fk.link_frame(7, &f), -1);
  EXPECT_EQ(fk.link_frame(-1, &f), -1);
  EXPECT_EQ(fk.link_frame(0, nullptr), -1);
  EXPECT_EQ(f.pos[0], 42);
}

TEST(Refusals, non_finite_tool_is_not_taken) {
  FK fk;
  FRAME tool{};
  make_frame(kIdentity, Vec3{0, 0, kNaN}, tool);
  EXPECT_EQ(fk.set_tool(&tool), -1);
  // The position is made finite again, so that the infinite matrix entry is the sole reason for
  // the second refusal.
  make_frame(kIdentity, Vec3{0, 0, 0}, tool);
  tool.mat[1][2] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fk.set_tool(&tool), -1);
  EXPECT_EQ(fk.set_tool(nullptr), -1);
  const double th[6] = {0, 0, 0, 0, 0, 0};
  fk.calc_fk(th);
  // 755 is the height without a tool, so none of the three refused calls left an offset behind.
  expect_vec_near(frame_of(fk, 6).pos, Vec3{0, 0, 755}, 0);
}

// ---------------------------------------------------------------------------
// The Jacobian is the derivative of the kinematics.

TEST(Jacobian, matches_central_differences_of_the_tool_frame) {
  // The fixed seed makes each run repeat the same random sequence, so a failure can be reproduced
  // from the pose number in its message.
  std::mt19937 gen(2024);
  std::uniform_real_distribution<double> angle(-kFullPi, kFullPi);
  std::uniform_real_distribution<double> offset(-80, 80);
  // A compromise between two errors. The truncation error grows with h squared, about 1e-8 mm for
  // levers of several hundred millimetres, while rounding in the positions, about 1e-13 mm, is
  // divided by 2h and gives a similar size.
  constexpr double h = 1e-5;
  for (int n = 0; n < 40; ++n) {
    FK fk;
    FRAME tool{};
    double rt[3][3], rb[3][3], r[3][3];
    ma(angle(gen), rt);
    mb(angle(gen) / 2, rb);
    m_mul(rt, rb, r);
    make_frame(r, Vec3{offset(gen), offset(gen), offset(gen)}, tool);
    fk.set_tool(&tool);

    double th[6];
    for (double& t : th) t = angle(gen);
    fk.calc_fk(th);
    double j[6][6];
    // Taken before the joint loop, because the calc_fk calls in there move fk to the shifted
    // poses.
    fk.jacob(j);

    for (int k = 0; k < 6; ++k) {
      double plus[6], minus[6];
      for (int i = 0; i < 6; ++i) plus[i] = minus[i] = th[i];
      plus[k] += h;
      minus[k] -= h;
      fk.calc_fk(plus);
      const FRAME fp = frame_of(fk, 6);
      fk.calc_fk(minus);
      const FRAME fm = frame_of(fk, 6);
      // Linear: the tool point's velocity per unit joint speed.
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(j[i][k], (fp.pos[i] - fm.pos[i]) / (2 * h), 1e-5) << "pose " << n << " joint " << k + 1;
      // Angular: the small rotation from the minus frame to the plus frame,
      // in base coordinates, over the step.
      double fm_t[3][3], step[3][3], axis[3];
      m_trans(fm.mat, fm_t);
      // Multiplying by the transpose on the right gives the step in base coordinates, as the
      // Jacobian has it. The transpose on the left would give it in tool coordinates.
      m_mul(fp.mat, fm_t, step);
      // The angle comes back without a sign and the axis carries the direction, so axis times
      // angle is the signed small rotation, about 2h = 2e-5 rad long.
      const double turned = rot_axis(step, axis);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(j[i + 3][k], axis[i] * turned / (2 * h), 1e-8) << "pose " << n << " joint " << k + 1;
    }
  }
}

}  // namespace
