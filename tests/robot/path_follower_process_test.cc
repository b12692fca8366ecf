// The path follower's program in real processes: fed by the port tool and
// the control library's writers as the route shaper and the odometry would
// feed it, and driving the goal seeker's module in a manager of its own
// along a route, over a base that this test simulates from the goal
// seeker's velocity commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane.hh"
#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "record_collector.h"
#include "run_program.h"
#include "system_fixture.h"
#include "test_files.h"

using morlet::control::PortReader;
using morlet::control::PortWriter;
using test_support::eventually;
using test_support::readFile;

namespace {

const std::string kBin = TEST_BIN_DIR;

template <class T>
using Collector = test_support::RecordCollector<T>;

template <class T>
std::vector<unsigned char> encode(const T& record) {
  cdrMemoryStream stream(0, true);
  record >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

Ulx::TimedPose2D pose(double x, double y, double heading) {
  Ulx::TimedPose2D p;
  p.tm.sec = 1;
  p.tm.nsec = 0;
  p.data.position.x = x;
  p.data.position.y = y;
  p.data.heading = heading;
  return p;
}

class PathFollowerProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    morlet::control::SpawnOptions options;
    options.argv = {kBin + "/PathFollowerComp", "-o", "manager.name=follower", "-o",
                    "corba.naming_service=" + system_.naming()};
    options.log_file = system_.dir() + "/follower.log";
    follower_ = std::make_unique<morlet::control::Process>(options);
    ASSERT_TRUE(system_.control().waitFor({"PathFollower0"}, 20.0)) << readFile(options.log_file);
  }
  void TearDown() override {
    if (follower_) {
      EXPECT_EQ(morlet::control::describeStatus(follower_->stop(15.0)), "exited 0") << followerLog();
    }
  }
  std::string followerLog() const { return readFile(system_.dir() + "/follower.log"); }
  test_support::ProgramResult port(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBin + "/morletport", "-n", system_.naming()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProgram(argv, 30.0, true);
  }

  test_system::System system_;
  std::unique_ptr<morlet::control::Process> follower_;
};

TEST_F(PathFollowerProcesses, hands_way_points_written_with_the_port_tool_one_by_one_as_written_poses_reach_them) {
  morlet::control::Control& control = system_.control();
  Collector<RTC::TimedDoubleSeq> targets;
  Collector<Ulx::TimedPosition> positions;
  PortReader target_reader(control, "PathFollower0.targetPos", targets.handler());
  PortReader position_reader(control, "PathFollower0.currentPos", positions.handler());
  ASSERT_EQ(control.activate("PathFollower0"), "ACTIVE") << followerLog();

  const auto type = port({"type", "PathFollower0.currentPos"});
  EXPECT_EQ(type.out.rfind("out TimedPosition IDL:Ulx/TimedPosition:1.0\n", 0), 0u) << type.out;

  // The route shaper's way-points of the corner points (0, 0), (3, 0), (3, 2)
  // with the goal heading 1.
  const auto wrote =
      port({"write", "PathFollower0.min_path",
            "{path_list: [{type: 2, x: 0, y: 0, theta: 0, v: 0.3}, {type: 2, x: 3, y: 0, theta: 0, v: 0.3},"
            " {type: 2, x: 3, y: 2, theta: 1.5707963267948966, v: 0.3}, {type: 2, x: 3, y: 2, theta: 1, v: 0.3}]}"});
  ASSERT_EQ(wrote.exit_code, 0) << wrote.out;
  ASSERT_TRUE(eventually(
      "the follower taking the route",
      [&] { return followerLog().find("a route of 4 way-points") != std::string::npos; }, 20.0))
      << followerLog();

  PortWriter odometry(control, "PathFollower0.OdometryPosition");
  const bool little = omni::myByteOrder != 0;
  struct Step {
    double x, y, heading;
    std::size_t targets;  // written so far
  };
  // Each pose waits for what it should bring: its position passed on, and
  // the targets handed by then.
  const Step steps[] = {{0, 0, 0, 1},      {2, 0, 0, 1},      {2.9, 0, 0, 2},
                        {3, 1.5, 1.57, 2}, {3, 1.9, 1.57, 3}, {3, 1.9, 1.0, 3}};
  std::size_t written = 0;
  for (const Step& s : steps) {
    odometry.write(encode(pose(s.x, s.y, s.heading)), little);
    ++written;
    ASSERT_TRUE(eventually(
        "pose " + std::to_string(written) + " passed on and " + std::to_string(s.targets) + " targets",
        [&] { return positions.size() >= written && targets.size() >= s.targets; }, 20.0))
        << followerLog();
    const Ulx::TimedPosition p = positions.records()[written - 1];
    EXPECT_EQ(p.x, s.x);
    EXPECT_EQ(p.y, s.y);
    EXPECT_EQ(p.theta, s.heading);
  }
  ASSERT_TRUE(eventually("the route done", [&] { return followerLog().find("route done") != std::string::npos; }))
      << followerLog();
  const std::vector<RTC::TimedDoubleSeq> handed = targets.records();
  ASSERT_EQ(handed.size(), 3u);
  const double expected[3][6] = {{1, 3, 0, 0, 1, 0}, {1, 3, 2, 1.5707963267948966, 1, 0}, {1, 3, 2, 1, 0, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(handed[i].data.length(), 6u);
    for (CORBA::ULong k = 0; k < 6; ++k)
      EXPECT_EQ(handed[i].data[k], expected[i][k]) << "target " << i << " value " << k;
  }
}

// A differential-drive base that moves as the goal seeker commands: each
// command holds for the goal seeker's cycle of 0.1 s.
struct SimulatedBase {
  std::mutex mutex;
  double x = 0, y = 0, heading = 0;
  double closest_to_corner = 1e9;  // of the path so far, from (1, 0)
  void apply(double vx, double w) {
    std::lock_guard<std::mutex> lock(mutex);
    constexpr double dt = 0.1;
    heading += w * dt * 0.5;
    x += vx * dt * std::cos(heading);
    y += vx * dt * std::sin(heading);
    heading += w * dt * 0.5;
    closest_to_corner = std::min(closest_to_corner, std::hypot(x - 1.0, y));
  }
  Ulx::TimedPose2D now() {
    std::lock_guard<std::mutex> lock(mutex);
    return pose(x, y, heading);
  }
};

TEST_F(PathFollowerProcesses, drives_the_goal_seeker_along_a_route_to_the_goal_pose) {
  morlet::control::Control& control = system_.control();
  system_.startManager("seeker", {"manager.modules.load=GoalSeeker", "manager.components.create=GoalSeeker"},
                       {"GoalSeeker0"});
  control.connect("PathFollower0.targetPos", "GoalSeeker0.targetPos", "target", nullptr);
  control.connect("PathFollower0.currentPos", "GoalSeeker0.currentPos", "pose", nullptr);

  SimulatedBase base;
  PortWriter odometry(control, "PathFollower0.OdometryPosition");
  const bool little = omni::myByteOrder != 0;
  std::mutex write_mutex;
  // Each command moves the base and the odometry reports where it is.
  PortReader velocity(control, "GoalSeeker0.velocity", [&](const unsigned char* data, std::size_t size, bool le) {
    Ulx::TimedVelocity v;
    morlet::CdrInput in(data, size, le);
    v <<= in;
    base.apply(v.vx, v.w);
    std::lock_guard<std::mutex> lock(write_mutex);
    odometry.write(encode(base.now()), little);
  });
  Collector<RTC::TimedState> status;
  PortReader status_reader(control, "GoalSeeker0.status", status.handler());

  ASSERT_EQ(control.activate("GoalSeeker0"), "ACTIVE");
  ASSERT_EQ(control.activate("PathFollower0"), "ACTIVE");
  {
    std::lock_guard<std::mutex> lock(write_mutex);
    odometry.write(encode(base.now()), little);
  }
  // Corners (0, 0), (1, 0), (1, 1); the goal heading pi.
  const auto wrote = port({"write", "PathFollower0.min_path",
                           "{path_list: [{x: 0, y: 0, theta: 0}, {x: 1, y: 0, theta: 0},"
                           " {x: 1, y: 1, theta: 1.5707963267948966}, {x: 1, y: 1, theta: 3.141592653589793}]}"});
  ASSERT_EQ(wrote.exit_code, 0) << wrote.out;

  ASSERT_TRUE(eventually(
      "the follower's route done", [&] { return followerLog().find("route done") != std::string::npos; }, 90.0))
      << followerLog() << system_.log("seeker");
  ASSERT_TRUE(eventually(
      "the goal seeker done (state 3)",
      [&] {
        const auto r = status.records();
        return !r.empty() && r.back().data == 3;
      },
      10.0));
  const Ulx::TimedPose2D end = base.now();
  EXPECT_NEAR(end.data.position.x, 1.0, 0.15);
  EXPECT_NEAR(end.data.position.y, 1.0, 0.15);
  EXPECT_NEAR(std::fabs(std::remainder(end.data.heading - M_PI, 2 * M_PI)), 0.0, 0.1);
  // The base went round the corner, not straight across: its path passed
  // within the reach radius of (1, 0); a straight drive from (0, 0) to
  // (1, 1) stays 0.7 m from it.
  std::lock_guard<std::mutex> lock(base.mutex);
  EXPECT_LT(base.closest_to_corner, 0.15 + 0.05);
}

}  // namespace
