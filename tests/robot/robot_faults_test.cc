// The whole robot under faults, as a user meets them: deploy/robot/run-robot.sh
// drives its default goal, and once the base is on its way one part of the
// system is killed or stopped. For each fault the base either ends within
// the goal's tolerance, or stops within a second with the terminal naming
// the cause; nothing of the run is left running.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/shm.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "ScratchDir.h"
#include "eventually.h"
#include "module_definitions.h"
#include "robot_processes.h"
#include "run_program.h"
#include "test_files.h"

namespace {

using namespace robot_test;

// The run script's default goal and the tolerance it holds the base to.
constexpr double kGoalX_m = 120.5, kGoalY_m = -85.5;
constexpr double kGoalTolerance_m = 0.3;
// A base that stopped may still roll on for the simulated servo
// controller's 100 ms watchdog at the goal seeker's 0.5 m/s.
constexpr double kRollOn_m = 0.08;

enum class Outcome { ReachesGoal, Stops };

// What is done to the process: killed (SIGKILL), stopped for `stopped_s`
// and let go on, stopped and then the run interrupted at its terminal
// (Ctrl-C) `stopped_s` later, or (the simulated servo controller) its true
// pose's writes failed for `stopped_s` as on a full disk, which freezes the
// simulated camera's view while the base drives on.
enum class Action { Kill, StopAndResume, StopThenCtrlC, FreezeView };

struct Fault {
  const char* name;
  const char* process;  // the run tree's directory under run/; "" for the whole tree
  const char* program;  // what its command line holds; nullptr: the run script itself
  Action action;
  double stopped_s;
  Outcome outcome;
  std::vector<const char*> said;  // what the terminal says of it
  // Where the base reaches its goal all the same: it stood while the
  // process was stopped.
  bool stands_while_stopped = false;
  std::vector<const char*> launcher_said = {};  // in logs/launch.out
  const char* status = nullptr;                 // the run's status, when not the outcome's
};

// The odometry's pose, read with the port tool.
Pose odometryPose(const std::string& naming) {
  setenv("MORLET_NAMING", naming.c_str(), 1);
  const auto read = test_support::runProgram(
      {std::string(BUILD_DIR) + "/bin/morletport", "read", "Odometry0.OdometryPosition", "-c", "1", "-t", "10"}, 30.0);
  Pose p;
  const auto x = read.out.find("x: "), y = read.out.find("y: "), h = read.out.find("heading: ");
  if (x == std::string::npos || y == std::string::npos || h == std::string::npos) return p;
  p.x = std::stod(read.out.substr(x + 3));
  p.y = std::stod(read.out.substr(y + 3));
  p.heading = std::stod(read.out.substr(h + 9));
  return p;
}

void PrintTo(const Fault& f, std::ostream* out) { *out << f.name; }

class RobotFault : public ::testing::TestWithParam<Fault> {};

// One run of the robot's script in a scratch tree, on a naming port and a
// shared-memory key of its own; what it prints is its terminal.
struct RobotRun {
  explicit RobotRun(const std::vector<std::string>& extra = {}) {
    morlet::control::SpawnOptions options;
    options.argv = {std::string(SOURCE_DIR) + "/deploy/robot/run-robot.sh",
                    BUILD_DIR,
                    "--out",
                    dir.path(),
                    "--naming",
                    naming,
                    "--shared-key",
                    std::to_string(key)};
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    options.workdir = dir.path();
    options.log_file = terminal;
    run = std::make_unique<morlet::control::Process>(options);
  }
  std::string said() const { return test_support::readFile(terminal); }

  // Waits until the base has driven 1 m of its route.
  ::testing::AssertionResult drivesOneMetre() {
    auto started = test_support::eventually(
        "the drive to start", [&] { return said().find("== driving") != std::string::npos || !run->running(); }, 400.0);
    if (!started) return started << "\n" << said();
    if (!run->running()) return ::testing::AssertionFailure() << "the run ended:\n" << said();
    const Pose start = truePose(pose_file);
    auto drove = test_support::eventually(
        "the base to drive 1 m", [&] { return distance(truePose(pose_file), start.x, start.y) > 1.0; }, 120.0);
    if (!drove) drove << "\n" << said();
    return drove;
  }

  // Nothing of the run is left: every process of its tree has ended, the
  // naming service with them, and the locator's shared segment.
  void expectNothingLeft() {
    EXPECT_TRUE(test_support::eventually(
        "every process of the run to end", [&] { return processesIn(dir.path()).empty(); }, 60.0))
        << [&] {
             std::string left;
             for (const auto& [p, command] : processesIn(dir.path())) left += std::to_string(p) + ": " + command + "\n";
             return left;
           }();
    EXPECT_FALSE(morlet::control::listening("127.0.0.1", port)) << "the naming service was left";
    EXPECT_LT(shmget(key, 0, 0), 0) << "the overhead locator's shared segment was left";
  }

  process::testing::ScratchDir dir;
  const int port = morlet::control::freePort();
  const std::string naming = "127.0.0.1:" + std::to_string(port);
  const key_t key = test_support::ownSharedBlockKey();
  const std::string terminal = dir.file("terminal.out");
  const std::string pose_file = dir.file("run/motion/true-pose");
  std::unique_ptr<morlet::control::Process> run;
};

TEST_P(RobotFault, the_base_reaches_the_goal_or_stops_and_says_why_and_nothing_is_left) {
  test_support::allowIdenticalModuleDefinitions();
  const Fault& fault = GetParam();
  RobotRun robot;
  process::testing::ScratchDir& dir = robot.dir;
  morlet::control::Process& run = *robot.run;
  const auto said = [&] { return robot.said(); };
  const std::string& pose_file = robot.pose_file;
  TruePathSampler sampler(pose_file);
  ASSERT_TRUE(robot.drivesOneMetre());

  const int pid = fault.program == nullptr ? run.pid()
                  : *fault.process == '\0' ? processOf(dir.path(), fault.program)
                                           : processOf(dir.file(std::string("run/") + fault.process), fault.program);
  ASSERT_NE(pid, 0) << "no " << (fault.program ? fault.program : "run script") << " in the run";
  const int signal = fault.action == Action::Kill ? SIGKILL : fault.action == Action::FreezeView ? SIGUSR1 : SIGSTOP;
  ASSERT_EQ(kill(pid, signal), 0);
  auto fault_at = std::chrono::steady_clock::now();
  std::size_t stood_from = 0, stood_to = 0;
  if (fault.action == Action::StopAndResume) {
    std::this_thread::sleep_until(fault_at + std::chrono::seconds(1));
    stood_from = sampler.count();
    std::this_thread::sleep_until(fault_at + std::chrono::duration<double>(fault.stopped_s));
    stood_to = sampler.count();
    kill(pid, SIGCONT);
  } else if (fault.action == Action::FreezeView) {
    // The camera showed one view for `stopped_s` while the base drove on: the
    // robot's estimate followed the wheels, not the frozen view.
    const Pose frozen = truePose(pose_file);
    std::this_thread::sleep_until(fault_at + std::chrono::duration<double>(fault.stopped_s));
    kill(pid, SIGUSR2);
    ASSERT_TRUE(test_support::eventually("the true pose to be written again", [&] {
      return distance(truePose(pose_file), frozen.x, frozen.y) > 0.0;
    })) << said();
    const Pose estimate = odometryPose(robot.naming);
    const Pose truth = truePose(pose_file);
    EXPECT_LE(distance(estimate, truth.x, truth.y), 0.5)
        << "the frozen view pulled the estimate back: estimate (" << estimate.x << ", " << estimate.y << "), base ("
        << truth.x << ", " << truth.y << "), frozen at (" << frozen.x << ", " << frozen.y << ")";
    EXPECT_GT(distance(truth, frozen.x, frozen.y), 2.0) << "the base drove on while the view stood";
  } else if (fault.action == Action::StopThenCtrlC) {
    std::this_thread::sleep_for(std::chrono::duration<double>(fault.stopped_s));
    // Ctrl-C at the terminal: SIGINT to the run script's process group.
    ASSERT_EQ(kill(-run.pid(), SIGINT), 0);
    fault_at = std::chrono::steady_clock::now();
  }
  // The base's path from one second after the fault (or the stop asked) on.
  std::this_thread::sleep_until(fault_at + std::chrono::seconds(1));
  const std::size_t a_second_on = sampler.count();

  const auto status = run.wait(400.0);
  ASSERT_TRUE(status.has_value()) << "the run did not end\n" << said();
  const std::string out = said();
  for (const char* words : fault.said) EXPECT_NE(out.find(words), std::string::npos) << words << "\n" << out;
  const std::string launcher_out = test_support::readFile(dir.file("logs/launch.out"));
  for (const char* words : fault.launcher_said) {
    EXPECT_NE(launcher_out.find(words), std::string::npos) << words << "\n" << launcher_out;
  }
  const Pose end = truePose(pose_file);
  if (fault.outcome == Outcome::ReachesGoal) {
    EXPECT_EQ(morlet::control::describeStatus(*status), fault.status ? fault.status : "exited 0") << out;
    EXPECT_NE(out.find("== goal reached"), std::string::npos) << out;
    EXPECT_LE(distance(end, kGoalX_m, kGoalY_m), kGoalTolerance_m) << out;
    if (fault.stands_while_stopped) {
      const std::vector<Pose> path = sampler.since(stood_from);
      ASSERT_GT(path.size(), stood_to - stood_from);
      double moved = 0.0;
      for (std::size_t i = 0; i < stood_to - stood_from; ++i) {
        moved = std::max(moved, distance(path[i], path.front().x, path.front().y));
      }
      EXPECT_LE(moved, kRollOn_m) << "the base drove on while its pose was stale\n" << out;
    }
  } else {
    EXPECT_EQ(morlet::control::describeStatus(*status), fault.status ? fault.status : "exited 1") << out;
    EXPECT_EQ(out.find("== goal reached"), std::string::npos) << out;
    double rolled = 0.0;
    const std::vector<Pose> after = sampler.since(a_second_on);
    for (const Pose& p : after) rolled = std::max(rolled, distance(p, after.front().x, after.front().y));
    EXPECT_LE(rolled, kRollOn_m) << "the base moved on more than a second after the fault\n" << out;
    EXPECT_GT(distance(end, kGoalX_m, kGoalY_m), kGoalTolerance_m) << "it stopped short: this fault ends the drive";
  }

  robot.expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RobotFault,
    ::testing::Values(
        Fault{"camera_killed",
              "camera",
              "FrameGrabberComp",
              Action::Kill,
              0.0,
              Outcome::ReachesGoal,
              {"camera ended (killed by signal 9)", "camera is running again"}},
        Fault{
            "camera_stopped_10_s", "camera", "FrameGrabberComp", Action::StopAndResume, 10.0, Outcome::ReachesGoal, {}},
        Fault{"path_follower_killed",
              "follower",
              "PathFollowerComp",
              Action::Kill,
              0.0,
              Outcome::ReachesGoal,
              {"follower ended (killed by signal 9)", "follower is running again", "sending the goal again"}},
        // No pose comes while the follower stands: the goal seeker stops the
        // base, and drives on when poses come again.
        Fault{"path_follower_stopped_10_s",
              "follower",
              "PathFollowerComp",
              Action::StopAndResume,
              10.0,
              Outcome::ReachesGoal,
              {"run-robot: the goal seeker: "},
              true},
        Fault{"servo_simulator_stopped_2_s",
              "motion",
              "servo_sim",
              Action::StopAndResume,
              2.0,
              Outcome::Stops,
              {"the drive unit turned itself off", "the drive cannot go on"}},
        // The stop does not wait for a process that does not answer: the
        // drive unit is stopped first, the locator's process is ended (and
        // gives its segment back).
        Fault{"locator_stopped_then_ctrl_c",
              "locator",
              "morlet-manager",
              Action::StopThenCtrlC,
              2.0,
              Outcome::Stops,
              {"stopping the system (Ctrl-C)", "VemmetVt20 INACTIVE", "OverheadLocator0 did not answer",
               "ending its process locator"},
              false,
              {},
              "exited 130"},
        // The simulated camera repeats one view (its pose file cannot be
        // written); the locator publishes no pose from it, the odometry goes
        // on with the wheels.
        Fault{"camera_view_frozen_10_s",
              "motion",
              "servo_sim",
              Action::FreezeView,
              10.0,
              Outcome::ReachesGoal,
              {"run-robot: the simulated servo controller: cannot write the true pose to true-pose",
               "run-robot: the overhead locator: CeilingPosition: no pose published: the camera repeats one image"}},
        // A launcher that was stopped hears the Ctrl-C once the script lets
        // it go on, and stops the drive unit first.
        Fault{"launcher_stopped_then_ctrl_c",
              "",
              "morlet-launch",
              Action::StopThenCtrlC,
              2.0,
              Outcome::Stops,
              {"stopping the system (Ctrl-C)", "stopping robot (", "VemmetVt20 INACTIVE"},
              false,
              {},
              "exited 130"},
        Fault{"launcher_killed",
              "",
              "morlet-launch",
              Action::Kill,
              0.0,
              Outcome::Stops,
              {"the launcher (morlet-launch) ended killed by signal 9"}},
        // The run script killed outright: its launcher stops the system.
        Fault{"run_script_killed",
              "",
              nullptr,
              Action::Kill,
              0.0,
              Outcome::Stops,
              {},
              false,
              {"stopping robot (its terminal or the program that started it ended)", "VemmetVt20 INACTIVE"},
              "killed by signal 9"},
        Fault{"naming_service_killed",
              "",
              "omniNames",
              Action::Kill,
              0.0,
              Outcome::ReachesGoal,
              {"the naming service (omniNames) ended (killed by signal 9)", "the naming service is running again"}}),
    [](const ::testing::TestParamInfo<Fault>& row) { return std::string(row.param.name); });

// Kept up (--keep): a goal sent by hand mid-drive replaces the first one;
// the script follows it, says where the base stopped and stays up. A drive
// unit that turned itself off is said once, however long it stays off.
TEST(RobotKept, follows_a_goal_sent_by_hand_and_says_each_cause_once) {
  test_support::allowIdenticalModuleDefinitions();
  RobotRun robot({"--keep"});
  ASSERT_TRUE(robot.drivesOneMetre());

  // Back to the start, turned west.
  constexpr double kBackX_m = 110.5, kBackY_m = -90.5;
  setenv("MORLET_NAMING", robot.naming.c_str(), 1);
  const auto sent =
      test_support::runProgram({std::string(BUILD_DIR) + "/bin/morletport", "write", "Dijkstra0.GoalPosition",
                                "{tm: {sec: 2, nsec: 0}, x: 110.5, y: -90.5, theta: 3.14}"},
                               30.0, true);
  ASSERT_EQ(sent.exit_code, 0) << sent.out;
  ASSERT_TRUE(test_support::eventually(
      "the kept run to report the goal sent by hand",
      [&] { return robot.said().find("== the system keeps running") != std::string::npos || !robot.run->running(); },
      120.0))
      << robot.said();
  std::string out = robot.said();
  EXPECT_NE(out.find("== the path follower took a new route: a route of"), std::string::npos) << out;
  EXPECT_NE(out.find("== goal reached"), std::string::npos) << out;
  EXPECT_EQ(out.find("from the goal (120.50, -85.50)"), std::string::npos) << "the first goal was held against it\n"
                                                                           << out;
  EXPECT_LE(distance(truePose(robot.pose_file), kBackX_m, kBackY_m), kGoalTolerance_m) << out;

  // The drive unit turns itself off; the script says so once and stays up.
  const int sim = processOf(robot.dir.file("run/motion"), "servo_sim");
  ASSERT_NE(sim, 0);
  ASSERT_EQ(kill(sim, SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(sim, SIGCONT);
  ASSERT_TRUE(test_support::eventually("the drive unit's turning off to be said", [&] {
    return robot.said().find("the drive unit turned itself off") != std::string::npos;
  })) << robot.said();
  // It keeps saying "Device error" every cycle while off: over the next
  // seconds the script must not say it again.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  out = robot.said();
  const auto first = out.find("the drive unit turned itself off");
  EXPECT_EQ(out.find("the drive unit turned itself off", first + 1), std::string::npos) << out;
  EXPECT_NE(out.find("To go on: "), std::string::npos) << out;
  ASSERT_TRUE(robot.run->running()) << "--keep stays up\n" << out;

  ASSERT_EQ(kill(-robot.run->pid(), SIGINT), 0);
  const auto status = robot.run->wait(120.0);
  ASSERT_TRUE(status.has_value()) << robot.said();
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 130") << robot.said();
  robot.expectNothingLeft();
}

}  // namespace
