// The whole robot in simulation, from the outside, as a user runs it:
// deploy/robot/run-robot.sh brings all twenty components up, plans and
// drives a goal with the localisation loop closed, and shuts everything
// down. The test reads what the run prints and what it leaves behind.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "robot_processes.h"
#include "eventually.h"
#include "launch_stop.h"
#include "ScratchDir.h"
#include "module_definitions.h"
#include "run_program.h"
#include "test_files.h"

namespace {

using namespace robot_test;

// The base stops short of the goal by the goal seeker's stop distance
// (0.08 m) and the path follower's reach (0.15 m).
constexpr double kGoalDistance_m = 0.3;
// The locator works in whole map pixels of 0.05 m; its pose trails the
// base by a frame's way through the grabber and the locator.
constexpr double kEstimateError_m = 0.2;
double number(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return NAN;
  return std::stod(match[1]);
}

// The largest distance from an estimated pose ("x y heading" lines) to the
// nearest pose of the true path.
double worstEstimate(const std::string& estimates, const std::vector<Pose>& truth, int* count) {
  std::istringstream in(estimates);
  double x, y, h;
  double worst = 0.0;
  *count = 0;
  while (in >> x >> y >> h) {
    double nearest = INFINITY;
    for (const Pose& t : truth) nearest = std::min(nearest, distance(t, x, y));
    worst = std::max(worst, nearest);
    ++*count;
  }
  return worst;
}

TEST(WholeRobot, drives_to_the_goal_with_the_estimate_near_the_truth_and_leaves_nothing_behind) {
  test_support::allowIdenticalModuleDefinitions();
  // The overhead locator's shared block, under a key of this test's own.
  const key_t key = test_support::ownSharedBlockKey();
  // A segment that an earlier, killed run left, which nobody holds, is not
  // this run's.
  const int left_before = shmget(key, 0, 0);
  shmid_ds status;
  if (left_before >= 0 && shmctl(left_before, IPC_STAT, &status) == 0 && status.shm_nattch == 0) {
    shmctl(left_before, IPC_RMID, nullptr);
  }
  process::testing::ScratchDir dir;
  const std::string naming = "127.0.0.1:" + std::to_string(morlet::control::freePort());
  const auto run = test_support::runProgram(
      {std::string(SOURCE_DIR) + "/deploy/robot/run-robot.sh", BUILD_DIR, "--out", dir.path(), "--naming", naming,
       "--goal", "120.5", "-85.5", "0", "--shared-key", std::to_string(key)},
      600.0, true);
  ASSERT_EQ(run.exit_code, 0) << run.out;

  // Every component came up active.
  for (const char* component :
       {"RegionAtlas0",     "RiskGrid0",   "Dijkstra0",     "RouteShaper0",   "GoalSeeker0",     "VelocitySelector0",
        "VemmetVt20",       "Odometry0",   "PoseSeeder0",   "SpeedPacker0",   "SpeedUnpacker0",  "FrameGrabber0",
        "OverheadLocator0", "ItemFinder0", "ArmSimulator0", "GripperBridge0", "ArmRateControl0", "PlatformSupervisor0",
        "PowerMonitor0",    "AudioCue0",   "PathFollower0"}) {
    EXPECT_NE(run.out.find(std::string(component) + " ACTIVE"), std::string::npos) << component << "\n" << run.out;
  }
  // The route's last way-point is the goal.
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex(R"(\s+\d+\s+120\.50\s+-85\.50\s+0\.0000\s+0\.30\n\s+\d+ way-points\n== driving)")))
      << run.out;

  const double to_goal = number(run.out, R"(true pose of the base:.*\(([0-9.]+) m from the goal\))");
  const double estimate_error = number(run.out, R"(estimated pose:.*\(([0-9.]+) m from the true pose\))");
  EXPECT_LE(to_goal, kGoalDistance_m) << run.out;
  EXPECT_LE(estimate_error, kEstimateError_m) << run.out;

  // Along the whole drive, each estimated pose lies near the true path.
  std::vector<Pose> truth;
  {
    std::istringstream in(test_support::readFile(dir.file("true-path.txt")));
    Pose p;
    while (in >> p.x >> p.y >> p.heading) truth.push_back(p);
  }
  ASSERT_GT(truth.size(), 50u);
  EXPECT_GT(distance(truth.back(), truth.front().x, truth.front().y), 5.0) << "the base drove";
  int count = 0;
  const double worst = worstEstimate(test_support::readFile(dir.file("run/locator/trajectory.dat")), truth, &count);
  EXPECT_GT(count, 50);
  EXPECT_LE(worst, kEstimateError_m) << "an estimated pose lay " << worst << " m from every true pose";

  EXPECT_TRUE(std::filesystem::file_size(dir.file("robot.png")) > 1000) << run.out;

  // Shutdown: every process ended of its own accord, none is left, and so
  // is no shared-memory segment.
  EXPECT_NE(run.out.find("stopped the naming service"), std::string::npos) << run.out;
  EXPECT_EQ(std::regex_search(run.out, std::regex(R"(stopped \((killed|exited [1-9]))")), false) << run.out;
  EXPECT_EQ(processesNaming(dir.path()), "") << "processes of the run were left";
  EXPECT_LT(shmget(key, 0, 0), 0) << "the overhead locator's shared segment was left";
}

// The robot under the launcher in a run tree of its own, as `./run.sh
// --keep` leaves it: started by start(), stopped by stop() or at the end.
class LaunchedRobot {
 public:
  LaunchedRobot() : naming_("127.0.0.1:" + std::to_string(morlet::control::freePort())) {}
  ~LaunchedRobot() {
    if (launcher_ && launcher_->running()) launcher_->stop(60.0);
  }

  // Lays out the run tree; `edit` may change its files before the start.
  ::testing::AssertionResult makeTree() {
    const auto tree =
        test_support::runProgram({std::string(SOURCE_DIR) + "/deploy/robot/make-run-tree.sh", BUILD_DIR, dir_.path(),
                                  naming_, std::to_string(test_support::ownSharedBlockKey())},
                                 120.0, true);
    if (tree.exit_code != 0) return ::testing::AssertionFailure() << tree.out;
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult start() {
    morlet::control::SpawnOptions options;
    options.argv = {bin("morlet-launch"), dir_.file("robot.launch")};
    options.log_file = dir_.file("launch.out");
    options.env = {"AUDIODEV=null"};
    launcher_ = std::make_unique<morlet::control::Process>(options);
    const auto up = test_support::eventually(
        "the launcher to report the robot running",
        [&] { return output().find("robot is running") != std::string::npos || !launcher_->running(); }, 300.0);
    if (!up) return up;
    if (!launcher_->running()) return ::testing::AssertionFailure() << output();
    return ::testing::AssertionSuccess();
  }

  // Stops the launch the way a user does; every process stopped of its own
  // accord.
  void stop() {
    test_support::stopLaunch(std::string(BUILD_DIR) + "/bin", dir_.file("robot.launch"), *launcher_,
                             dir_.file("launch.out"));
  }

  // A tool of the build run against this robot's naming service.
  test_support::ProgramResult tool(const std::string& name, std::vector<std::string> args, double timeout_s = 60.0) {
    args.insert(args.begin(), {bin(name), "-n", naming_});
    return test_support::runProgram(args, timeout_s, true);
  }

  // The route planner plans from the live pose that the path follower
  // hands it: a goal is sent once that flows.
  ::testing::AssertionResult waitForLivePose() {
    const auto pose = tool("morletport", {"read", "PathFollower0.currentPos", "-c", "1", "-t", "60"}, 90.0);
    if (pose.exit_code != 0 || pose.out.find("x: ") == std::string::npos)
      return ::testing::AssertionFailure() << "no live pose: " << pose.out;
    return ::testing::AssertionSuccess();
  }

  void sendGoal(double x, double y) {
    const auto sent = tool("morletport", {"write", "Dijkstra0.GoalPosition",
                                          "{tm: {sec: 1, nsec: 0}, x: " + std::to_string(x) +
                                              ", y: " + std::to_string(y) + ", theta: 0}"});
    ASSERT_EQ(sent.exit_code, 0) << sent.out;
  }

  std::string output() const { return test_support::readFile(dir_.file("launch.out")); }
  std::string log(const std::string& process) const {
    return test_support::readFile(dir_.file("logs/" + process + ".log"));
  }
  process::testing::ScratchDir& dir() { return dir_; }
  static std::string bin(const std::string& name) { return std::string(BUILD_DIR) + "/bin/" + name; }

 private:
  process::testing::ScratchDir dir_;
  std::string naming_;
  std::unique_ptr<morlet::control::Process> launcher_;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The arm and supervision chains of the same deployment, under the
// launcher: a move from the arm client arrives, and a supply whose input
// voltage drops raises the battery alert, which refuses an operator's task.
TEST(WholeRobot, the_arm_arrives_and_a_dropping_supply_raises_the_alert_that_refuses_a_task) {
  test_support::allowIdenticalModuleDefinitions();
  LaunchedRobot robot;
  ASSERT_TRUE(robot.makeTree());
  auto& dir = robot.dir();
  // A battery that drops below the 21.0 V threshold (count 135) after 5 s.
  dir.write("run/supervision/power/drop.profile",
            "# time_s vin v33 v5 v12 temp\n0 155 176 133 157 31\n5 130 176 133 157 33\n");
  std::string launch = test_support::readFile(dir.file("robot.launch"));
  const std::string steady = "simulated:../power/steady.profile";
  ASSERT_NE(launch.find(steady), std::string::npos);
  launch.replace(launch.find(steady), steady.size(), "simulated:../power/drop.profile");
  dir.write("robot.launch", launch);
  ASSERT_TRUE(robot.start());

  // The arm: a first move in the plane of joints 2, 3 and 5 from the
  // simulator's upright start.
  const auto move = robot.tool("armctl", {"move", "284.745", "0", "622.504", "0", "80.214", "0"}, 120.0);
  EXPECT_EQ(move.exit_code, 0) << move.out << robot.log("armctl");

  // Supervision: the alert, its script, and a task refused.
  EXPECT_TRUE(test_support::eventually(
      "the supervisor's alert line",
      [&] { return robot.log("supervisor").find("---VT_InVoltageAlert[") != std::string::npos; }, 60.0))
      << robot.log("supervisor") << robot.log("power");
  const auto task = robot.tool("operator-terminal", {"VTReturn", "1", "2", "0"});
  EXPECT_NE(task.out.find("SetState(3, \"BATTERY ALERT\")"), std::string::npos) << task.out;

  robot.stop();
}

// Faults during a drive: the route planner, the overhead locator and the
// power monitor killed at once. The rest runs on, the launcher starts the
// three again, the base reaches the goal with the restarted locator's
// estimate on the true path, the power monitor reads again and the
// restarted planner plans the next goal. Then the drive unit's commands
// stop (the velocity selector deactivated): its watchdog stops the base.
TEST(WholeRobot, killed_processes_come_back_and_the_base_stops_when_its_commands_stop) {
  test_support::allowIdenticalModuleDefinitions();
  LaunchedRobot robot;
  ASSERT_TRUE(robot.makeTree());
  ASSERT_TRUE(robot.start());
  const std::string run = robot.dir().file("run");
  const std::string pose_file = robot.dir().file("run/motion/true-pose");
  TruePathSampler sampler(pose_file);
  const Pose start = truePose(pose_file);
  ASSERT_FALSE(std::isnan(start.x));

  // The first goal, 11 m away; the faults once the base is on its way.
  ASSERT_TRUE(robot.waitForLivePose());
  robot.sendGoal(120.5, -85.5);
  ASSERT_TRUE(test_support::eventually(
      "the base to drive 1 m", [&] { return distance(truePose(pose_file), start.x, start.y) > 1.0; }, 120.0))
      << robot.log("follower");
  const int planner = processOf(run + "/planner", "RoutePlannerComp");
  const int locator = processOf(run + "/locator", "morlet-manager");
  const int power = processOf(run + "/supervision/work", "PowerMonitorComp");
  ASSERT_NE(planner, 0);
  ASSERT_NE(locator, 0);
  ASSERT_NE(power, 0);
  // Every other process of the run (the planner's map viewer ends with it).
  auto others = processesIn(robot.dir().path());
  for (const std::string& gone : {run + "/planner", run + "/locator"})
    for (const auto& [pid, command] : processesIn(gone)) others.erase(pid);
  others.erase(power);
  ASSERT_GT(others.size(), 10u);
  const std::size_t power_lines = occurrences(robot.log("power"), "\n");
  const std::size_t killed_at = sampler.count();
  for (const int killed : {planner, locator, power}) ASSERT_EQ(kill(killed, SIGKILL), 0);

  // The launcher starts the three again.
  for (const char* process : {"planner", "locator", "power"}) {
    EXPECT_TRUE(test_support::eventually(
        std::string(process) + " to run again",
        [&] { return robot.output().find(std::string(process) + " is running again") != std::string::npos; }, 120.0))
        << robot.output();
  }
  // The drive goes on to the goal.
  ASSERT_TRUE(test_support::eventually(
      "the first route done", [&] { return occurrences(robot.log("follower"), "PathFollower: route done at") >= 1; },
      180.0))
      << robot.log("follower");
  ASSERT_TRUE(test_support::eventually(
      "the base to stand at the goal", [&] { return baseStands(pose_file); }, 30.0));
  EXPECT_LE(distance(truePose(pose_file), 120.5, -85.5), kGoalDistance_m) << robot.log("follower");
  // The restarted locator's estimates (its trajectory log starts anew) lie
  // on the path the base drove since the faults.
  int estimates = 0;
  const double worst =
      worstEstimate(test_support::readFile(run + "/locator/trajectory.dat"), sampler.since(killed_at), &estimates);
  EXPECT_GT(estimates, 20);
  EXPECT_LE(worst, kEstimateError_m) << "a restarted locator's estimate lay " << worst << " m from the true path";
  // The restarted power monitor reads the supply again, once a second.
  EXPECT_TRUE(test_support::eventually(
      "the power monitor's readings", [&] { return occurrences(robot.log("power"), "\n") > power_lines + 3; }, 30.0))
      << robot.log("power");

  // The restarted planner plans the way back to the start.
  robot.sendGoal(start.x, start.y);
  ASSERT_TRUE(test_support::eventually(
      "a second route", [&] { return occurrences(robot.log("follower"), "PathFollower: a route of") >= 2; }, 60.0))
      << robot.log("follower") << robot.log("planner");
  const Pose goal_reached = truePose(pose_file);
  ASSERT_TRUE(test_support::eventually(
      "the base to drive 1 m on the way back",
      [&] { return distance(truePose(pose_file), goal_reached.x, goal_reached.y) > 1.0; }, 60.0));

  // The drive unit's commands stop. It runs at 50 Hz: its ten-cycle
  // watchdog zeroes the wheels' speeds within ten of its cycles (one
  // speed request to the servo controller each) after the last command,
  // and the ramp takes them to zero in at most two more.
  const std::string motion_log = run + "/motion/motion.log";
  const auto deactivated = robot.tool("morletctl", {"deactivate", "VelocitySelector0"});
  ASSERT_EQ(deactivated.exit_code, 0) << deactivated.out;
  const std::size_t lines_after = occurrences(test_support::readFile(motion_log), "\n");
  ASSERT_TRUE(test_support::eventually(
      "the base to stand without commands", [&] { return baseStands(pose_file); }, 10.0));
  // And it stays put: a second with no motion at all.
  const Pose stopped = truePose(pose_file);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(distance(truePose(pose_file), stopped.x, stopped.y), 0.001) << "the base moved without commands";
  {
    std::istringstream log(test_support::readFile(motion_log));
    std::string line;
    for (std::size_t i = 0; i < lines_after && std::getline(log, line);) ++i;
    int requests = 0;
    int first_zero = -1;
    while (std::getline(log, line)) {
      std::istringstream fields(line);
      double t, counts[4];
      std::string event;
      int left, right;
      if (!(fields >> t >> event >> counts[0] >> counts[1] >> counts[2] >> counts[3] >> left >> right)) continue;
      if (event != "set_veloc") continue;
      ++requests;
      if (left == 0 && right == 0) {
        if (first_zero < 0) first_zero = requests;
      } else {
        EXPECT_LT(first_zero, 0) << "speeds sent again after the stop: " << line;
      }
    }
    EXPECT_GT(requests, 20) << "the drive unit kept its cycle";
    EXPECT_GE(first_zero, 1);
    EXPECT_LE(first_zero, 12) << "the wheels' speeds reached zero only at the drive unit's request " << first_zero;
  }

  // Commands again: the base drives on to the start.
  const auto activated = robot.tool("morletctl", {"activate", "VelocitySelector0"});
  ASSERT_EQ(activated.exit_code, 0) << activated.out;
  ASSERT_TRUE(test_support::eventually(
      "the second route done", [&] { return occurrences(robot.log("follower"), "PathFollower: route done at") >= 2; },
      180.0))
      << robot.log("follower");
  ASSERT_TRUE(test_support::eventually(
      "the base to stand at the start", [&] { return baseStands(pose_file); }, 30.0));
  EXPECT_LE(distance(truePose(pose_file), start.x, start.y), kGoalDistance_m) << robot.log("follower");

  // Nothing else ended.
  for (const auto& [pid, command] : others) EXPECT_TRUE(alive(pid)) << "ended: " << command;
  robot.stop();
}

}  // namespace
