// The path follower through the middleware's harness: the odometry's pose
// reaches the goal seeker's pose port as a position record, way-points go
// out one at a time as the pose reaches them, and the configuration's
// defaults and refusals.
#include "PathFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

namespace {

using Harness = morlet::testing::ComponentHarness<PathFollower>;

Ulx::TimedPose2D pose(double x, double y, double heading, unsigned sec = 0, unsigned nsec = 0) {
  Ulx::TimedPose2D p;
  p.tm.sec = sec;
  p.tm.nsec = nsec;
  p.data.position.x = x;
  p.data.position.y = y;
  p.data.heading = heading;
  return p;
}

// Way-points as the route shaper writes them (type 2, speed 0.3).
RTC::PathSeq route(const std::vector<std::array<double, 3>>& points) {
  RTC::PathSeq seq;
  seq.tm.sec = seq.tm.nsec = 0;
  seq.path_list.length(static_cast<CORBA::ULong>(points.size()));
  for (CORBA::ULong i = 0; i < points.size(); ++i) {
    RTC::Path& p = seq.path_list[i];
    p.type = 2;
    p.coordinate = 0;
    p.x = points[i][0];
    p.y = points[i][1];
    p.theta = points[i][2];
    p.v = 0.3;
    p.w = p.r = 0.0;
    p.tm.sec = p.tm.nsec = 0;
  }
  return seq;
}

class PathFollowerRun : public ::testing::Test {
 protected:
  PathFollowerRun() {
    // These settings outlive the fixture, and the sink points at its log_, so the destructor puts
    // both back before log_ goes.
    morlet::LogSettings::setSink(&log_);
    morlet::LogSettings::setRepeatWindow(0.0);
  }
  ~PathFollowerRun() override {
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setRepeatWindow(1.0);
  }
  void start() {
    // The ports exist once onInitialize() has added them, so the feeders and taps are fetched
    // after it. The four pointers are null until a test calls start().
    ASSERT_TRUE(h_.initialize());
    routes_ = &h_.feed<RTC::PathSeq>("min_path");
    poses_ = &h_.feed<Ulx::TimedPose2D>("OdometryPosition");
    targets_ = &h_.tap<RTC::TimedDoubleSeq>("targetPos");
    positions_ = &h_.tap<Ulx::TimedPosition>("currentPos");
  }
  // One pose, one cycle: the targets written in it.
  std::vector<RTC::TimedDoubleSeq> drive(double x, double y, double heading) {
    poses_->write(pose(x, y, heading));
    h_.step();
    return targets_->take();
  }

  std::ostringstream log_;
  Harness h_{PathFollower::profile()};
  morlet::testing::Feeder<RTC::PathSeq>* routes_ = nullptr;
  morlet::testing::Feeder<Ulx::TimedPose2D>* poses_ = nullptr;
  morlet::testing::Tap<RTC::TimedDoubleSeq>* targets_ = nullptr;
  morlet::testing::Tap<Ulx::TimedPosition>* positions_ = nullptr;
};

// The order is that of Target::values(): direction, x, y, heading, turn first, final turn. Exact
// comparison holds because the numbers are copied from the route without arithmetic.
void expectTarget(const std::vector<RTC::TimedDoubleSeq>& written, const std::array<double, 6>& values) {
  ASSERT_EQ(written.size(), 1u);
  ASSERT_EQ(written[0].data.length(), 6u);
  for (CORBA::ULong i = 0; i < 6; ++i) EXPECT_EQ(written[0].data[i], values[i]) << "value " << i;
}

TEST(PathFollowerProfile, carries_each_default_and_refuses_a_reach_radius_inside_the_goal_seekers_stop_distance) {
  const std::vector<std::pair<std::string, std::string>> defaults = {{"reach_radius", "0.15"},
                                                                     {"heading_tolerance", "0.1"}};
  EXPECT_TRUE(morlet::testing::holdsProfile(PathFollower::profile(),
                                            morlet::testing::profileWithDefaults(pathfollower_spec, defaults)));

  struct Refusal {
    const char* key;
    const char* value;
    const char* words;
  };
  // 0.08 equals the stop distance and is refused because the limit is exclusive; 0.05 lies under
  // pi/50, about 0.063.
  for (const Refusal& r : {Refusal{"reach_radius", "0.08", "reach_radius = 0.08: must be above"},
                           Refusal{"reach_radius", "-1", "reach_radius = -1: must be above"},
                           Refusal{"heading_tolerance", "0.05", "heading_tolerance = 0.05: must be above"}}) {
    SCOPED_TRACE(std::string(r.key) + " " + r.value);
    std::ostringstream log;
    morlet::LogSettings::setSink(&log);
    Harness h(PathFollower::profile());
    ASSERT_TRUE(h.initialize());
    // The value has to be in force before activate(), since onActivated() is where it is judged.
    h.setConfig(r.key, r.value);
    h.step();
    h.activate();
    EXPECT_EQ(h.state(), RTC::LifeCycleState::Error);
    EXPECT_NE(h.component().validate().text().find(r.words), std::string::npos) << h.component().validate().text();
    EXPECT_NE(log.str().find(r.words), std::string::npos) << log.str();
    // log ends with this pass of the loop, so the sink may not go on pointing at it.
    morlet::LogSettings::setSinkToStderr();
  }
}

TEST_F(PathFollowerRun, passes_the_odometry_pose_on_as_the_goal_seekers_position_record_with_its_stamp) {
  start();
  h_.activate();
  poses_->write(pose(3.52, 7.35, -1.5, 1700000000, 250000000));
  h_.step();
  const std::vector<Ulx::TimedPosition> out = positions_->take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x, 3.52);
  EXPECT_EQ(out[0].y, 7.35);
  EXPECT_EQ(out[0].theta, -1.5);
  EXPECT_EQ(out[0].tm.sec, 1700000000u);
  EXPECT_EQ(out[0].tm.nsec, 250000000u);
  EXPECT_TRUE(targets_->take().empty()) << "no route, no target";

  // Several poses in one cycle: the goal seeker needs only the newest.
  poses_->write(pose(1, 1, 0));
  // Both poses wait at the port, and takePose() reads until it is empty, so the record written out
  // holds the second.
  poses_->write(pose(2, 2, 0.5));
  h_.step();
  const std::vector<Ulx::TimedPosition> newest = positions_->take();
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].x, 2.0);
  EXPECT_EQ(newest[0].theta, 0.5);

  // A pose that is not a number is not passed on, and is logged once.
  for (int i = 0; i < 3; ++i) poses_->write(pose(std::numeric_limits<double>::quiet_NaN(), 0, 0)), h_.step();
  EXPECT_TRUE(positions_->take().empty());
  // The first of the three sets pose_refused_, which keeps the other two silent; a finite pose
  // would clear it.
  std::size_t mentions = 0;
  for (std::size_t at = log_.str().find("is no pose"); at != std::string::npos;
       at = log_.str().find("is no pose", at + 1))
    ++mentions;
  EXPECT_EQ(mentions, 1u) << log_.str();
}

TEST_F(PathFollowerRun, hands_the_way_points_of_a_route_one_after_the_other_as_they_are_reached) {
  start();
  // With 0.25 the distances below are exact in binary, so 12 - 11.75 tests the edge of the radius
  // itself, which counts as reached.
  h_.setConfig("reach_radius", "0.25");
  h_.step();
  h_.activate();
  // Corner points (10, 5), (12, 5), (12, 7), goal heading -1.
  routes_->write(route({{10, 5, 0}, {12, 5, 0}, {12, 7, M_PI / 2}, {12, 7, -1.0}}));
  h_.step();
  EXPECT_TRUE(targets_->take().empty()) << "no target before a pose says where the base is";

  // The first way-point lies under the base and is passed over, so the second is the first to be
  // handed.
  expectTarget(drive(10, 5, 0), {1, 12, 5, 0, 1, 0});
  EXPECT_TRUE(drive(11, 5, 0).empty());
  EXPECT_TRUE(drive(11.5, 5, 0).empty());
  // Exactly 0.25 from (12, 5): the third way-point comes up, with no final turn because a fourth
  // follows.
  expectTarget(drive(11.75, 5, 0), {1, 12, 7, M_PI / 2, 1, 0});
  EXPECT_TRUE(drive(12, 6, M_PI / 2).empty());
  // 0.125 from (12, 7) reaches the third way-point and, at the same place, already the fourth:
  // hence no turn first, and a final turn because it is the last.
  expectTarget(drive(12, 6.875, M_PI / 2), {1, 12, 7, -1.0, 0, 1});
  // Heading 0.0 is 1 rad off the goal's -1.0, so the route goes on; the pose after it ends the
  // route. Neither hands out a target.
  EXPECT_TRUE(drive(12, 6.875, 0.0).empty());
  EXPECT_TRUE(drive(12, 6.875, -1.0).empty());

  // A new route is followed from where the base is.
  routes_->write(route({{12, 7, 0}, {8, 7, M_PI}, {8, 7, 0.0}}));
  expectTarget(drive(12, 7, -1.0), {1, 8, 7, M_PI, 1, 0});
}

TEST_F(PathFollowerRun, a_route_that_comes_while_the_base_stands_still_starts_from_the_last_pose) {
  start();
  h_.activate();
  EXPECT_TRUE(drive(5, 5, 0).empty());
  // These cycles bring no message; the pose the route will start from is the one kept in
  // last_pose_.
  h_.step(3);
  routes_->write(route({{5, 5, 0}, {5, 8, M_PI / 2}, {5, 8, 0.0}}));
  h_.step();
  expectTarget(targets_->take(), {1, 5, 8, M_PI / 2, 1, 0});
}

TEST_F(PathFollowerRun, forgets_its_route_when_activated_again) {
  start();
  h_.activate();
  routes_->write(route({{0, 0, 0}, {4, 0, 0}, {4, 0, 1.0}}));
  expectTarget(drive(0, 0, 0), {1, 4, 0, 0, 1, 0});
  h_.deactivate();
  h_.activate();
  // 0.05 from (4, 0) and inside the default radius of 0.15: had the route survived, its last
  // way-point would be handed here.
  EXPECT_TRUE(drive(3.95, 0, 0).empty());
  // Nothing was taken from this tap before, so it holds the poses from both activations.
  EXPECT_EQ(positions_->take().size(), 2u) << "the pose still goes on";
}

}  // namespace
