// The vector, matrix and frame helpers: hand-worked values, the right-hand
// rule of the elementary rotations, results written over their own inputs,
// and the inverse pairs (f_inv and f_mul, mabc and ma mb mc, rot_axis and
// make_rot).
#include "FrameMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <ostream>
#include <string>

namespace {

using namespace armratecontrol;

// True pi to double precision, used to build inputs. Expected results that pass through the arm's
// own pi are written as 3.141592653 instead, and the two must not be swapped.
constexpr double kFullPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A tolerance of 0 demands exact equality, which suits small whole numbers and copies; a NaN fails
// at any tolerance.
void expect_vec_near(const Vec3& got, const Vec3& want, double tol, const std::string& what = "") {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

void expect_mat_near(const Mat3& got, const Mat3& want, double tol, const std::string& what = "") {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], want[i][j], tol) << what << " [" << i << "][" << j << "]";
}

// Gives one number for a whole matrix, so a test can print the angles once instead of reporting up
// to nine entries.
double max_diff(const Mat3& a, const Mat3& b) {
  double m = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m = std::max(m, std::fabs(a[i][j] - b[i][j]));
  return m;
}

// Rx(a) Ry(b) Rz(c), the order that mabc takes apart and target_frame uses. The first product goes
// into a matrix of its own, so this helper does not lean on the in-place behaviour that other
// tests check.
void abc_matrix(double a, double b, double c, Mat3& out) {
  double rx[3][3], ry[3][3], rz[3][3], t[3][3];
  ma(a, rx);
  mb(b, ry);
  mc(c, rz);
  m_mul(rx, ry, t);
  m_mul(t, rz, out);
}

const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// ---------------------------------------------------------------------------
// Vectors and matrices, by hand.

TEST(VectorHelpers, give_hand_worked_values) {
  const double a[3] = {1, 2, 3};
  const double b[3] = {4, 5, 6};
  double out[3];
  v_add(a, b, out);
  expect_vec_near(out, Vec3{5, 7, 9}, 0);
  v_sub(a, b, out);
  expect_vec_near(out, Vec3{-3, -3, -3}, 0);
  // 1*4 + 2*5 + 3*6 = 32.
  EXPECT_EQ(v_dot(a, b), 32.0);
  // Worked by components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6, 1*5 - 2*4 = -3.
  v_cross(a, b, out);
  expect_vec_near(out, Vec3{-3, 6, -3}, 0);
  sv_mul(-2.0, a, out);
  expect_vec_near(out, Vec3{-2, -4, -6}, 0);
  // The source comes first and the destination last, as in m_ass and f_ass.
  v_ass(b, out);
  expect_vec_near(out, b, 0);
}

// All three cyclic pairs are tried, because a sign error in one component shows up in just one of
// them. Swapped operands would give the negative of each result.
TEST(VectorHelpers, cross_product_follows_the_right_hand_rule) {
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  double out[3];
  v_cross(x, y, out);
  expect_vec_near(out, z, 0, "x cross y");
  v_cross(y, z, out);
  expect_vec_near(out, x, 0, "y cross z");
  v_cross(z, x, out);
  expect_vec_near(out, y, 0, "z cross x");
}

TEST(MatrixHelpers, give_hand_worked_values) {
  // Neither matrix is symmetric, so swapped indices or swapped operands change the result. Whole
  // numbers keep the products exact.
  const double a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
  const double b[3][3] = {{2, 0, 1}, {1, 3, 0}, {0, 1, 4}};
  double out[3][3];
  m_mul(a, b, out);
  // The top right entry, for example, is row 0 of a times column 2 of b: 1*1 + 2*0 + 3*4 = 13.
  const double ab[3][3] = {{4, 9, 13}, {13, 21, 28}, {22, 34, 47}};
  expect_mat_near(out, ab, 0, "m_mul");
  m_trans(a, out);
  const double at[3][3] = {{1, 4, 7}, {2, 5, 8}, {3, 6, 10}};
  expect_mat_near(out, at, 0, "m_trans");
  sm_mul(0.5, b, out);
  const double hb[3][3] = {{1, 0, 0.5}, {0.5, 1.5, 0}, {0, 0.5, 2}};
  expect_mat_near(out, hb, 0, "sm_mul");
  const double v[3] = {1, -1, 2};
  double av[3];
  // Rows times v: 1 - 2 + 6 = 5, 4 - 5 + 12 = 11, 7 - 8 + 20 = 19.
  mv_mul(a, v, av);
  expect_vec_near(av, Vec3{5, 11, 19}, 0, "mv_mul");
  double col[3];
  // m_vec takes a zero-based column, not a row: column 2 of a is (3, 6, 10), where row 2 would be
  // (7, 8, 10).
  m_vec(2, a, col);
  expect_vec_near(col, Vec3{3, 6, 10}, 0, "m_vec 2");
  m_vec(0, a, col);
  expect_vec_near(col, Vec3{1, 4, 7}, 0, "m_vec 0");
  // The nines are markers: for a column number outside 0 to 2 the output must stay as the caller
  // had it.
  double untouched[3] = {9, 9, 9};
  m_vec(3, a, untouched);
  expect_vec_near(untouched, Vec3{9, 9, 9}, 0, "m_vec outside the matrix");
  m_ass(b, out);
  expect_mat_near(out, b, 0, "m_ass");
}

// A quarter turn about each axis carries the next axis onto the one after
// it: Rz takes x to y, Rx takes y to z, Ry takes z to x.
struct QuarterTurn {
  std::string name;
  // One of ma, mb or mc. They share this signature and return 0, so one test body serves all three
  // axes.
  int (*rotation)(double, Mat3&);
  Vec3 from;
  Vec3 to;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the message
// would show the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const QuarterTurn& c) { return os << c.name; }

class ElementaryRotation : public ::testing::TestWithParam<QuarterTurn> {};

TEST_P(ElementaryRotation, quarter_turn_follows_the_right_hand_rule) {
  const QuarterTurn& c = GetParam();
  double r[3][3];
  EXPECT_EQ(c.rotation(kFullPi / 2, r), 0);
  double out[3];
  mv_mul(r, c.from, out);
  // The cosine of the double nearest pi/2 is about 6e-17 and not 0, so an exact comparison would
  // fail here.
  expect_vec_near(out, c.to, 1e-15);
}

// Each rotation appears twice, once for each axis it moves, so that both sine entries have their
// sign checked. The last argument turns the name field into the test name, which must be unique
// and hold letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, ElementaryRotation,
                         ::testing::Values(QuarterTurn{"mc_x_to_y", mc, {1, 0, 0}, {0, 1, 0}},
                                           QuarterTurn{"ma_y_to_z", ma, {0, 1, 0}, {0, 0, 1}},
                                           QuarterTurn{"mb_z_to_x", mb, {0, 0, 1}, {1, 0, 0}},
                                           QuarterTurn{"mc_y_to_minus_x", mc, {0, 1, 0}, {-1, 0, 0}},
                                           QuarterTurn{"ma_z_to_minus_y", ma, {0, 0, 1}, {0, -1, 0}},
                                           QuarterTurn{"mb_x_to_minus_z", mb, {1, 0, 0}, {0, 0, -1}}),
                         [](const ::testing::TestParamInfo<QuarterTurn>& p) { return p.param.name; });

TEST(ElementaryRotation, thirty_degrees_has_the_textbook_entries) {
  // With unequal sine and cosine an entry that uses the wrong one is caught. The quarter turns
  // could not show where the cosines belong, as theirs vanish.
  const double c = std::sqrt(3.0) / 2, s = 0.5;
  double r[3][3];
  mc(kFullPi / 6, r);
  const double rz[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  expect_mat_near(r, rz, 1e-15, "Rz");
  mb(kFullPi / 6, r);
  // About y the minus sign sits below the diagonal, unlike the other two, because the cyclic order
  // runs from z to x.
  const double ry[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
  expect_mat_near(r, ry, 1e-15, "Ry");
  ma(kFullPi / 6, r);
  const double rx[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
  expect_mat_near(r, rx, 1e-15, "Rx");
}

// ---------------------------------------------------------------------------
// Results written over an input equal results written apart.

TEST(InPlace, products_read_their_operands_whole_before_writing) {
  // Callers depend on this: target_frame multiplies a matrix into itself and calc_vel turns an
  // axis in place. A product that stored entries as it went would read already changed operands.
  double a[3][3], b[3][3];
  abc_matrix(0.3, -0.7, 1.1, a);
  abc_matrix(-1.2, 0.4, 2.5, b);
  double apart[3][3];
  m_mul(a, b, apart);
  double first[3][3], second[3][3];
  m_ass(a, first);
  m_mul(first, b, first);
  expect_mat_near(first, apart, 0, "m_mul into its first operand");
  m_ass(b, second);
  m_mul(a, second, second);
  expect_mat_near(second, apart, 0, "m_mul into its second operand");

  double sq_apart[3][3], sq[3][3];
  m_mul(a, a, sq_apart);
  m_ass(a, sq);
  // The hardest aliasing case, since both operands and the result are the same storage.
  m_mul(sq, sq, sq);
  expect_mat_near(sq, sq_apart, 0, "m_mul of a matrix by itself into itself");

  double t[3][3], t_apart[3][3];
  m_trans(a, t_apart);
  m_ass(a, t);
  m_trans(t, t);
  expect_mat_near(t, t_apart, 0, "m_trans in place");

  const double u[3] = {1, -2, 0.5};
  double v[3] = {0.25, 3, -1};
  double cross_apart[3], mv_apart[3];
  v_cross(u, v, cross_apart);
  mv_mul(a, v, mv_apart);
  double w[3];
  v_ass(v, w);
  v_cross(u, w, w);
  expect_vec_near(w, cross_apart, 0, "v_cross into its second operand");
  v_ass(v, w);
  // Both terms of each component are the same product, so the difference is exactly zero and the
  // tolerance can be 0.
  v_cross(w, w, w);
  expect_vec_near(w, Vec3{0, 0, 0}, 0, "v_cross of a vector with itself into itself");
  v_ass(v, w);
  mv_mul(a, w, w);
  expect_vec_near(w, mv_apart, 0, "mv_mul into its vector");
}

TEST(InPlace, frame_products_and_inverse_into_an_operand) {
  FRAME f, g;
  abc_matrix(0.3, -0.7, 1.1, f.mat);
  f.pos[0] = 10, f.pos[1] = -20, f.pos[2] = 30;
  abc_matrix(-1.2, 0.4, 2.5, g.mat);
  g.pos[0] = -5, g.pos[1] = 7, g.pos[2] = 11;
  FRAME apart;
  // The reference result comes from separate storage; the aliased calls must match it bit for bit.
  // The position of a product needs the first frame's rotation and position, so storing either too
  // early would spoil it.
  f_mul(f, g, apart);
  FRAME into_first = f;
  f_mul(into_first, g, into_first);
  expect_mat_near(into_first.mat, apart.mat, 0, "f_mul into f1");
  expect_vec_near(into_first.pos, apart.pos, 0, "f_mul into f1");
  FRAME into_second = g;
  f_mul(f, into_second, into_second);
  expect_mat_near(into_second.mat, apart.mat, 0, "f_mul into f2");
  expect_vec_near(into_second.pos, apart.pos, 0, "f_mul into f2");

  FRAME inv_apart;
  f_inv(f, inv_apart);
  FRAME inv = f;
  // The inverse position is made from the rotation and the old position together, so both must be
  // read before either is replaced.
  f_inv(inv, inv);
  expect_mat_near(inv.mat, inv_apart.mat, 0, "f_inv in place");
  expect_vec_near(inv.pos, inv_apart.pos, 0, "f_inv in place");
}

// ---------------------------------------------------------------------------
// Frames.

TEST(Frames, composition_turns_then_shifts) {
  // f1: a quarter turn about z at (1, 0, 0); f2: one unit along f1's x axis,
  // which is base y.
  FRAME f1, f2, out;
  double rz[3][3];
  mc(kFullPi / 2, rz);
  make_frame(rz, Vec3{1, 0, 0}, f1);
  make_frame(kIdentity, Vec3{1, 0, 0}, f2);
  f_mul(f1, f2, out);
  // f1 turns (1, 0, 0) into (0, 1, 0) and then adds its own position (1, 0, 0), giving (1, 1, 0).
  // Shifting before turning would give (0, 2, 0).
  expect_vec_near(out.pos, Vec3{1, 1, 0}, 1e-15);
  expect_mat_near(out.mat, rz, 1e-15);
}

TEST(Frames, inverse_composed_with_the_frame_is_the_identity) {
  std::mt19937 gen(19);
  std::uniform_real_distribution<double> angle(-kFullPi, kFullPi);
  std::uniform_real_distribution<double> length(-800, 800);
  for (int n = 0; n < 50; ++n) {
    FRAME f, inv, both_ways, other_way;
    abc_matrix(angle(gen), angle(gen) / 2, angle(gen), f.mat);
    for (double& p : f.pos) p = length(gen);
    f_inv(f, inv);
    // Both orders are checked because their positions cancel differently: here the inverse's shift
    // undoes the turned position, below the turned inverse shift undoes the frame's own.
    f_mul(inv, f, both_ways);
    f_mul(f, inv, other_way);
    expect_mat_near(both_ways.mat, kIdentity, 1e-15, "inverse then frame");
    // Looser than the rotation's tolerance because positions reach 800 in each coordinate, where
    // rounding is already about 1e-13.
    expect_vec_near(both_ways.pos, Vec3{0, 0, 0}, 1e-12, "inverse then frame");
    expect_mat_near(other_way.mat, kIdentity, 1e-15, "frame then inverse");
    expect_vec_near(other_way.pos, Vec3{0, 0, 0}, 1e-12, "frame then inverse");
  }
}

TEST(Frames, assignment_copies_rotation_and_position) {
  FRAME f, g;
  abc_matrix(0.1, 0.2, 0.3, f.mat);
  f.pos[0] = 1, f.pos[1] = 2, f.pos[2] = 3;
  f_ass(f, g);
  expect_mat_near(g.mat, f.mat, 0);
  expect_vec_near(g.pos, f.pos, 0);
  // Copying a frame onto itself must leave it intact.
  f_ass(g, g);
  expect_mat_near(g.mat, f.mat, 0, "onto itself");
}

// ---------------------------------------------------------------------------
// arctan2, with the arm's pi at the edges.

struct AtanCase {
  std::string name;
  // y stands before x, in the argument order of arctan2.
  double y, x, expected;
};

std::ostream& operator<<(std::ostream& os, const AtanCase& c) { return os << c.name; }

class Arctan2 : public ::testing::TestWithParam<AtanCase> {};

TEST_P(Arctan2, gives_the_angle_of_x_y) {
  const AtanCase& c = GetParam();
  // EXPECT_DOUBLE_EQ allows four units in the last place, far tighter than the gap between the
  // arm's pi and the true one, so these cases fix which pi is used.
  EXPECT_DOUBLE_EQ(arctan2(c.y, c.x), c.expected);
}

// The left half plane adds or takes away the arm's pi: (-1, -1) gives 0.785398 - 3.141593 =
// -2.356194. The first and fourth quadrants need no correction, hence the true pi/4. The last two
// cases fix the answers for an x that is NaN: half pi for a positive y, zero for a zero y.
INSTANTIATE_TEST_SUITE_P(Table, Arctan2,
                         ::testing::Values(AtanCase{"negative_x_axis_is_the_arms_pi", 0, -1, 3.141592653},
                                           AtanCase{"positive_y_axis_is_the_arms_half_pi", 1, 0, 1.5707963265},
                                           AtanCase{"negative_y_axis", -1, 0, -1.5707963265},
                                           AtanCase{"origin_is_zero", 0, 0, 0},
                                           AtanCase{"third_quadrant", -1, -1, std::atan(1.0) - 3.141592653},
                                           AtanCase{"second_quadrant", 1, -1, std::atan(-1.0) + 3.141592653},
                                           AtanCase{"first_quadrant", 1, 1, kFullPi / 4},
                                           AtanCase{"fourth_quadrant", -1, 2, -std::atan(0.5)},
                                           AtanCase{"x_not_a_number_with_positive_y", 1, kNaN, 1.5707963265},
                                           AtanCase{"x_not_a_number_with_zero_y", 0, kNaN, 0}),
                         [](const ::testing::TestParamInfo<AtanCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// mabc inverts ma x mb x mc.

// Angles past a quarter turn come through arctan2's shortened pi, which is
// 5.9e-10 short of the true one: they come back to within 1e-9.
constexpr double kArmPiError = 1e-9;

TEST(Mabc, gives_back_the_angles_away_from_the_edge) {
  std::mt19937 gen(7);
  // The ranges stay just inside half a turn for a and c and a quarter turn for b. There each
  // rotation has a single set of angles, so the ones put in must come back.
  std::uniform_real_distribution<double> ac(-3.14, 3.14);
  std::uniform_real_distribution<double> b(-1.56, 1.56);
  for (int n = 0; n < 500; ++n) {
    const double a0 = ac(gen), b0 = b(gen), c0 = ac(gen);
    double m[3][3];
    abc_matrix(a0, b0, c0, m);
    double abc[3];
    EXPECT_EQ(mabc(m, abc), 0);
    EXPECT_NEAR(abc[0], a0, kArmPiError) << a0 << " " << b0 << " " << c0;
    // b stays within a quarter turn, so it is held to a much tighter limit than a and c.
    EXPECT_NEAR(abc[1], b0, 1e-12) << a0 << " " << b0 << " " << c0;
    EXPECT_NEAR(abc[2], c0, kArmPiError) << a0 << " " << b0 << " " << c0;
  }
}

TEST(Mabc, identity_and_single_rotations) {
  double abc[3];
  mabc(kIdentity, abc);
  expect_vec_near(abc, Vec3{0, 0, 0}, 0, "identity");
  double r[3][3];
  ma(0.5, r);
  mabc(r, abc);
  expect_vec_near(abc, Vec3{0.5, 0, 0}, 1e-15, "Rx(0.5)");
  mb(-0.5, r);
  mabc(r, abc);
  expect_vec_near(abc, Vec3{0, -0.5, 0}, 1e-15, "Ry(-0.5)");
  // 2.5 rad is past a quarter turn, so this angle needs the wider tolerance while the two 0.5 rad
  // cases do not.
  mc(2.5, r);
  mabc(r, abc);
  expect_vec_near(abc, Vec3{0, 0, 2.5}, kArmPiError, "Rz(2.5)");
}

// At b = +-pi/2 only a + c (or c - a) is defined: the angles need not come
// back, but the matrix they make must.
struct GimbalCase {
  std::string name;
  double a, b, c;
};

std::ostream& operator<<(std::ostream& os, const GimbalCase& c) { return os << c.name; }

class MabcAtGimbalEdge : public ::testing::TestWithParam<GimbalCase> {};

TEST_P(MabcAtGimbalEdge, angles_rebuild_the_matrix) {
  const GimbalCase& g = GetParam();
  double m[3][3];
  abc_matrix(g.a, g.b, g.c, m);
  double abc[3];
  mabc(m, abc);
  double back[3][3];
  // Comparing matrices instead of angles is what makes the test fair: many pairs a and c give the
  // same rotation at the edge.
  abc_matrix(abc[0], abc[1], abc[2], back);
  // The arm's pi/2 differs from the true one by 3.2e-11.
  EXPECT_LT(max_diff(back, m), 1e-9) << "angles " << abc[0] << " " << abc[1] << " " << abc[2];
}

// The cases cover both signs of b, the exact edge by either pi, and 1e-6 short of it, where the
// cosine of b is small but not zero. In the sum_past_pi case a + c = 4.0, more than half a turn,
// so a single angle has to wrap to about -2.283.
INSTANTIATE_TEST_SUITE_P(Table, MabcAtGimbalEdge,
                         ::testing::Values(GimbalCase{"plus_half_pi_a_and_c", 0.4, kFullPi / 2, 0.3},
                                           GimbalCase{"plus_half_pi_only_a", 1.2, kFullPi / 2, 0.0},
                                           GimbalCase{"plus_half_pi_negative_angles", -2.0, kFullPi / 2, -0.9},
                                           GimbalCase{"plus_half_pi_sum_past_pi", 2.5, kFullPi / 2, 1.5},
                                           GimbalCase{"minus_half_pi_a_and_c", 0.4, -kFullPi / 2, 0.3},
                                           GimbalCase{"minus_half_pi_only_a", 1.2, -kFullPi / 2, 0.0},
                                           GimbalCase{"minus_half_pi_negative_angles", -2.0, -kFullPi / 2, 0.9},
                                           GimbalCase{"arms_half_pi_a_and_c", 0.7, kHalfPi, -0.2},
                                           GimbalCase{"arms_minus_half_pi_a_and_c", 0.7, -kHalfPi, -0.2},
                                           GimbalCase{"near_edge_a_and_c", 0.4, kFullPi / 2 - 1e-6, 0.3},
                                           GimbalCase{"near_minus_edge_a_and_c", 0.4, -kFullPi / 2 + 1e-6, 0.3}),
                         [](const ::testing::TestParamInfo<GimbalCase>& p) { return p.param.name; });

TEST(MabcAtGimbalEdge, exact_edge_matrices_keep_the_combined_angle) {
  // Rx(a) Ry(pi/2) Rz(c) written out: its only angle is a + c, here 0.7,
  // with a[0][2] exactly 1 and its row and column neighbours exactly 0.
  const double s = std::sin(0.7), c = std::cos(0.7);
  const double plus[3][3] = {{0, 0, 1}, {s, c, 0}, {-c, s, 0}};
  double abc[3];
  mabc(plus, abc);
  // At the edge mabc sets a to 0 and puts the whole turn into c. The split 0.4 and 0.3 would
  // therefore come back as 0 and 0.7.
  expect_vec_near(abc, Vec3{0, kHalfPi, 0.7}, 1e-15, "b = +pi/2");
  // Rx(a) Ry(-pi/2) Rz(c): its only angle is c - a, here 0.7.
  const double minus[3][3] = {{0, 0, -1}, {s, c, 0}, {c, -s, 0}};
  mabc(minus, abc);
  expect_vec_near(abc, Vec3{0, -kHalfPi, 0.7}, 1e-15, "b = -pi/2");
  // The bare quarter turn about y.
  const double ry[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  mabc(ry, abc);
  expect_vec_near(abc, Vec3{0, kHalfPi, 0}, 1e-15, "Ry(pi/2)");
}

TEST(MabcAtGimbalEdge, entries_rounded_past_one_take_the_edge) {
  const double s = std::sin(0.7), c = std::cos(0.7);
  // The next double above 1, as rounding in a matrix product can leave it. An arcsine of this
  // entry would be NaN, so it has to be treated as the edge itself.
  const double past[3][3] = {{0, 0, 1.0000000000000002}, {s, c, 0}, {-c, s, 0}};
  double abc[3];
  mabc(past, abc);
  expect_vec_near(abc, Vec3{0, kHalfPi, 0.7}, 1e-15);
}

// ---------------------------------------------------------------------------
// rot_axis and make_rot.

TEST(RotAxis, cases_worked_by_hand) {
  double axis[3];
  // Without a turn no axis is defined; x is the fixed answer, so callers still get a unit vector.
  EXPECT_EQ(rot_axis(kIdentity, axis), 0.0);
  expect_vec_near(axis, Vec3{1, 0, 0}, 0, "identity");
  double r[3][3];
  mc(0.5, r);
  EXPECT_NEAR(rot_axis(r, axis), 0.5, 1e-15);
  expect_vec_near(axis, Vec3{0, 0, 1}, 1e-15, "Rz(0.5)");
  mb(-0.5, r);
  // The angle comes back positive even for a negative turn; the axis flips to -y instead.
  EXPECT_NEAR(rot_axis(r, axis), 0.5, 1e-15);
  expect_vec_near(axis, Vec3{0, -1, 0}, 1e-15, "Ry(-0.5)");
  ma(kFullPi, r);
  // Exact equality with the arm's pi: a half turn yields that constant itself.
  EXPECT_EQ(rot_axis(r, axis), 3.141592653);
  expect_vec_near(axis, Vec3{1, 0, 0}, 1e-15, "Rx(pi)");
}

TEST(RotAxis, make_rot_then_rot_axis_gives_the_angle_and_unit_axis_back) {
  std::mt19937 gen(31);
  std::uniform_real_distribution<double> comp(-3, 3);
  // The range stops short of 0, where the axis is undefined, and of pi, where an axis and its
  // opposite describe the same turn.
  std::uniform_real_distribution<double> t(0.001, kFullPi - 0.001);
  for (int n = 0; n < 300; ++n) {
    const double axis[3] = {comp(gen), comp(gen), comp(gen)};
    const double angle = t(gen);
    double r[3][3];
    make_rot(angle, axis, r);
    double got[3];
    const double back = rot_axis(r, got);
    const double len = std::sqrt(v_dot(axis, axis));
    EXPECT_NEAR(back, angle, 1e-9) << "past a quarter turn through the arm's pi";
    // make_rot takes an axis of any length, while rot_axis gives back a unit one, so the input is
    // divided by its length before comparing.
    expect_vec_near(got, Vec3{axis[0] / len, axis[1] / len, axis[2] / len}, 1e-9, "axis");
  }
}

// A half turn is 2 u u^T - I. The axis must rebuild it, whatever component
// of u is zero.
struct HalfTurnCase {
  std::string name;
  // Any length but zero will do, since the test scales it to a unit vector.
  Vec3 axis;
};

std::ostream& operator<<(std::ostream& os, const HalfTurnCase& c) { return os << c.name; }

class RotAxisHalfTurn : public ::testing::TestWithParam<HalfTurnCase> {};

TEST_P(RotAxisHalfTurn, axis_rebuilds_the_half_turn) {
  const HalfTurnCase& c = GetParam();
  const double len = std::sqrt(v_dot(c.axis, c.axis));
  const double u[3] = {c.axis[0] / len, c.axis[1] / len, c.axis[2] / len};
  double half[3][3];
  // For the x-y diagonal this gives a matrix that swaps x and y and negates z. It is symmetric, so
  // the axis has to come from the products of its components.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) half[i][j] = 2 * u[i] * u[j] - (i == j ? 1.0 : 0.0);
  double got[3];
  EXPECT_EQ(rot_axis(half, got), 3.141592653);
  EXPECT_NEAR(v_dot(got, got), 1.0, 1e-15);
  // The same rotation from the axis found: the outer product ignores the
  // axis's overall sign but not the relative signs of its components.
  double back[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) back[i][j] = 2 * got[i] * got[j] - (i == j ? 1.0 : 0.0);
  EXPECT_LT(max_diff(back, half), 1e-15);
  // The first non-zero component comes out positive.
  const int lead = got[0] != 0 ? 0 : (got[1] != 0 ? 1 : 2);
  EXPECT_GT(got[lead], 0.0);
}

// The cases without an x component matter most: the products with x are all zero there, so the
// relative sign of y and z can be had from their own product alone. For (0, 1, -1) that product is
// negative.
INSTANTIATE_TEST_SUITE_P(
    Table, RotAxisHalfTurn,
    ::testing::Values(HalfTurnCase{"about_x", {1, 0, 0}}, HalfTurnCase{"about_y", {0, 1, 0}},
                      HalfTurnCase{"about_minus_z", {0, 0, -1}}, HalfTurnCase{"x_y_diagonal", {1, 1, 0}},
                      HalfTurnCase{"x_minus_y", {1, -1, 0}}, HalfTurnCase{"y_minus_z_with_no_x", {0, 1, -1}},
                      HalfTurnCase{"y_z_with_no_x", {0, 2, 1}}, HalfTurnCase{"minus_y_z_with_no_x", {0, -1, 3}},
                      HalfTurnCase{"small_x_large_y", {0.3, 0.9, -0.3}}, HalfTurnCase{"general", {-0.5, 0.6, 0.7}}),
    [](const ::testing::TestParamInfo<HalfTurnCase>& p) { return p.param.name; });

TEST(RotAxis, half_turn_rounded_just_short_of_minus_one_is_still_a_half_turn) {
  // Rx(pi) with its cosine rounded a hair above -1: symmetric, so the
  // antisymmetric part that carries the axis of other turns is zero.
  // The square root of the diagonal turns that 4e-16 into 1.5e-8.
  const double r[3][3] = {{1, 0, 0}, {0, -1 + 4e-16, 0}, {0, 0, -1}};
  double axis[3];
  EXPECT_EQ(rot_axis(r, axis), 3.141592653);
  // 2e-8 leaves just enough room for the 1.5e-8 that the square root brings into the y component.
  expect_vec_near(axis, Vec3{1, 0, 0}, 2e-8);
}

TEST(RotAxis, not_a_rotation_gives_angle_zero_about_x) {
  // One NaN on the diagonal is enough to make the trace NaN. The answer is then the same as for
  // the identity: no turn, with a usable unit axis.
  const double nan_m[3][3] = {{kNaN, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double axis[3];
  EXPECT_EQ(rot_axis(nan_m, axis), 0.0);
  expect_vec_near(axis, Vec3{1, 0, 0}, 0);
}

TEST(MakeRot, zero_axis_or_zero_angle_is_the_identity) {
  double r[3][3];
  // An axis of length zero cannot be scaled to a unit vector, so the angle of 0.7 is ignored and
  // no division by zero reaches the matrix.
  make_rot(0.7, Vec3{0, 0, 0}, r);
  expect_mat_near(r, kIdentity, 0, "zero axis");
  make_rot(0.0, Vec3{1, 2, 3}, r);
  expect_mat_near(r, kIdentity, 0, "zero angle");
}

TEST(MakeRot, about_a_base_axis_is_the_elementary_rotation) {
  double r[3][3], e[3][3];
  // Lengths 5, 2 and 0.1 show that the size of the axis does not change the turn, and -1.3 checks
  // that the angle's sign is kept.
  make_rot(0.8, Vec3{0, 0, 5}, r);
  mc(0.8, e);
  expect_mat_near(r, e, 1e-15, "z");
  make_rot(-1.3, Vec3{0, 2, 0}, r);
  mb(-1.3, e);
  expect_mat_near(r, e, 1e-15, "y");
  make_rot(2.9, Vec3{0.1, 0, 0}, r);
  ma(2.9, e);
  expect_mat_near(r, e, 1e-15, "x");
}

TEST(MakeRot, leaves_its_axis_fixed_and_is_orthonormal) {
  const double axis[3] = {1, -2, 0.5};
  double r[3][3];
  make_rot(1.1, axis, r);
  double moved[3];
  mv_mul(r, axis, moved);
  // Points on the axis do not move, whatever the angle; the axis is compared unscaled, as it was
  // passed in.
  expect_vec_near(moved, axis, 1e-15, "axis");
  double rt[3][3], rtr[3][3];
  m_trans(r, rt);
  m_mul(rt, r, rtr);
  // A transpose that undoes the matrix means unit columns at right angles, which calc_vel and
  // f_inv need when they use it as the inverse.
  expect_mat_near(rtr, kIdentity, 1e-15, "R^T R");
}

}  // namespace
