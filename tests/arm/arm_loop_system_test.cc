// The arm loop as a running system: the deployment deploy/arm/arm.launch
// comes up under the launcher (the simulator's program, the gripper bridge
// and the rate control in a manager), and the test drives it from outside
// with the arm client armctl, as a person would. What the simulated arm
// reports on "th_pos" is the judge: its joint angles through the arm's
// kinematics give the tool frame reached, its last value the gripper width.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "FK.h"
#include "FrameMath.h"
#include "Process.h"
#include "arm_frames.h"
#include "eventually.h"
#include "launch_stop.h"
#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "run_program.h"
#include "test_files.h"
#include "module_definitions.h"

namespace {

using armratecontrol::FK;
using armratecontrol::FRAME;
using test_support::eventually;
using test_support::readFile;
using Angles = std::vector<double>;

const std::string kBin = std::string(BUILD_DIR) + "/bin/";
constexpr double kArmPi = 3.141592653;
// The rate control's arrival tolerance on the combined error (mm, with
// 200 mm per radian of rotation).
constexpr double kTolerance_mm = 1.0;
// How far the tool may still go after the rate control is deactivated mid
// move: its zero velocities answer the arm's next report and are taken at
// the arm's tick after that, so the arm stands within about three of its
// 10 ms ticks (a fourth for the report the test saw last) at the move's
// top speed of 200 mm/s.
constexpr double kStopWithin_mm = 4 * 0.010 * 200.0;
// The velocities on their way when the rate control sees the arrival still
// move the arm: one tick of the simulator (10 ms) in each direction of the
// loop, at most about 1 mm/s plus the joints' floor speeds near the target.
constexpr double kInFlight_mm = 0.5;

using arm_test::combinedError;
using arm_test::toolFrame;

// The arguments of "armctl move" that make the tool frame of `th` the
// target: position in mm, Rx Ry Rz angles in degrees.
std::vector<std::string> moveArgs(const Angles& th) {
  const FRAME f = toolFrame(th);
  double abc[3];
  armratecontrol::mabc(f.mat, abc);
  std::vector<std::string> args = {"move"};
  for (double v :
       {f.pos[0], f.pos[1], f.pos[2], abc[0] * 180.0 / kArmPi, abc[1] * 180.0 / kArmPi, abc[2] * 180.0 / kArmPi}) {
    std::ostringstream text;
    text.precision(17);
    text << v;
    args.push_back(text.str());
  }
  return args;
}

// Out of the straight-up start, whose Jacobian has rank 3, with a move
// that stays in the plane the bent joints 2, 3 and 5 sweep: a start that is
// not singular for the move under test.
const Angles kPlanarBend = {0.0, 0.3, 0.6, 0.0, 0.5, 0.0};
// Reachable from there within the simulator's joint limits.
const Angles kTarget = {0.3, 0.5, 0.5, -0.3, 0.7, 0.3};

// The latest records an out-port writes (at most 100), and how many came.
class Latest {
 public:
  morlet::control::PortReader::Handler handler() {
    return [this](const unsigned char* data, std::size_t size, bool little_endian) {
      RTC::TimedDoubleSeq record;
      morlet::CdrInput in(data, size, little_endian);
      record <<= in;
      Angles values;
      for (CORBA::ULong i = 0; i < record.data.length(); ++i) values.push_back(record.data[i]);
      std::lock_guard<std::mutex> lock(mutex_);
      latest_.push_back(std::move(values));
      if (latest_.size() > 100) latest_.pop_front();
      ++count_;
    };
  }
  std::deque<Angles> latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
  }
  Angles last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_.empty() ? Angles{} : latest_.back();
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Angles> latest_;
  std::size_t count_ = 0;
};

bool allZero(const Angles& v) {
  for (double x : v)
    if (x != 0.0) return false;
  return true;
}

class ArmLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control manager loads two modules, each with its own copy of the
    // generated record definitions: only duplicates that differ count.
    test_support::allowIdenticalModuleDefinitions();

    char dir_template[] = "/tmp/arm-loop-XXXXXX";
    dir_ = mkdtemp(dir_template);
    naming_ = "127.0.0.1:" + std::to_string(morlet::control::freePort());
    // The deployment as it stands, on a naming port of the run's own.
    std::istringstream deployment(readFile(std::string(SOURCE_DIR) + "/deploy/arm/arm.launch"));
    std::ofstream launch(dir_ + "/arm.launch");
    for (std::string line; std::getline(deployment, line);) {
      launch << (line.rfind("naming:", 0) == 0 ? "naming: " + naming_ : line) << "\n";
    }
    launch.close();

    morlet::control::SpawnOptions options;
    options.argv = {kBin + "morlet-launch", dir_ + "/arm.launch"};
    options.workdir = dir_;
    options.log_file = dir_ + "/launch.out";
    launcher_ = std::make_unique<morlet::control::Process>(options);
    const ::testing::AssertionResult up = eventually(
        "the launcher to report the arm loop running",
        [&] { return launchOutput().find("is running") != std::string::npos || !launcher_->running(); }, 90.0);
    ASSERT_TRUE(up && launcher_->running()) << up.message() << "; the system did not come up:\n"
                                            << launchOutput() << logs();
    control_ = std::make_unique<morlet::control::Control>(naming_);
    arm_reader_ = std::make_unique<morlet::control::PortReader>(*control_, "ArmSimulator0.th_pos", arm_.handler());
    vel_reader_ = std::make_unique<morlet::control::PortReader>(*control_, "ArmRateControl0.Vel", vel_.handler());
    ASSERT_TRUE(eventually(
        "the simulated arm's joint angles", [&] { return arm_.count() > 0; }, 20.0))
        << logs();
  }

  void TearDown() override {
    vel_reader_.reset();
    arm_reader_.reset();
    control_.reset();
    if (launcher_ && launcher_->running()) {
      test_support::stopLaunch(kBin, dir_ + "/arm.launch", *launcher_, dir_ + "/launch.out", {"control", "arm"},
                               [&] { return logs(); });
    }
    launcher_.reset();
    if (!HasFailure()) {
      EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    } else {
      std::fprintf(stderr, "run directory kept in %s\n", dir_.c_str());
    }
  }

  std::string launchOutput() const { return readFile(dir_ + "/launch.out"); }
  std::string logs() const {
    std::string all;
    for (const char* p : {"arm", "control"})
      all += std::string("--- ") + p + ".log\n" + readFile(dir_ + "/logs/" + p + ".log");
    return all;
  }

  test_support::ProgramResult armctl(std::vector<std::string> args, double timeout_s = 150.0) {
    args.insert(args.begin(), {kBin + "armctl", "-n", naming_});
    return test_support::runProgram(args, timeout_s, true);
  }

  // The arm's last report: six joint angles and the gripper width.
  Angles lastReport() const { return arm_.last(); }
  Angles joints() const {
    Angles v = lastReport();
    if (v.size() >= 6) v.resize(6);
    return v;
  }
  // Waits until the rate control drives the joints (a velocity that is not
  // all zero): a move is under way.
  ::testing::AssertionResult jointsDriven() {
    return eventually(
        "the move to drive the joints",
        [&] {
          const Angles v = vel_.last();
          return v.size() == 6 && !allZero(v);
        },
        30.0);
  }
  // Waits until the arm's joint angles stay the same for half a second of
  // reports (50 ticks): the arm has stopped.
  ::testing::AssertionResult armStopped(double timeout_s = 20.0) {
    return eventually(
        "the arm to stop",
        [&] {
          const auto all = arm_.latest();
          if (all.size() < 50) return false;
          for (std::size_t k = all.size() - 50; k < all.size(); ++k) {
            if (all[k].size() < 6) return false;
            for (std::size_t j = 0; j < 6; ++j) {
              if (all[k][j] != all.back()[j]) return false;
            }
          }
          return true;
        },
        timeout_s);
  }

  // Moves the arm out of its straight-up start to kPlanarBend and waits
  // until it stands still there.
  void bendOutOfTheStart() {
    const auto bend = armctl(moveArgs(kPlanarBend));
    ASSERT_EQ(bend.exit_code, 0) << bend.out << logs();
    ASSERT_TRUE(armStopped()) << logs();
    const Angles start = joints();
    ASSERT_EQ(start.size(), 6u);
    // Joints 3 and 5 are well away from the stretched arm's zero.
    EXPECT_GT(start[2], 0.3);
    EXPECT_GT(start[4], 0.3);
  }

  std::string dir_;
  std::string naming_;
  std::unique_ptr<morlet::control::Process> launcher_;
  std::unique_ptr<morlet::control::Control> control_;
  Latest arm_;
  Latest vel_;
  std::unique_ptr<morlet::control::PortReader> arm_reader_;
  std::unique_ptr<morlet::control::PortReader> vel_reader_;
};

TEST_F(ArmLoop, the_clients_move_brings_the_tool_frame_to_a_reachable_target_within_the_tolerance) {
  ASSERT_EQ(joints(), (Angles{0, 0, 0, 0, 0, 0})) << "the simulated arm starts straight up";
  ASSERT_NO_FATAL_FAILURE(bendOutOfTheStart());
  const FRAME target = toolFrame(kTarget);
  ASSERT_GT(combinedError(toolFrame(joints()), target), 100.0) << "the target lies well away from the start";

  const auto move = armctl(moveArgs(kTarget));
  ASSERT_EQ(move.exit_code, 0) << move.out << logs();
  EXPECT_NE(move.out.find("arrived at ["), std::string::npos) << move.out;
  ASSERT_TRUE(armStopped()) << logs();
  EXPECT_LE(combinedError(toolFrame(joints()), target), kTolerance_mm + kInFlight_mm)
      << "joints reached: " << ::testing::PrintToString(joints());
  // The rate control writes zeros once the move has ended.
  EXPECT_TRUE(eventually("six zero joint velocities", [&] { return vel_.last() == Angles(6, 0.0); }));
  EXPECT_EQ(control_->state("ArmRateControl0"), "ACTIVE");
}

TEST_F(ArmLoop, the_arm_stops_when_the_rate_control_is_deactivated_mid_move_and_later_moves_are_refused) {
  ASSERT_NO_FATAL_FAILURE(bendOutOfTheStart());
  Morlet::ManagerControl_var arm_manager = control_->manager("arm");
  const pid_t arm_pid = static_cast<pid_t>(arm_manager->pid());
  ASSERT_GT(arm_pid, 0);
  auto mover = std::async(std::launch::async, [&] { return armctl(moveArgs(kTarget)); });
  ASSERT_TRUE(jointsDriven()) << logs();
  // The simulated arm is held while the rate control is deactivated, so
  // that on a loaded machine the move cannot arrive before the cut.
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{arm_pid};
  ASSERT_EQ(kill(arm_pid, SIGSTOP), 0);
  EXPECT_EQ(control_->deactivate("ArmRateControl0"), "INACTIVE");
  ASSERT_EQ(kill(arm_pid, SIGCONT), 0);

  ASSERT_EQ(mover.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the client still waits";
  const auto cut = mover.get();
  EXPECT_EQ(cut.exit_code, 1) << cut.out;
  EXPECT_NE(cut.out.find("move_to() stopped: the arm rate control was deactivated before the arm arrived"),
            std::string::npos)
      << cut.out;
  EXPECT_EQ(cut.out.find("arrived at"), std::string::npos) << cut.out;

  // Zero joint velocities, not the last ones for ever: the arm stands still
  // short of the target.
  EXPECT_TRUE(eventually("six zero joint velocities", [&] { return vel_.last() == Angles(6, 0.0); }))
      << ::testing::PrintToString(vel_.last());
  ASSERT_TRUE(armStopped()) << logs();
  EXPECT_GT(combinedError(toolFrame(joints()), toolFrame(kTarget)), kTolerance_mm) << "the move was cut short";

  // A move asked of the inactive component is refused at once, through the
  // ORB, without putting the component in error.
  const auto refused = armctl(moveArgs(kTarget), 30.0);
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_NE(refused.out.find("move_to() refused: the arm rate control is not active"), std::string::npos)
      << refused.out;
  EXPECT_EQ(control_->state("ArmRateControl0"), "INACTIVE");
  const auto bad = armctl({"move", "100", "0", "600", "0", "nan", "0"}, 30.0);
  EXPECT_EQ(bad.exit_code, 1) << bad.out;
  EXPECT_NE(bad.out.find("every value must be a finite number"), std::string::npos) << bad.out;
  const auto bad_tool = armctl({"tool", "0", "0", "inf"}, 30.0);
  EXPECT_EQ(bad_tool.exit_code, 1) << bad_tool.out;
  EXPECT_NE(bad_tool.out.find("set_tool() refused"), std::string::npos) << bad_tool.out;
  EXPECT_EQ(control_->state("ArmRateControl0"), "INACTIVE");
}

// "arrived" only on arrival: a target whose error is no finite number
// stops the move at once, and the client says why.
TEST_F(ArmLoop, a_move_to_a_target_out_of_all_reach_exits_non_zero_with_the_reason) {
  const Angles start = joints();
  const auto move = armctl({"move", "1e200", "0", "600", "0", "0", "0"}, 60.0);
  EXPECT_EQ(move.exit_code, 1) << move.out << logs();
  EXPECT_NE(move.out.find("armctl: move_to() stopped: the error to the target is not a finite number"),
            std::string::npos)
      << move.out;
  EXPECT_EQ(move.out.find("arrived"), std::string::npos) << move.out;
  ASSERT_TRUE(armStopped()) << logs();
  EXPECT_EQ(joints(), start) << "the arm moved";
  EXPECT_EQ(control_->state("ArmRateControl0"), "ACTIVE");
}

// A second client's target replaces the first's while the first waits: the
// arm goes to the second, whose client says "arrived at"; the first client
// says where the arm went instead.
TEST_F(ArmLoop, a_newer_target_replaces_a_clients_and_that_client_is_told_where_the_arm_went) {
  ASSERT_NO_FATAL_FAILURE(bendOutOfTheStart());
  const std::vector<std::string> back = moveArgs(kPlanarBend);
  auto first = std::async(std::launch::async, [&] { return armctl(moveArgs(kTarget)); });
  ASSERT_TRUE(eventually(
      "the first move to drive the joints",
      [&] {
        const Angles v = vel_.last();
        return v.size() == 6 && !allZero(v);
      },
      30.0))
      << logs();
  const auto second = armctl(back);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the first client still waits";
  const auto replaced = first.get();

  EXPECT_EQ(second.exit_code, 0) << second.out << logs();
  EXPECT_NE(second.out.find("arrived at ["), std::string::npos) << second.out;
  EXPECT_EQ(replaced.exit_code, 1) << replaced.out;
  EXPECT_EQ(replaced.out.find("arrived"), std::string::npos) << replaced.out;
  // The newer target as the second client gave it, in armctl's %g.
  std::ostringstream newer;
  newer << "armctl: move_to() replaced: the arm went to the newer target [";
  for (std::size_t i = 1; i <= 3; ++i) newer << (i > 1 ? ", " : "") << quarn::sprintf("%g", std::stod(back[i]));
  newer << "] mm";
  EXPECT_NE(replaced.out.find(newer.str()), std::string::npos) << replaced.out << "\nexpected: " << newer.str();
  ASSERT_TRUE(armStopped()) << logs();
  EXPECT_LE(combinedError(toolFrame(joints()), toolFrame(kPlanarBend)), kTolerance_mm + kInFlight_mm);
}

// Commands are not data: while the rate control's process is stopped for
// 0.3 s, the arm's reports pile up on the way to it and come back as a
// burst of velocities when it resumes. The arm takes the newest of them
// and drops the rest, so no backlog is left: when the rate control is then
// deactivated, the arm stands a few ticks later, not after working off 30
// stale commands.
TEST_F(ArmLoop, after_a_stall_of_the_rate_control_no_backlog_is_left_and_the_arm_stops_when_it_is_deactivated) {
  ASSERT_NO_FATAL_FAILURE(bendOutOfTheStart());
  auto mover = std::async(std::launch::async, [&] { return armctl(moveArgs(kTarget)); });
  ASSERT_TRUE(jointsDriven()) << logs();

  Morlet::ManagerControl_var manager = control_->manager("control");
  const pid_t control_pid = static_cast<pid_t>(manager->pid());
  ASSERT_GT(control_pid, 0);
  // Resumed whatever becomes of the test, so that the run can be stopped.
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{control_pid};
  ASSERT_EQ(kill(control_pid, SIGSTOP), 0);
  // The arm goes on ticking meanwhile: 30 reports are 0.3 s.
  const std::size_t stalled_from = arm_.count();
  const bool stalled = eventually(
      "30 ticks of the arm while the rate control is stopped", [&] { return arm_.count() >= stalled_from + 30; }, 10.0);
  ASSERT_EQ(kill(control_pid, SIGCONT), 0);
  ASSERT_TRUE(stalled) << logs();
  // The loop runs on for 20 ticks after the burst.
  const std::size_t resumed_from = arm_.count();
  ASSERT_TRUE(eventually(
      "20 ticks of the arm after the resume", [&] { return arm_.count() >= resumed_from + 20; }, 10.0));

  const FRAME before = toolFrame(joints());
  EXPECT_EQ(control_->deactivate("ArmRateControl0"), "INACTIVE");
  ASSERT_EQ(mover.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the client still waits";
  const auto cut = mover.get();
  ASSERT_EQ(cut.exit_code, 1) << "the move must still run when it is cut short: " << cut.out;
  ASSERT_TRUE(armStopped()) << logs();
  const FRAME after = toolFrame(joints());
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i) d2 += (after.pos[i] - before.pos[i]) * (after.pos[i] - before.pos[i]);
  EXPECT_LE(std::sqrt(d2), kStopWithin_mm) << "the tool moved on after the rate control was deactivated";
  // The burst was dropped, and said so.
  EXPECT_NE(readFile(dir_ + "/logs/arm.log").find("joint_grip: "), std::string::npos) << logs();
  // ("1 stale command" when a slow build delivered the burst spread over
  // the ticks.)
  EXPECT_NE(readFile(dir_ + "/logs/arm.log").find(" dropped; the newest was taken"), std::string::npos) << logs();
}

TEST_F(ArmLoop, the_gripper_opens_and_closes_through_the_client) {
  auto width = [&] {
    const Angles r = lastReport();
    return r.size() == 7 ? r[6] : -1.0;
  };
  const auto open = armctl({"open"}, 30.0);
  ASSERT_EQ(open.exit_code, 0) << open.out;
  // The bridge's defaults: open to 0.07 m at 0.01 m/s.
  ASSERT_TRUE(eventually(
      "the open to complete",
      [&] { return armctl({"status"}, 30.0).out.find("condition: 1 open completed") != std::string::npos; }, 60.0))
      << logs();
  EXPECT_GE(width(), 0.07);
  EXPECT_LE(width(), 0.085);
  EXPECT_NE(armctl({"status"}, 30.0).out.find("mode: 0 READY"), std::string::npos);

  const auto close = armctl({"close"}, 30.0);
  ASSERT_EQ(close.exit_code, 0) << close.out;
  ASSERT_TRUE(eventually(
      "the close to complete",
      [&] { return armctl({"status"}, 30.0).out.find("condition: 0 close completed") != std::string::npos; }, 60.0))
      << logs();
  EXPECT_LT(width(), 0.001);

  // A stop interrupts an open under way.
  ASSERT_EQ(armctl({"open"}, 30.0).exit_code, 0);
  ASSERT_TRUE(eventually(
      "the gripper to open a little", [&] { return width() > 0.005; }, 30.0));
  ASSERT_EQ(armctl({"stop"}, 30.0).exit_code, 0);
  const auto stopped = armctl({"status"}, 30.0);
  EXPECT_NE(stopped.out.find("mode: 0 READY"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("condition: 3 interrupted by stop"), std::string::npos) << stopped.out;
}

// The client's command lines as the running loop answers them: a value
// that starts with "-" is a value (the rate control refuses a non-finite
// one, as it does "nan"), a gripper command says it was taken, and the
// client's own wait running out is a move that has not arrived (1), not a
// component that cannot be reached (3).
TEST_F(ArmLoop, the_client_reads_its_arguments_and_exits_as_its_usage_says) {
  ASSERT_NO_FATAL_FAILURE(bendOutOfTheStart());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string said;
  };
  std::vector<std::string> short_wait = {"-w", "0.05", "--"};
  for (const std::string& v : moveArgs(kTarget)) short_wait.push_back(v);
  const Case cases[] = {
      {{"move", "300", "0", "600", "0", "-inf", "0"}, 1, "every value must be a finite number"},
      {{"open"}, 0, "open: command taken (see status)\n"},
      {{"stop"}, 0, "stop: command taken (see status)\n"},
      {{"close"}, 0, "close: command taken (see status)\n"},
      {short_wait, 1, "armctl: no answer within 0.05 s (-w); the move may still run\n"},
  };
  for (const Case& c : cases) {
    const auto r = armctl(c.args, 60.0);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << logs();
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
  }
  // The move that the client stopped waiting for goes on to its target.
  EXPECT_TRUE(jointsDriven()) << logs();
  ASSERT_TRUE(armStopped(120.0)) << logs();
  EXPECT_LE(combinedError(toolFrame(joints()), toolFrame(kTarget)), kTolerance_mm + kInFlight_mm);
}

}  // namespace
