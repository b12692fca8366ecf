// The drive unit stepped by hand with the real servo library and the
// simulated controller in a process of its own on a pseudo-terminal: what
// the wheels do, as the controller's log of the true motion shows it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServoSimProcess.h"
#include "TempDir.h"
#include "VemmetVt2.h"
#include "morlet/testing/ComponentHarness.h"

namespace {

using Harness = morlet::testing::ComponentHarness<VemmetVt2>;
using servo_sim::testing::MotionLine;
using servo_sim::testing::readMotionLog;
using servo_sim::testing::ServoSimProcess;
using vemmet::testing::TempDir;

// Comes to about 84313.9 counts per radian of wheel angle. At 5 rad/s that is 4215.7 counts in 10
// ms and at 10 rad/s 8431.4, which is where the whole numbers 4215 and 8431 in the tests come
// from.
const double kCountsPerRad = 8000.0 / 6.283185307179586 * 66.22;

class DriveUnitOnSimulator : public ::testing::Test {
 protected:
  // out_ is declared before old_cout_, so its buffer already exists when std::cout is pointed at
  // it here.
  DriveUnitOnSimulator() : old_cout_(std::cout.rdbuf(out_.rdbuf())) {
    morlet::LogSettings::setSink(&log_);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    // The killed-controller test counts repeats of one message, so the repeat window is zero
    // during a test; the destructor puts it back to 1.0.
    morlet::LogSettings::setRepeatWindow(0.0);
    // An empty old_dir_ marks a failed getcwd, and the destructor then skips the way back.
    if (getcwd(old_dir_, sizeof old_dir_) == nullptr) old_dir_[0] = '\0';
    if (chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir " + dir_.path());
  }
  ~DriveUnitOnSimulator() override {
    // The harness goes first, while the controller process and the captured streams still exist.
    // std::cout gets its own buffer back before out_ is destroyed with the other members.
    harness_.reset();
    sim_.reset();
    if (old_dir_[0] && chdir(old_dir_) != 0) std::perror("chdir");
    std::cout.rdbuf(old_cout_);
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  // Starts the controller, points the side file at it and activates the
  // drive unit.
  void running(const std::vector<std::string>& sim_options = {}) {
    std::vector<std::string> options = {"--log", dir_.file("motion.log")};
    options.insert(options.end(), sim_options.begin(), sim_options.end());
    sim_ = std::make_unique<ServoSimProcess>(SERVO_SIM_PROGRAM, dir_.file("ttyServo"), options);
    // The controller has to be started before this, since link() supplies the device name, and the
    // file has to be in the working directory before the harness initializes the component.
    dir_.write("VemmetVt2.conf", "conf.default.DeviceFileName: " + sim_->link() + "\n");
    harness_ = std::make_unique<Harness>(VemmetVt2::profile());
    ASSERT_TRUE(harness_->initialize());
    feeder_ = &harness_->feed<Ulx::TimedVelocity>("InTargetVelocity");
    tap_ = &harness_->tap<RTC::TimedDoubleSeq>("OutWheelAngle");
    harness_->activate();
    ASSERT_TRUE(harness_->component().linkUsable()) << log_.str();
  }

  // One cycle, with a command first when `vx` is given, and a short pause
  // so that the cycles span real time as they would at their own rate.
  void cycle(double vx = std::nan("")) {
    // NaN stands for no command: nothing is written and the step runs without new input.
    if (!std::isnan(vx)) {
      Ulx::TimedVelocity v;
      v.tm.sec = 1;
      v.tm.nsec = 0;
      v.vx = vx;
      v.vy = 0.0;
      v.w = 0.0;
      feeder_->write(v);
    }
    harness_->step();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }

  // Reads the log from its start on each call, so the result covers the whole test so far,
  // activation included, in log order. An event that did not occur gives an empty vector.
  std::vector<MotionLine> motion(const std::string& event) {
    std::vector<MotionLine> out;
    for (const auto& l : readMotionLog(dir_.file("motion.log")))
      if (l.event == event) out.push_back(l);
    return out;
  }

  VemmetVt2& c() { return harness_->component(); }

  std::ostringstream out_, log_;
  std::streambuf* old_cout_;
  char old_dir_[4096];
  TempDir dir_;
  std::unique_ptr<ServoSimProcess> sim_;
  std::unique_ptr<Harness> harness_;
  // Both point into harness_ and own nothing, so they must not be used once harness_ is reset.
  morlet::testing::Feeder<Ulx::TimedVelocity>* feeder_ = nullptr;
  morlet::testing::Tap<RTC::TimedDoubleSeq>* tap_ = nullptr;
};

}  // namespace

TEST_F(DriveUnitOnSimulator, the_servo_is_set_up_as_the_drive_unit_needs_it) {
  running();
  std::vector<MotionLine> modes = motion("mode");
  ASSERT_EQ(modes.size(), 1u);
  // The set-up is read back and logged; the controller kept what it was sent.
  morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
  // running() activated the component at warning level. A second activation at info level brings
  // the set-up lines into the log.
  harness_->deactivate();
  harness_->activate();
  // The limit equals 10 rad/s in counts per 10 ms, the same 8431 that the stop test sees as its
  // speed command.
  EXPECT_NE(log_.str().find("veloc_limit     :       8431"), std::string::npos);
  EXPECT_NE(log_.str().find("enc_dir         :         -1"), std::string::npos);
  EXPECT_NE(log_.str().find("drive_dir       :          1"), std::string::npos);
}

TEST_F(DriveUnitOnSimulator, a_velocity_command_turns_the_wheels_at_the_commanded_rate) {
  running();
  for (int i = 0; i < 80; ++i) cycle(0.5);  // 5 rad/s per wheel: 4215 units
  const auto angles = tap_->take();
  ASSERT_EQ(angles.size(), 64u) << "the tap keeps the newest 64";

  // The controller ran both wheels forward at 4215 counts per 10 ms.
  const auto commands = motion("set_veloc");
  // One speed command per cycle: activation adds none, so in these tests command i belongs to
  // cycle i.
  ASSERT_EQ(commands.size(), 80u);
  for (const auto& c : commands) {
    EXPECT_EQ(c.command[0], 4215);
    EXPECT_EQ(c.veloc[0], 4215.0);
    EXPECT_EQ(c.veloc[1], 4215.0);
  }
  // The published angles are the counts the controller reported, and they
  // grew at 5 rad/s on the host clock.
  const auto reads = motion("get_posit");
  ASSERT_EQ(reads.size(), 80u);
  for (std::size_t k = 0; k < angles.size(); ++k) {
    // The tap dropped the first 16 of the 80 angles, so angle 0 pairs with read 80 - 64 + 0 = 16
    // and angle 63 with read 79.
    const MotionLine& read = reads[reads.size() - angles.size() + k];
    // The tolerance is below one count. At this speed the wheel moves over a thousand counts in
    // the 3 ms pause, so an angle paired with a neighbouring read would fail.
    EXPECT_NEAR(angles[k].data[0] * kCountsPerRad, read.counts[0], 0.6) << k;
    EXPECT_NEAR(angles[k].data[1] * kCountsPerRad, read.counts[1], 0.6) << k;
  }
  const auto& first = angles.front();
  const auto& last = angles.back();
  // The nanoseconds become doubles before the subtraction because they are unsigned: from 1.9 s to
  // 2.1 s their difference is negative and would wrap.
  const double dt = (last.tm.sec - first.tm.sec) + (double(last.tm.nsec) - double(first.tm.nsec)) * 1e-9;
  // 64 angles span 63 pauses of at least 3 ms, about 0.19 s, so the rate is taken over a long
  // enough time.
  ASSERT_GT(dt, 0.15);
  const double rate = (last.data[0] - first.data[0]) / dt;
  EXPECT_NEAR(rate, 5.0, 0.5) << "over " << dt << " s";
  EXPECT_NEAR(last.data[1] - first.data[1], last.data[0] - first.data[0], 2.0 / kCountsPerRad);
}

TEST_F(DriveUnitOnSimulator, a_stop_reaches_the_wheels_in_the_next_cycle_and_the_panel_go_releases_them) {
  running();
  cycle(1.0);
  cycle(1.0);  // 10 rad/s: 8431 units
  c().bumperServant().Stop();
  cycle();
  c().bumperServant().Go();
  cycle();
  c().panelServant().Go();
  cycle();
  const auto commands = motion("set_veloc");
  // Commands 0 and 1 are at speed, 2 follows the stop, 3 the bumper's go and 4 the panel's go. The
  // last three cycles bring no new velocity.
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[1].command[0], 8431);
  EXPECT_EQ(commands[2].command[0], 0) << "stopped at once";
  EXPECT_EQ(commands[2].veloc[1], 0.0);
  EXPECT_EQ(commands[3].command[0], 0) << "the bumper's go does not release";
  // 3541 counts per 10 ms is 4.2 rad/s, so the release neither returns to 8431 nor drops to zero
  // in one cycle.
  EXPECT_EQ(commands[4].command[0], 3541) << "released: ramping down from 10 rad/s toward the zero target";
  EXPECT_EQ(commands[4].command[1], 3541);
}

TEST_F(DriveUnitOnSimulator, deactivation_stops_the_wheels) {
  running();
  for (int i = 0; i < 3; ++i) cycle(0.5);
  harness_->deactivate();
  const auto commands = motion("set_veloc");
  // Three cycles give three commands and the deactivation adds the fourth, which is the zero.
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands.back().command[0], 0);
  EXPECT_EQ(commands.back().veloc[0], 0.0);
  EXPECT_TRUE(motion("watchdog").empty()) << "stopped by the drive unit, not by the controller's watchdog";
}

TEST_F(DriveUnitOnSimulator, a_silent_controller_fails_the_cycle_and_the_wheels_are_stopped_at_once) {
  running({"--silent", "get_posit:4"});
  for (int i = 0; i < 4; ++i) cycle(0.5);
  EXPECT_FALSE(c().linkUsable());
  EXPECT_NE(log_.str().find(" not get Wheel Angle data"), std::string::npos);
  const auto commands = motion("set_veloc");
  // The fourth cycle fails on its position read and sends the zero in place of its own speed, so
  // the total stays at four.
  ASSERT_EQ(commands.size(), 4u) << "three cycles and one zero";
  EXPECT_EQ(commands.back().command[0], 0);
  EXPECT_EQ(commands.back().command[1], 0);
  EXPECT_TRUE(motion("watchdog").empty());
}

TEST_F(DriveUnitOnSimulator, a_killed_controller_leaves_the_drive_unit_reporting_errors) {
  running();
  for (int i = 0; i < 3; ++i) cycle(0.5);
  sim_->kill();
  for (int i = 0; i < 4; ++i) cycle(0.5);
  EXPECT_FALSE(c().linkUsable());
  const std::string log = log_.str();
  EXPECT_NE(log.find(" not get Wheel Angle data"), std::string::npos);
  std::size_t device_errors = 0;
  for (std::size_t at = log.find(" Device error"); at != std::string::npos; at = log.find(" Device error", at + 1))
    ++device_errors;
  // Of the four cycles after the kill, the first reports the missing wheel angle and the other
  // three a device error.
  EXPECT_EQ(device_errors, 3u);
  EXPECT_EQ(harness_->state(), RTC::LifeCycleState::Active) << "never the error state";
  harness_->deactivate();
  // Resetting here runs the shutdown inside the test with the controller already gone; the
  // destructor's later reset then finds nothing to do.
  harness_.reset();  // shutdown closes the link without trouble
}
