// The whole robot in simulation, from the outside, as a user runs it:
// deploy/robot/run-robot.sh brings all twenty components up, plans and
// drives a goal with the localisation loop closed, and shuts everything
// down. The test reads what the run prints and what it leaves behind.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <filesystem>
#include <regex>
#include <string>

#include "Process.h"
#include "eventually.h"
#include "ScratchDir.h"
#include "module_definitions.h"
#include "run_program.h"
#include "test_files.h"

namespace {

// The base stops short of the goal by the goal seeker's stop distance
// (0.08 m) and the path follower's reach (0.15 m).
constexpr double kGoalDistance_m = 0.3;
// The locator works in whole map pixels of 0.05 m; its pose trails the
// base by a frame's way through the grabber and the locator.
constexpr double kEstimateError_m = 0.2;
// The overhead locator's shared block.
constexpr key_t kSharedBlockKey = 16000;

double number(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return NAN;
  return std::stod(match[1]);
}

// The command lines of running processes that hold `text`.
std::string processesNaming(const std::string& text) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = test_support::readFile(entry.path().string() + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(text) != std::string::npos) found += pid + ": " + command + "\n";
  }
  return found;
}

TEST(WholeRobot, drives_to_the_goal_with_the_estimate_near_the_truth_and_leaves_nothing_behind) {
  test_support::allowIdenticalModuleDefinitions();
  // A segment that an earlier, killed run left, which nobody holds, is not
  // this run's.
  const int left_before = shmget(kSharedBlockKey, 0, 0);
  shmid_ds status;
  if (left_before >= 0 && shmctl(left_before, IPC_STAT, &status) == 0 && status.shm_nattch == 0) {
    shmctl(left_before, IPC_RMID, nullptr);
  }
  // Another locator on this machine (another system, a test outside this
  // run of the suite) holds the key: what is left after the run is not
  // this run's to judge.
  const bool key_held_by_another = shmget(kSharedBlockKey, 0, 0) >= 0;
  process::testing::ScratchDir dir;
  const std::string naming = "127.0.0.1:" + std::to_string(morlet::control::freePort());
  const auto run = test_support::runProgram({std::string(SOURCE_DIR) + "/deploy/robot/run-robot.sh", BUILD_DIR,
                                             "--out", dir.path(), "--naming", naming, "--goal", "120.5", "-85.5", "0"},
                                            600.0, true);
  ASSERT_EQ(run.exit_code, 0) << run.out;

  // Every component came up active.
  for (const char* component :
       {"RegionAtlas0", "RiskGrid0", "Dijkstra0", "RouteShaper0", "GoalSeeker0", "VelocitySelector0", "VemmetVt20",
        "Odometry0", "PoseSeeder0", "SpeedPacker0", "SpeedUnpacker0", "FrameGrabber0", "OverheadLocator0",
        "ItemFinder0", "ArmSimulator0", "GripperBridge0", "ArmRateControl0", "PlatformSupervisor0", "PowerMonitor0",
        "AudioCue0", "PathFollower0"}) {
    EXPECT_NE(run.out.find(std::string(component) + " ACTIVE"), std::string::npos) << component << "\n" << run.out;
  }
  // The route's last way-point is the goal.
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\s+\d+\s+120\.50\s+-85\.50\s+0\.0000\s+0\.30\n\s+\d+ way-points\n== driving)")))
      << run.out;

  const double to_goal = number(run.out, R"(true pose of the base:.*\(([0-9.]+) m from the goal\))");
  const double estimate_error = number(run.out, R"(estimated pose:.*\(([0-9.]+) m from the true pose\))");
  EXPECT_LE(to_goal, kGoalDistance_m) << run.out;
  EXPECT_LE(estimate_error, kEstimateError_m) << run.out;

  // Along the whole drive, each estimated pose lies near the true path.
  std::vector<std::pair<double, double>> truth;
  {
    std::istringstream in(test_support::readFile(dir.file("true-path.txt")));
    double x, y, h;
    while (in >> x >> y >> h) truth.emplace_back(x, y);
  }
  ASSERT_GT(truth.size(), 50u);
  EXPECT_GT(std::hypot(truth.back().first - truth.front().first, truth.back().second - truth.front().second), 5.0)
      << "the base drove";
  std::istringstream estimates(test_support::readFile(dir.file("run/locator/trajectory.dat")));
  double x, y, h;
  double worst = 0.0;
  int count = 0;
  while (estimates >> x >> y >> h) {
    double nearest = INFINITY;
    for (const auto& [tx, ty] : truth) nearest = std::min(nearest, std::hypot(x - tx, y - ty));
    worst = std::max(worst, nearest);
    ++count;
  }
  EXPECT_GT(count, 50);
  EXPECT_LE(worst, kEstimateError_m) << "an estimated pose lay " << worst << " m from every true pose";

  EXPECT_TRUE(std::filesystem::file_size(dir.file("robot.png")) > 1000) << run.out;

  // Shutdown: every process ended of its own accord, none is left, and so
  // is no shared-memory segment.
  EXPECT_NE(run.out.find("stopped the naming service"), std::string::npos) << run.out;
  EXPECT_EQ(std::regex_search(run.out, std::regex(R"(stopped \((killed|exited [1-9]))")), false) << run.out;
  EXPECT_EQ(processesNaming(dir.path()), "") << "processes of the run were left";
  // Every process of the run has ended: a segment that nobody holds is
  // what the run left (one that is held belongs to another system).
  if (!key_held_by_another) {
    const int after = shmget(kSharedBlockKey, 0, 0);
    EXPECT_FALSE(after >= 0 && shmctl(after, IPC_STAT, &status) == 0 && status.shm_nattch == 0)
        << "the overhead locator's shared segment was left";
  }
}

// The arm and supervision chains of the same deployment, under the
// launcher: a move from the arm client arrives, and a supply whose input
// voltage drops raises the battery alert, which refuses an operator's task.
TEST(WholeRobot, the_arm_arrives_and_a_dropping_supply_raises_the_alert_that_refuses_a_task) {
  test_support::allowIdenticalModuleDefinitions();
  process::testing::ScratchDir dir;
  const std::string naming = "127.0.0.1:" + std::to_string(morlet::control::freePort());
  const auto tree = test_support::runProgram(
      {std::string(SOURCE_DIR) + "/deploy/robot/make-run-tree.sh", BUILD_DIR, dir.path(), naming}, 120.0, true);
  ASSERT_EQ(tree.exit_code, 0) << tree.out;
  // A battery that drops below the 21.0 V threshold (count 135) after 5 s.
  dir.write("run/supervision/power/drop.profile", "# time_s vin v33 v5 v12 temp\n0 155 176 133 157 31\n5 130 176 133 157 33\n");
  std::string launch = test_support::readFile(dir.file("robot.launch"));
  const std::string steady = "simulated:../power/steady.profile";
  ASSERT_NE(launch.find(steady), std::string::npos);
  launch.replace(launch.find(steady), steady.size(), "simulated:../power/drop.profile");
  dir.write("robot.launch", launch);

  morlet::control::SpawnOptions options;
  options.argv = {std::string(BUILD_DIR) + "/bin/morlet-launch", dir.file("robot.launch")};
  options.log_file = dir.file("launch.out");
  options.env = {"AUDIODEV=null"};
  morlet::control::Process launcher(options);
  const auto launch_output = [&] { return test_support::readFile(dir.file("launch.out")); };
  ASSERT_TRUE(test_support::eventually(
      "the launcher to report the robot running",
      [&] { return launch_output().find("robot is running") != std::string::npos || !launcher.running(); }, 300.0));
  ASSERT_TRUE(launcher.running()) << launch_output();

  // The arm: a first move in the plane of joints 2, 3 and 5 from the
  // simulator's upright start.
  const auto move = test_support::runProgram({std::string(BUILD_DIR) + "/bin/armctl", "-n", naming, "move", "284.745",
                                              "0", "622.504", "0", "80.214", "0"},
                                             120.0, true);
  EXPECT_EQ(move.exit_code, 0) << move.out << test_support::readFile(dir.file("logs/armctl.log"));

  // Supervision: the alert, its script, and a task refused.
  const auto supervisor_log = [&] { return test_support::readFile(dir.file("logs/supervisor.log")); };
  EXPECT_TRUE(test_support::eventually(
      "the supervisor's alert line",
      [&] { return supervisor_log().find("---VT_InVoltageAlert[") != std::string::npos; }, 60.0))
      << supervisor_log() << test_support::readFile(dir.file("logs/power.log"));
  const auto task = test_support::runProgram(
      {std::string(BUILD_DIR) + "/bin/operator-terminal", "-n", naming, "VTReturn", "1", "2", "0"}, 60.0, true);
  EXPECT_NE(task.out.find("SetState(3, \"BATTERY ALERT\")"), std::string::npos) << task.out;

  const auto stop = test_support::runProgram(
      {std::string(BUILD_DIR) + "/bin/morlet-launch", "stop", dir.file("robot.launch")}, 60.0, true);
  EXPECT_EQ(stop.exit_code, 0) << stop.out;
  const auto status = launcher.wait(180.0);
  ASSERT_TRUE(status.has_value()) << "the launcher did not end:\n" << launch_output();
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << launch_output();
  EXPECT_FALSE(std::regex_search(launch_output(), std::regex(R"(stopped \((killed|exited [1-9]))"))) << launch_output();
}

}  // namespace
