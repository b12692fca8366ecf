// The RouteShaper component, stepped by hand: one path per cycle in, its
// way-points out, and the lines it logs.
#include "RouteShaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "morlet/testing/ComponentHarness.h"

namespace {

using Harness = morlet::testing::ComponentHarness<RouteShaper>;
constexpr double kPi = 3.141592653589793;

struct Point {
  double x, y, theta;
};

// A path as the route planner writes it: stamped, with members this
// component ignores set to values it must not pass on.
RTC::PathSeq path(const std::vector<Point>& points) {
  // The result has one element per given point; the length is set before the loop, as a sequence
  // can't be indexed beyond it.
  RTC::PathSeq p;
  p.tm.sec = 1234;
  p.tm.nsec = 5678;
  p.path_list.length(static_cast<CORBA::ULong>(points.size()));
  for (CORBA::ULong i = 0; i < p.path_list.length(); ++i) {
    RTC::Path& e = p.path_list[i];
    e.type = 7;
    e.coordinate = 9;
    e.x = points[i].x;
    e.y = points[i].y;
    e.theta = points[i].theta;
    e.v = 1.5;
    e.w = 2.5;
    e.r = 3.5;
    e.tm.sec = 99;
    e.tm.nsec = 98;
  }
  return p;
}

// The component log at information level, captured line by line without
// the time stamps, for as long as it lives.
struct LogCapture {
  // These settings are static, shared by the whole process, and their former values are not saved:
  // the destructor sets fixed ones. Keep only one capture alive at a time.
  LogCapture() {
    morlet::LogSettings::setSink(&log);
    morlet::LogSettings::setRepeatWindow(0.0);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
  }
  // The sink is moved away first, because log is destroyed as soon as this body ends and must not
  // be written to after that.
  ~LogCapture() {
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setRepeatWindow(1.0);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
  }
  // "LEVEL name: text" of every line since the last call.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    // The text is copied before log is emptied, so the next call returns only later lines. The
    // stamp with its trailing blank is 24 characters; a line no longer than that is kept whole.
    std::istringstream in(log.str());
    log.str("");
    std::string line;
    // "2024-05-01 12:00:00.123 " comes first.
    while (std::getline(in, line)) out.push_back(line.size() > 24 ? line.substr(24) : line);
    return out;
  }
  std::ostringstream log;
};

class RouteShaperComponent : public ::testing::Test {
 protected:
  // The component must be initialised and active before a step runs onExecute. The last call
  // discards whatever was logged during start-up, so that tests can compare the exact lines of
  // their own steps.
  void SetUp() override {
    ASSERT_TRUE(h.initialize());
    h.activate();
    path_in_ = &h.feed<RTC::PathSeq>("Path");
    min_path_ = &h.tap<RTC::PathSeq>("min_path");
    capture_.lines();
  }

  LogCapture capture_;  // outlives the component
  Harness h{pathplanning_spec};
  // Both point at objects that h handed out by reference in SetUp, so they are not deleted here.
  morlet::testing::Feeder<RTC::PathSeq>* path_in_ = nullptr;
  morlet::testing::Tap<RTC::PathSeq>* min_path_ = nullptr;
};

// Uses a harness of its own instead of the fixture, whose SetUp would already have initialised the
// component before the ports could be looked up.
TEST(RouteShaperPorts, are_registered_by_the_constructor_and_there_are_no_parameters) {
  Harness h(pathplanning_spec);
  RouteShaper& c = h.component();
  ASSERT_NE(c.findInPort("Path"), nullptr) << "registered before initialisation";
  ASSERT_NE(c.findOutPort("min_path"), nullptr);
  EXPECT_EQ(c.inPorts().size(), 1u);
  EXPECT_EQ(c.outPorts().size(), 1u);
  EXPECT_EQ(c.findInPort("Path")->dataType().repository_id, "IDL:RTC/PathSeq:1.0");
  EXPECT_EQ(c.findOutPort("min_path")->dataType().name, "PathSeq");
  ASSERT_TRUE(h.initialize());
  EXPECT_TRUE(c.config().boundKeys().empty());
}

TEST_F(RouteShaperComponent, writes_way_points_with_every_member_and_the_closing_point) {
  // The headings 0.1 and 0.2 must vanish, as only the last point's is used. The first way-point
  // gets 0, the second atan2(0, 1) = 0, and the third turns left by acos(0) to pi/2. The fourth
  // repeats (1, 1) with the goal's 3.
  path_in_->write(path({{0, 0, 0.1}, {1, 0, 0.2}, {1, 1, 3}}));
  h.step();
  const auto out = min_path_->take();
  ASSERT_EQ(out.size(), 1u);
  const RTC::PathSeq& p = out[0];
  ASSERT_EQ(p.path_list.length(), 4u);
  const double x[] = {0, 1, 1, 1};
  const double y[] = {0, 0, 1, 1};
  const double theta[] = {0, 0, kPi / 2, 3};
  for (CORBA::ULong i = 0; i < 4; ++i) {
    const RTC::Path& e = p.path_list[i];
    SCOPED_TRACE("way-point " + std::to_string(i));
    EXPECT_EQ(e.type, 2);
    EXPECT_EQ(e.coordinate, 0);
    EXPECT_EQ(e.x, x[i]);
    EXPECT_EQ(e.y, y[i]);
    // Positions are copied and compare exactly; the heading went through acos, so it gets a
    // tolerance.
    EXPECT_NEAR(e.theta, theta[i], 1e-12);
    EXPECT_EQ(e.v, 0.3);
    EXPECT_EQ(e.w, 0.0);
    EXPECT_EQ(e.r, 0.0);
    EXPECT_EQ(e.tm.sec, 0u);
    EXPECT_EQ(e.tm.nsec, 0u);
  }
  EXPECT_EQ(p.tm.sec, 0u);
  EXPECT_EQ(p.tm.nsec, 0u);
}

TEST_F(RouteShaperComponent, logs_each_point_then_prints_the_path_in_the_given_format) {
  path_in_->write(path({{0, 0, 0}, {1, 0, 0}, {1, 1, 3}}));
  h.step();
  ASSERT_EQ(min_path_->take().size(), 1u);
  // Three points give three detail lines (position, type, offset, heading, speed) and then four
  // path lines, the last being the closing point. The offsets equal the positions because this
  // route starts at the origin. The path lines have no logger name, since printpath uses its own
  // logger.
  const std::vector<std::string> expected = {
      "INFO RouteShaper0:  (0.000000 0.000000 - 2 \t0.000000 0.000000 0.000000 0.300000)",
      "INFO RouteShaper0:  (1.000000 0.000000 - 2 \t1.000000 0.000000 0.000000 0.300000)",
      "INFO RouteShaper0:  (1.000000 1.000000 - 2 \t1.000000 1.000000 1.570796 0.300000)",
      "INFO : PathSeq(x,y,theta) = 0.000000 0.000000 0.000000",
      "INFO : PathSeq(x,y,theta) = 1.000000 0.000000 0.000000",
      "INFO : PathSeq(x,y,theta) = 1.000000 1.000000 1.570796",
      "INFO : PathSeq(x,y,theta) = 1.000000 1.000000 3.000000",
  };
  EXPECT_EQ(capture_.lines(), expected);
}

TEST_F(RouteShaperComponent, logs_nothing_below_information_level) {
  // Overrides the information level that the capture set when the fixture was built; the capture's
  // destructor sets the level again afterwards, so later tests are unaffected.
  morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
  path_in_->write(path({{0, 0, 0}, {1, 0, 0}}));
  h.step();
  EXPECT_EQ(min_path_->take().size(), 1u);
  EXPECT_TRUE(capture_.lines().empty());
}

TEST_F(RouteShaperComponent, takes_one_path_per_cycle_oldest_first) {
  // Both paths are queued before the first step. The single point becomes two way-points at the
  // same place, one with heading 0 and one with the goal's 0.5.
  path_in_->write(path({{0, 0, 0.5}}));
  path_in_->write(path({{0, 0, 0}, {0, 2, 0}, {3, 2, -1}}));
  h.step();
  auto out = min_path_->take();
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].path_list.length(), 2u);
  EXPECT_EQ(out[0].path_list[0].theta, 0.0);
  EXPECT_EQ(out[0].path_list[1].theta, 0.5);

  // The segment (0, 2) sets the heading to pi/2. The next one, (3, 0), has a positive cross term,
  // so it is a clockwise quarter turn back to 0, and the closing point takes -1.
  h.step();
  out = min_path_->take();
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].path_list.length(), 4u);
  EXPECT_EQ(out[0].path_list[0].theta, 0.0);
  EXPECT_NEAR(out[0].path_list[1].theta, kPi / 2, 1e-12);
  EXPECT_NEAR(out[0].path_list[2].theta, 0.0, 1e-12);
  EXPECT_EQ(out[0].path_list[3].theta, -1.0);

  h.step(3);
  EXPECT_TRUE(min_path_->take().empty()) << "no path, nothing written";
}

TEST_F(RouteShaperComponent, a_longer_path_after_a_shorter_one_is_written_whole) {
  // The short path in the middle makes the reused buffers shrink and grow again: 5, 1 and 5 points
  // must give 6, 2 and 6 way-points, with no leftovers.
  path_in_->write(path({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}));
  path_in_->write(path({{5, 5, 1}}));
  path_in_->write(path({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 2}}));
  h.step(3);
  const auto out = min_path_->take();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].path_list.length(), 6u);
  EXPECT_EQ(out[1].path_list.length(), 2u);
  ASSERT_EQ(out[2].path_list.length(), 6u);
  // Three left quarter turns round the square add up from 0 to 3 pi/2. A wrapped heading would be
  // -pi/2, so this also pins that headings accumulate.
  EXPECT_NEAR(out[2].path_list[4].theta, 3 * kPi / 2, 1e-12);
  EXPECT_EQ(out[2].path_list[5].theta, 2.0);
}

TEST_F(RouteShaperComponent, an_empty_path_writes_nothing_and_is_logged) {
  // A path of length zero is still a path that was read, so unlike a cycle without input it logs a
  // warning.
  path_in_->write(path({}));
  h.step();
  EXPECT_TRUE(min_path_->take().empty());
  const auto lines = capture_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "WARN RouteShaper0: Path: a path without points has no last point to close the route with; nothing "
            "written");
  EXPECT_EQ(h.state(), RTC::LifeCycleState::Active);

  path_in_->write(path({{1, 2, 3}}));
  h.step();
  EXPECT_EQ(min_path_->take().size(), 1u) << "the next path is shaped as ever";
}

TEST_F(RouteShaperComponent, a_point_that_is_not_finite_writes_nothing_and_is_logged) {
  // The logged index counts from zero, so the second point is "point 1 of 3". The good point after
  // it does not rescue the path: it is refused as a whole.
  path_in_->write(path({{0, 0, 0}, {std::numeric_limits<double>::quiet_NaN(), 1, 0}, {2, 2, 0}}));
  h.step();
  EXPECT_TRUE(min_path_->take().empty());
  const auto lines = capture_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "ERROR RouteShaper0: Path: point 1 of 3 (x nan, y 1.000000, theta 0.000000) is not finite; "
            "nothing written");
  EXPECT_EQ(h.state(), RTC::LifeCycleState::Active);
}

TEST_F(RouteShaperComponent, a_point_beyond_double_from_the_first_writes_nothing_and_is_logged) {
  // Both coordinates are finite and pass the first check, but max - (-max) overflows to infinity,
  // so the path is refused for its offset instead.
  const double max = std::numeric_limits<double>::max();
  path_in_->write(path({{-max, 0, 0}, {max, 0, 0}}));
  h.step();
  EXPECT_TRUE(min_path_->take().empty());
  const auto lines = capture_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "ERROR RouteShaper0: Path: point 1 of 2 (x 1.79769e+308, y 0) is too far from the first point "
            "(x -1.79769e+308, y 0) for its offset to be a number; nothing written");
  EXPECT_EQ(h.state(), RTC::LifeCycleState::Active);
}

TEST_F(RouteShaperComponent, a_path_waiting_through_a_deactivation_is_shaped_after_reactivation) {
  // The path arrives while no cycle runs and stays in the port. Activation does not clear it, so
  // the first step afterwards reads it and writes 2 + 1 way-points.
  h.deactivate();
  path_in_->write(path({{0, 0, 0}, {1, 0, 0.25}}));
  h.step(2);
  EXPECT_TRUE(min_path_->take().empty()) << "inactive: no cycle runs";
  h.activate();
  h.step();
  const auto out = min_path_->take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].path_list.length(), 3u);
}

}  // namespace
