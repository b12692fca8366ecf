// The way-points of a route: headings turn by turn, the fixed members, the
// closing point, and the paths that cannot be shaped.
#include "RouteShaping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace routeshaper {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One route and what is expected of it. A row with n points needs n + 1 headings, and its name
// becomes the test's name, so it must be unique and made of letters, digits and underscores.
struct RouteCase {
  std::string name;
  std::vector<PathPoint> points;
  std::vector<double> headings;  // of all n + 1 way-points, the closing one last
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// message instead of its raw contents.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class RouteHeadings : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteHeadings, every_point_keeps_its_position_and_gets_its_heading_speed_and_closing_point) {
  const RouteCase& c = GetParam();
  ShapedRoute out;
  const ShapeResult result = shapeRoute(c.points, out);
  ASSERT_EQ(result.status, ShapeStatus::Ok);
  const std::size_t n = c.points.size();
  ASSERT_EQ(out.way_points.size(), n + 1);
  ASSERT_EQ(out.offsets.size(), n);
  // Checked before the loop, which reads headings up to index n; a short row would otherwise be
  // read past its end.
  ASSERT_EQ(c.headings.size(), n + 1) << "bad table row";
  for (std::size_t i = 0; i <= n; ++i) {
    const WayPoint& wp = out.way_points[i];
    // The closing way-point has no input point of its own and is compared with the last one: for n
    // = 3, index 3 is checked against points[2].
    const PathPoint& at = c.points[i < n ? i : n - 1];
    SCOPED_TRACE("way-point " + std::to_string(i));
    // Positions are compared exactly because they must come through unchanged, while headings are
    // computed and get a small tolerance.
    EXPECT_EQ(wp.x_m, at.x_m);
    EXPECT_EQ(wp.y_m, at.y_m);
    EXPECT_NEAR(wp.theta_rad, c.headings[i], 1e-12);
    EXPECT_EQ(wp.type, 2);
    EXPECT_EQ(wp.coordinate, 0);
    EXPECT_EQ(wp.v_mps, 0.3);
    EXPECT_EQ(wp.w, 0.0);
    EXPECT_EQ(wp.r, 0.0);
  }
  // The closing point is the goal's heading exactly, not a computed one.
  EXPECT_EQ(out.way_points[n].theta_rad, c.points.back().theta_rad);
  // Only finiteness is checked here, for whichever route is run; the offsets' values have their
  // own test below.
  for (const Offset& d : out.offsets) {
    EXPECT_TRUE(std::isfinite(d.dx_m) && std::isfinite(d.dy_m)) << d.dx_m << ", " << d.dy_m;
  }
}

// A computed heading is the direction of the segment that arrives at the point, and the first
// point has none, hence 0. Headings add up turn by turn and are not wrapped: the square loop
// travels east, north, west and south and ends at 3*pi/2, not -pi/2. The closing entry is the last
// point's own theta, 0.5 in that row, whatever the computed heading was.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteHeadings,
    ::testing::Values(
        RouteCase{"one_point_heads_0_then_the_goal_heading", {{2.5, -1.0, 0.7}}, {0.0, 0.7}},
        RouteCase{"straight_ahead", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0.25}}, {0.0, 0.0, 0.0, 0.25}},
        RouteCase{"left_turn", {{0, 0, 0}, {1, 0, 0}, {1, 1, 3}}, {0.0, 0.0, kPi / 2, 3.0}},
        RouteCase{"right_turn", {{0, 0, 0}, {1, 0, 0}, {1, -1, -1}}, {0.0, 0.0, -kPi / 2, -1.0}},
        RouteCase{"reversal_turns_left_by_pi", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {0.0, 0.0, kPi, 0.0}},
        RouteCase{"square_loop_accumulates_past_pi",
                  {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0.5}},
                  {0.0, 0.0, kPi / 2, kPi, 3 * kPi / 2, 0.5}},
        RouteCase{"first_heading_is_0_even_when_the_first_segment_points_along_y",
                  {{0, 0, 0}, {0, 2, 0}, {3, 2, 1}},
                  {0.0, kPi / 2, 0.0, 1.0}},
        RouteCase{"clockwise_loop_goes_below_minus_pi",
                  {{0, 0, 0}, {1, 0, 0}, {1, -1, 0}, {0, -1, 0}, {0, 0, 0}},
                  {0.0, 0.0, -kPi / 2, -kPi, -3 * kPi / 2, 0.0}},
        RouteCase{"offsets_from_a_first_point_away_from_the_origin",
                  {{10, 20, 0}, {10, 21, 0}, {9, 21, 2}},
                  {0.0, kPi / 2, kPi, 2.0}},
        RouteCase{"first_point_given_twice_keeps_heading_0", {{1, 1, 0}, {1, 1, 0}, {2, 1, 0}}, {0.0, 0.0, 0.0, 0.0}},
        RouteCase{"repeated_point_keeps_the_previous_heading",
                  {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0.1}},
                  {0.0, 0.0, kPi / 2, kPi / 2, kPi, 0.1}}),
    [](const ::testing::TestParamInfo<RouteCase>& row) { return row.param.name; });

// The route's points are headed straight on: the turn's cosine rounds to
// just above 1, which has no arc cosine.
TEST(RouteShaping, a_straight_continuation_whose_cosine_rounds_past_1_keeps_its_heading) {
  // Four points on one line of slope 5, so each segment is (1, 5) and each computed heading after
  // the first must be h.
  const std::vector<PathPoint> points = {{0, 0, 0}, {1, 5, 0}, {2, 10, 0}, {3, 15, 0}};
  const double h = std::atan2(5.0, 1.0);
  const double c = std::cos(h), s = std::sin(h);
  // Cosine of the angle between the segment (1, 5) and the unit vector of heading h: dot product
  // over the product of the lengths. It is worked out here only to prove that these numbers do
  // round past 1 on the machine running the test.
  const double raw = (1 * c + 5 * s) / (std::sqrt(1.0 + 25.0) * std::sqrt(c * c + s * s));
  ASSERT_GT(raw, 1.0) << "the fixture must round past 1 to show the fault";

  ShapedRoute out;
  ASSERT_EQ(shapeRoute(points, out).status, ShapeStatus::Ok);
  ASSERT_EQ(out.way_points.size(), 5u);
  // Compared exactly: going straight on must add a turn of zero, not merely a small one.
  EXPECT_EQ(out.way_points[2].theta_rad, h);
  EXPECT_EQ(out.way_points[3].theta_rad, h) << "NaN would spread to every later way-point";
}

TEST(RouteShaping, a_reversal_whose_cosine_rounds_below_minus_1_turns_by_pi) {
  // Out along (1, 5), back along (-1, -5), then north. The fourth point is there so that another
  // heading has to be built on the reversal's result.
  const std::vector<PathPoint> points = {{0, 0, 0}, {1, 5, 0}, {0, 0, 0}, {0, 1, 0}};
  ShapedRoute out;
  ASSERT_EQ(shapeRoute(points, out).status, ShapeStatus::Ok);
  const double h1 = std::atan2(5.0, 1.0);
  const double h2 = out.way_points[2].theta_rad;
  ASSERT_TRUE(std::isfinite(h2));
  // The absolute value accepts h1 + pi as well as h1 - pi, so the side to which the reversal turns
  // is left open here.
  EXPECT_NEAR(std::fabs(h2 - h1), kPi, 1e-12);
  // Index 3 is the last computed heading; index 4 is the closing point, which takes the goal's
  // heading and would not show a NaN carried forward.
  EXPECT_TRUE(std::isfinite(out.way_points[3].theta_rad));
}

// One call of nextHeading: the heading so far, the segment (ux, uy), which need not have length 1,
// and the heading expected after the turn.
struct TurnCase {
  const char* name;
  double previous;
  double ux, uy;
  double expected;
};

TEST(RouteShaping, next_heading_turns_by_the_angle_between_heading_and_segment) {
  // The result is the previous heading plus a signed turn, left positive. From pi (west) a segment
  // (0, -1) points south, a quarter to the left, so the result is 3*pi/2 rather than the
  // equivalent -pi/2. A zero segment has no direction and must return the previous heading
  // untouched, even one outside -pi to pi such as -7.
  const TurnCase cases[] = {
      {"left quarter", 0.0, 0.0, 2.0, kPi / 2},
      {"right quarter", 0.0, 0.0, -2.0, -kPi / 2},
      {"straight on", kPi / 2, 0.0, 3.0, kPi / 2},
      {"eighth left", 0.0, 1.0, 1.0, kPi / 4},
      {"reversal counts as left", 0.0, -1.0, 0.0, kPi},
      {"accumulates past pi", kPi, 0.0, -1.0, 3 * kPi / 2},
      {"unwrapped heading is used as it is", 2 * kPi, 0.0, 1.0, 2 * kPi + kPi / 2},
      {"zero segment keeps the heading", 1.25, 0.0, 0.0, 1.25},
      {"zero segment keeps an unwrapped heading", -7.0, 0.0, 0.0, -7.0},
  };
  for (const TurnCase& c : cases) {
    EXPECT_NEAR(nextHeading(c.previous, c.ux, c.uy), c.expected, 1e-12) << c.name;
  }
}

TEST(RouteShaping, offsets_are_taken_from_the_first_point) {
  // The third point tells the two possible readings apart: from the first point it lies at (4 - 2,
  // 6 - 3) = (2, 3), whereas from the second it would be (0, 3).
  const std::vector<PathPoint> points = {{2, 3, 0}, {4, 3, 0}, {4, 6, 0}};
  ShapedRoute out;
  ASSERT_EQ(shapeRoute(points, out).status, ShapeStatus::Ok);
  ASSERT_EQ(out.offsets.size(), 3u);
  EXPECT_EQ(out.offsets[0].dx_m, 0.0);
  EXPECT_EQ(out.offsets[0].dy_m, 0.0);
  EXPECT_EQ(out.offsets[1].dx_m, 2.0);
  EXPECT_EQ(out.offsets[1].dy_m, 0.0);
  EXPECT_EQ(out.offsets[2].dx_m, 2.0);
  EXPECT_EQ(out.offsets[2].dy_m, 3.0);
}

// Finite points anywhere in the range of double give finite, right headings:
// no square of a coordinate, no difference of two coordinates may overflow
// or vanish on the way. Headings worked out by hand from the directions of
// travel (DBL_MAX stands for the largest double).
const double kMax = std::numeric_limits<double>::max();

// Runs the same checks as the table above under a second prefix, which must differ from the first.
// Squares leave the range quickly: 1e160 squared is 1e320, beyond double, and 1e-200 squared is
// 1e-400, which becomes 0. The reversals start at the origin so that each offset from the first
// point still fits, although the last segment does not.
INSTANTIATE_TEST_SUITE_P(
    ExtremeButFinite, RouteHeadings,
    ::testing::Values(
        // The last segment, from 1e308 to -1e308, is longer than any double:
        // a reversal all the same.
        RouteCase{
            "reversal_longer_than_any_double", {{0, 0, 0}, {1e308, 0, 0}, {-1e308, 0, 0.5}}, {0.0, 0.0, kPi, 0.5}},
        RouteCase{
            "reversal_between_the_ends_of_the_range", {{0, 0, 0}, {kMax, 0, 0}, {-kMax, 0, 0.5}}, {0.0, 0.0, kPi, 0.5}},
        // An east leg whose length squared overflows is still east.
        RouteCase{"long_east_leg", {{0, 0, 0}, {1, 0, 0}, {1e160, 0, 1}}, {0.0, 0.0, 0.0, 1.0}},
        RouteCase{"long_north_east_leg_after_an_east_one",
                  {{0, 0, 0}, {1, 0, 0}, {1e160, 1e160, 1}},
                  {0.0, 0.0, kPi / 4, 1.0}},
        RouteCase{"straight_on_to_the_end_of_the_range",
                  {{0, 0, 0}, {1, 1, 0}, {kMax, kMax, 1}},
                  {0.0, kPi / 4, kPi / 4, 1.0}},
        // A leg whose length squared underflows to zero still has a direction.
        RouteCase{"tiny_left_turn", {{0, 0, 0}, {1e-200, 0, 0}, {1e-200, 1e-200, 1}}, {0.0, 0.0, kPi / 2, 1.0}},
        RouteCase{"tiny_right_turn_far_from_the_origin",
                  {{1e-300, 0, 0}, {2e-300, 0, 0}, {2e-300, -1e-300, 1}},
                  {0.0, 0.0, -kPi / 2, 1.0}}),
    [](const ::testing::TestParamInfo<RouteCase>& row) { return row.param.name; });

TEST(RouteShaping, a_point_whose_offset_from_the_first_is_beyond_double_is_refused) {
  struct Far {
    const char* name;
    std::vector<PathPoint> points;
    std::size_t index;
  };
  // In the second row the middle point is still fine, its offset being -1e308; the last one is at
  // -2e308, past the limit of about 1.8e308, so index 2 is reported.
  const Far cases[] = {
      {"east of a first point at the west end", {{-kMax, 0, 0}, {kMax, 0, 0}}, 1},
      {"south of a first point at the north end", {{0, 1e308, 0}, {0, 0, 0}, {0, -1e308, 0}}, 2},
  };
  for (const Far& c : cases) {
    ShapedRoute out;
    // Fills out with a good route first, so that the emptiness checks prove the refusal cleared it
    // rather than that it was never filled.
    ASSERT_EQ(shapeRoute({{0, 0, 0}, {1, 0, 0}}, out).status, ShapeStatus::Ok);
    const ShapeResult r = shapeRoute(c.points, out);
    EXPECT_EQ(r.status, ShapeStatus::OutOfRange) << c.name;
    EXPECT_EQ(r.bad_index, c.index) << c.name;
    EXPECT_TRUE(out.way_points.empty()) << c.name;
    EXPECT_TRUE(out.offsets.empty()) << c.name;
  }
}

TEST(RouteShaping, an_empty_path_is_refused_and_leaves_no_way_points) {
  ShapedRoute out;
  ASSERT_EQ(shapeRoute({{0, 0, 0}, {1, 0, 0}}, out).status, ShapeStatus::Ok);
  // The same object is reused, so way-points and offsets of the previous route must not survive
  // the refusal.
  EXPECT_EQ(shapeRoute({}, out).status, ShapeStatus::Empty);
  EXPECT_TRUE(out.way_points.empty());
  EXPECT_TRUE(out.offsets.empty());
}

TEST(RouteShaping, a_position_or_goal_heading_that_is_not_finite_is_refused_with_its_index) {
  struct Bad {
    const char* name;
    std::vector<PathPoint> points;
    std::size_t index;
  };
  // A bad heading counts only at the last point and is reported under that point's index: 1 for
  // the two-point path, 0 when the only point is also the goal.
  const Bad cases[] = {
      {"NaN x of the first point", {{kNan, 0, 0}, {1, 0, 0}}, 0},
      {"infinite y inside", {{0, 0, 0}, {1, 0, 0}, {1, -kInf, 0}, {2, 2, 0}}, 2},
      {"NaN goal heading", {{0, 0, 0}, {1, 0, kNan}}, 1},
      {"infinite goal heading of a one-point path", {{0, 0, kInf}}, 0},
  };
  for (const Bad& c : cases) {
    ShapedRoute out;
    ASSERT_EQ(shapeRoute({{0, 0, 0}, {1, 0, 0}}, out).status, ShapeStatus::Ok);
    const ShapeResult r = shapeRoute(c.points, out);
    EXPECT_EQ(r.status, ShapeStatus::NotFinite) << c.name;
    EXPECT_EQ(r.bad_index, c.index) << c.name;
    EXPECT_TRUE(out.way_points.empty()) << c.name;
  }
}

TEST(RouteShaping, headings_of_points_before_the_last_are_ignored_even_when_not_finite) {
  ShapedRoute out;
  // The counterpart of the refusals above: NaN and infinity sit in the first two headings, and the
  // route is still shaped from positions alone, with pi/2 for the step from (1, 0) to (1, 1).
  ASSERT_EQ(shapeRoute({{0, 0, kNan}, {1, 0, kInf}, {1, 1, 0.5}}, out).status, ShapeStatus::Ok);
  EXPECT_NEAR(out.way_points[2].theta_rad, kPi / 2, 1e-12);
  EXPECT_EQ(out.way_points[3].theta_rad, 0.5);
}

}  // namespace
}  // namespace routeshaper
