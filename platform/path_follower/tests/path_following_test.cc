// The path follower's decisions: the goal seeker's pose from the odometry's,
// and which way-point is handed when. Distances are chosen exact in binary
// (multiples of 1/8), so that "within the reach radius" is tested at its
// edge without rounding deciding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "PathFollowing.h"

using path_follower::PlanarPose;
using path_follower::Position;
using path_follower::RouteStatus;
using path_follower::Target;
using path_follower::Tolerances;
using path_follower::WayPoint;
using path_follower::WayPointSequencer;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct ConversionCase {
  const char* name;
  PlanarPose pose;
  bool converted;
  Position expected;
};

class PoseConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(PoseConversion, position_takes_x_y_and_the_heading_as_theta) {
  const ConversionCase& c = GetParam();
  const std::optional<Position> p = path_follower::positionOf(c.pose);
  ASSERT_EQ(p.has_value(), c.converted);
  if (!c.converted) return;
  EXPECT_EQ(p->x_m, c.expected.x_m);
  EXPECT_EQ(p->y_m, c.expected.y_m);
  EXPECT_EQ(p->theta_rad, c.expected.theta_rad);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoseConversion,
    ::testing::Values(ConversionCase{"park_start", {110.5, -90.5, 0.0}, true, {110.5, -90.5, 0.0}},
                      ConversionCase{
                          "under_the_ceiling_heading_south", {3.52, 7.35, -kPi / 2}, true, {3.52, 7.35, -kPi / 2}},
                      // The odometry's heading after a wrap stays where it was wrapped to.
                      ConversionCase{"heading_at_minus_pi", {-1.25, 0.0, -kPi}, true, {-1.25, 0.0, -kPi}},
                      ConversionCase{"x_not_a_number", {kNaN, 1.0, 0.0}, false, {}},
                      ConversionCase{"y_infinite", {1.0, -kInf, 0.0}, false, {}},
                      ConversionCase{"heading_not_a_number", {1.0, 2.0, kNaN}, false, {}}),
    [](const ::testing::TestParamInfo<ConversionCase>& case_info) { return std::string(case_info.param.name); });

void expectTarget(const std::optional<Target>& t, double x, double y, double heading, double turn_first,
                  double final_turn) {
  ASSERT_TRUE(t.has_value());
  const std::array<double, 6> v = t->values();
  EXPECT_EQ(v[0], 1.0) << "direction: forwards";
  EXPECT_EQ(v[1], x);
  EXPECT_EQ(v[2], y);
  EXPECT_EQ(v[3], heading);
  EXPECT_EQ(v[4], turn_first);
  EXPECT_EQ(v[5], final_turn);
}

// The route shaper's way-points for the corner points (0, 0), (2, 0), (2, 2)
// with goal heading 3: headings 0, 0, pi/2, and the closing point (2, 2, 3).
std::vector<WayPoint> lRoute() { return {{0, 0, 0}, {2, 0, 0}, {2, 2, kPi / 2}, {2, 2, 3.0}}; }

TEST(WayPointSequencer, hands_each_way_point_once_as_the_one_before_is_reached_and_finishes_on_the_goal_heading) {
  WayPointSequencer s(Tolerances{0.25, 0.125});
  ASSERT_EQ(s.start(lRoute()), RouteStatus::Ok);

  // At the start the first way-point is the robot's own place: passed over.
  expectTarget(s.update({0, 0, 0}), 2, 0, 0, 1.0, 0.0);
  EXPECT_EQ(s.handed(), 1u);
  // Driving towards it hands nothing new: the goal seeker keeps its target.
  EXPECT_FALSE(s.update({1.0, 0, 0}));
  EXPECT_FALSE(s.update({1.625, 0.125, 0}));
  // 0.25 away, the reach radius: the next corner, turning towards it first.
  expectTarget(s.update({1.75, 0, 0}), 2, 2, kPi / 2, 1.0, 0.0);
  EXPECT_FALSE(s.update({2, 1, kPi / 2}));
  // The corner reached: the closing point at the same place, within reach
  // already, so no turn towards it, but a final turn to the goal heading.
  expectTarget(s.update({2, 1.875, kPi / 2}), 2, 2, 3.0, 0.0, 1.0);
  EXPECT_TRUE(s.following());
  // In place but still turning: not done.
  EXPECT_FALSE(s.update({2, 1.875, 2.0}));
  EXPECT_FALSE(s.done());
  EXPECT_FALSE(s.update({2, 1.875, 2.875}));
  EXPECT_TRUE(s.done());
  EXPECT_FALSE(s.following());
  // Done: nothing more, wherever the base is.
  EXPECT_FALSE(s.update({0, 0, 0}));
}

struct ReachCase {
  const char* name;
  PlanarPose pose;  // the way-point (2, 0) is being driven to
  bool next_handed;
};

class WayPointReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(WayPointReach, a_way_point_counts_as_reached_within_the_reach_radius_inclusive) {
  const ReachCase& c = GetParam();
  WayPointSequencer s(Tolerances{0.625, 0.125});
  ASSERT_EQ(s.start({{0, 0, 0}, {2, 0, 0}, {2, 5, kPi / 2}, {2, 5, 1.0}}), RouteStatus::Ok);
  expectTarget(s.update({0, 0, 0}), 2, 0, 0, 1.0, 0.0);
  const std::optional<Target> t = s.update(c.pose);
  EXPECT_EQ(t.has_value(), c.next_handed);
  if (t) {
    EXPECT_EQ(t->y_m, 5.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WayPointReach,
    ::testing::Values(ReachCase{"short_by_exactly_the_radius", {1.375, 0, 0}, true},
                      ReachCase{"short_by_more_than_the_radius", {1.375 - 1.0 / 1024, 0, 0}, false},
                      // 0.375 and 0.5 off: 0.625 away (3, 4, 5 in eighths).
                      ReachCase{"off_to_the_side_at_the_radius", {1.625, 0.5, 0}, true},
                      ReachCase{"off_to_the_side_beyond_the_radius", {1.625, 0.5 + 1.0 / 1024, 0}, false},
                      ReachCase{"overshot_within_the_radius", {2.5, 0, 0}, true},
                      ReachCase{"exactly_on_it", {2, 0, 0}, true},
                      ReachCase{"heading_plays_no_part", {2, 0, -2.0}, true}),
    [](const ::testing::TestParamInfo<ReachCase>& case_info) { return std::string(case_info.param.name); });

struct FinishCase {
  const char* name;
  double goal_heading;
  PlanarPose pose;  // within reach of the last way-point (1, 1)
  bool done;
};

class RouteEnd : public ::testing::TestWithParam<FinishCase> {};

TEST_P(RouteEnd, the_last_way_point_is_reached_with_position_and_heading) {
  const FinishCase& c = GetParam();
  WayPointSequencer s(Tolerances{0.25, 0.125});
  ASSERT_EQ(s.start({{1, 1, c.goal_heading}}), RouteStatus::Ok);
  ASSERT_TRUE(s.update(c.pose).has_value()) << "the only way-point is handed first";
  EXPECT_FALSE(s.update(c.pose).has_value());
  EXPECT_EQ(s.done(), c.done);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteEnd,
    ::testing::Values(FinishCase{"on_heading", 1.0, {1, 1, 1.0}, true},
                      FinishCase{"heading_short_by_the_tolerance", 1.0, {1, 1, 0.875}, true},
                      FinishCase{"heading_off_by_more", 1.0, {1, 1, 0.75}, false},
                      // 3.125 - (-3.125) = 6.25, less one turn: 0.0332 rad.
                      FinishCase{"heading_across_the_wrap", 3.125, {1, 1, -3.125}, true},
                      FinishCase{"on_heading_but_not_in_place", 1.0, {1.25 + 1.0 / 1024, 1, 1.0}, false}),
    [](const ::testing::TestParamInfo<FinishCase>& case_info) { return std::string(case_info.param.name); });

TEST(WayPointSequencer, a_lone_far_way_point_is_turned_to_first_and_closes_with_its_heading) {
  WayPointSequencer s;
  ASSERT_EQ(s.start({{5, -3, -1.5}}), RouteStatus::Ok);
  expectTarget(s.update({0, 0, 0}), 5, -3, -1.5, 1.0, 1.0);
}

TEST(WayPointSequencer, way_points_within_reach_together_are_all_passed_over) {
  WayPointSequencer s(Tolerances{0.25, 0.125});
  ASSERT_EQ(s.start({{0, 0, 0}, {0.125, 0, 0}, {0.25, 0, 0}, {3, 0, 0}, {3, 0, 0.5}}), RouteStatus::Ok);
  expectTarget(s.update({0.125, 0, 0}), 3, 0, 0, 1.0, 0.0);
  EXPECT_EQ(s.handed(), 3u);
}

TEST(WayPointSequencer, a_new_route_replaces_the_one_being_followed) {
  WayPointSequencer s(Tolerances{0.25, 0.125});
  ASSERT_EQ(s.start(lRoute()), RouteStatus::Ok);
  expectTarget(s.update({0, 0, 0}), 2, 0, 0, 1.0, 0.0);
  ASSERT_EQ(s.start({{1, 0, 0}, {1, -4, -kPi / 2}, {1, -4, 0.0}}), RouteStatus::Ok);
  EXPECT_FALSE(s.handed().has_value());
  expectTarget(s.update({1, 0, 0}), 1, -4, -kPi / 2, 1.0, 0.0);
}

struct BadRouteCase {
  const char* name;
  std::vector<WayPoint> route;
  RouteStatus status;
};

class BadRoute : public ::testing::TestWithParam<BadRouteCase> {};

TEST_P(BadRoute, is_refused_and_leaves_the_follower_idle) {
  const BadRouteCase& c = GetParam();
  WayPointSequencer s;
  ASSERT_EQ(s.start(lRoute()), RouteStatus::Ok);
  EXPECT_EQ(s.start(c.route), c.status);
  EXPECT_FALSE(s.following());
  EXPECT_FALSE(s.update({0, 0, 0}).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRoute,
    ::testing::Values(BadRouteCase{"empty", {}, RouteStatus::Empty},
                      BadRouteCase{"x_not_a_number", {{0, 0, 0}, {kNaN, 1, 0}}, RouteStatus::NotFinite},
                      BadRouteCase{"heading_infinite", {{0, 0, 0}, {1, 1, kInf}}, RouteStatus::NotFinite}),
    [](const ::testing::TestParamInfo<BadRouteCase>& case_info) { return std::string(case_info.param.name); });

TEST(WayPointSequencer, a_pose_that_is_not_a_number_hands_nothing_and_passes_nothing) {
  WayPointSequencer s(Tolerances{0.25, 0.125});
  ASSERT_EQ(s.start(lRoute()), RouteStatus::Ok);
  EXPECT_FALSE(s.update({kNaN, 0, 0}).has_value());
  EXPECT_FALSE(s.handed().has_value());
  expectTarget(s.update({0, 0, 0}), 2, 0, 0, 1.0, 0.0);
}

}  // namespace
