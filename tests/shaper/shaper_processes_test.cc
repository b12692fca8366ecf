// The route shaper as its own program and the goal seeker as a module in a
// manager, each driven from outside its process: records go in through the
// port tool and the control library's writers and come back across the
// process boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane.hh"
#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "run_program.h"
#include "system_fixture.h"
#include "record_collector.h"
#include "test_files.h"

using morlet::control::PortReader;
using test_support::eventually;

namespace {

const std::string kBin = TEST_BIN_DIR;

using test_support::readFile;

template <class T>
using Collector = test_support::RecordCollector<T>;

class ShaperProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { system_ = new test_system::System; }
  static void TearDownTestSuite() {
    delete system_;
    system_ = nullptr;
  }
  static morlet::control::Control& control() { return system_->control(); }

  // The port tool against this test's naming service.
  static test_support::ProgramResult port(const std::vector<std::string>& args, double timeout_s = 30.0) {
    std::vector<std::string> argv = {kBin + "/morletport", "-n", system_->naming()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProgram(argv, timeout_s, true);
  }

  static test_system::System* system_;
};
test_system::System* ShaperProcesses::system_ = nullptr;

TEST_F(ShaperProcesses, route_shaper_program_turns_a_path_from_the_port_tool_into_way_points) {
  morlet::control::SpawnOptions options;
  options.argv = {kBin + "/RouteShaperComp", "-o", "manager.name=shaper", "-o",
                  "corba.naming_service=" + system_->naming()};
  options.log_file = system_->dir() + "/shaper.log";
  morlet::control::Process shaper(options);
  ASSERT_TRUE(control().waitFor({"RouteShaper0"}, 20.0)) << readFile(options.log_file);
  EXPECT_EQ(control().activate("RouteShaper0"), "ACTIVE");

  const auto type = port({"type", "RouteShaper0.min_path"});
  EXPECT_EQ(type.exit_code, 0) << type.out;
  EXPECT_EQ(type.out.rfind("out PathSeq IDL:RTC/PathSeq:1.0\n", 0), 0u) << type.out;

  // The reader is connected before the path is written.
  morlet::control::SpawnOptions read_options;
  read_options.argv = {
      kBin + "/morletport", "-n", system_->naming(), "read", "RouteShaper0.min_path", "-c", "1", "-t", "30"};
  read_options.log_file = system_->dir() + "/min_path.txt";
  morlet::control::Process reader(read_options);
  ASSERT_TRUE(eventually("the reader's connection on RouteShaper0.min_path", [&] {
    return control().port({"RouteShaper0", "min_path"}).connections.length() == 1;
  })) << readFile(read_options.log_file);

  // An empty path, then one in the route planner's form: corner points in
  // metres, the goal pose last, the goal's stamp on the record.
  const auto wrote =
      port({"write", "RouteShaper0.Path", "{path_list: []}",
            "{path_list: [{x: 0, y: 0}, {x: 1, y: 0}, {x: 1, y: 1, theta: 3}], tm: {sec: 17, nsec: 4}}"});
  EXPECT_EQ(wrote.exit_code, 0) << wrote.out;
  EXPECT_NE(wrote.out.find("wrote 2 records to RouteShaper0.Path"), std::string::npos) << wrote.out;

  // The first record to come is the second path's: the empty one wrote
  // nothing.
  const auto status = reader.wait(40.0);
  ASSERT_TRUE(status.has_value());
  const std::string printed = readFile(read_options.log_file);
  const std::string wp = "type: 2, coordinate: 0, ";
  const std::string rest = ", v: 0.3, w: 0, r: 0, tm: {sec: 0, nsec: 0}}";
  EXPECT_EQ(printed, "{path_list: [{" + wp + "x: 0, y: 0, theta: 0" + rest + ", {" + wp + "x: 1, y: 0, theta: 0" +
                         rest + ", {" + wp + "x: 1, y: 1, theta: 1.5707963267948966" + rest + ", {" + wp +
                         "x: 1, y: 1, theta: 3" + rest + "], tm: {sec: 0, nsec: 0}}\n");
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0");
  EXPECT_NE(readFile(options.log_file).find("Path: a path without points"), std::string::npos)
      << readFile(options.log_file);

  EXPECT_EQ(morlet::control::describeStatus(shaper.stop(15.0)), "exited 0") << readFile(options.log_file);
}

TEST_F(ShaperProcesses, route_shaper_program_ends_with_status_1_when_its_manager_cannot_start) {
  const auto run = test_support::runProgram({kBin + "/RouteShaperComp", "-o", "corba.call_timeout_ms=soon", "-o",
                                             "corba.naming_service=" + system_->naming()},
                                            30.0, true);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("RouteShaperComp: the manager could not be activated"), std::string::npos) << run.out;
}

TEST_F(ShaperProcesses, goal_seeker_module_turns_a_target_and_pose_into_velocity_commands) {
  system_->startManager("seeker", {"manager.modules.load=GoalSeeker", "manager.components.create=GoalSeeker"},
                        {"GoalSeeker0"});
  Collector<Ulx::TimedVelocity> velocity;
  Collector<RTC::TimedState> status;
  PortReader velocity_reader(control(), "GoalSeeker0.velocity", velocity.handler());
  PortReader status_reader(control(), "GoalSeeker0.status", status.handler());
  EXPECT_EQ(control().activate("GoalSeeker0"), "ACTIVE");

  // No target yet: state 0 every cycle and no command.
  ASSERT_TRUE(eventually("three status records", [&] { return status.size() >= 3; }));
  EXPECT_EQ(velocity.size(), 0u);
  for (const auto& s : status.records()) EXPECT_EQ(s.data, 0);

  // The pose first: the port tool returns once the component has read it.
  const auto pose = port({"write", "GoalSeeker0.currentPos", "{x: 1, y: 1, theta: 1.5707963267948966}"});
  EXPECT_EQ(pose.exit_code, 0) << pose.out;
  EXPECT_EQ(pose.out.find("not read"), std::string::npos) << pose.out;
  // 1 m straight ahead of the base, driving at once.
  const auto target = port({"write", "GoalSeeker0.targetPos", "{data: [1, 1, 2, 0, 0, 0]}"});
  EXPECT_EQ(target.exit_code, 0) << target.out;

  ASSERT_TRUE(eventually(
      "13 velocity records", [&] { return velocity.size() >= 13; }, 20.0))
      << system_->log("seeker");
  const auto commands = velocity.records();
  // The pose does not move: the soft start ramps up to the linear limit.
  for (int n = 1; n <= 13; ++n) {
    const Ulx::TimedVelocity& v = commands[static_cast<std::size_t>(n - 1)];
    EXPECT_NEAR(v.vx, n < 12 ? 0.5 * n / 12 : 0.5, 1e-12) << "drive cycle " << n;
    EXPECT_EQ(v.vy, 0.0);
    EXPECT_NEAR(v.w, 0.0, 1e-12);
  }
  EXPECT_EQ(status.records().back().data, 1);

  // A pose at the goal: the next command is zero and the state 3.
  const auto arrived = port({"write", "GoalSeeker0.currentPos", "{x: 1, y: 1.95, theta: 1.5707963267948966}"});
  EXPECT_EQ(arrived.exit_code, 0) << arrived.out;
  ASSERT_TRUE(eventually("the goal seeker's state 3", [&] { return status.records().back().data == 3; }))
      << system_->log("seeker");
  const Ulx::TimedVelocity last = velocity.records().back();
  EXPECT_EQ(last.vx, 0.0);
  EXPECT_EQ(last.w, 0.0);
  EXPECT_EQ(control().deactivate("GoalSeeker0"), "INACTIVE");
}

}  // namespace
