// The velocity selector and the pose seeder as the programs
// VelocitySelectorComp and PoseSeederComp, driven by the control tool: the
// joystick taking over from autonomous commands and giving way again after
// half a second, one start pose per activation with a changed configuration
// at the next one, and launchers that carry on when their component cannot
// be created.
#include "Ulx.hh"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "programs.h"

namespace {

using morlet::control::PortReader;
using morlet::control::PortWriter;
using test_programs::Collector;
using test_programs::encode;
using test_support::eventually;

Ulx::TimedVelocity command(double vx) {
  Ulx::TimedVelocity v;
  v.tm.sec = 0;
  v.tm.nsec = 0;
  v.vx = vx;
  v.vy = 0.0;
  v.w = 0.0;
  return v;
}

bool hasVx(Collector<Ulx::TimedVelocity>& c, double vx) {
  const auto records = c.records();
  return std::any_of(records.begin(), records.end(), [vx](const Ulx::TimedVelocity& r) { return r.vx == vx; });
}

double now_s() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec * 1e-6;
}

TEST(VelocitySelectorProgram, a_joystick_command_takes_over_and_autonomous_ones_pass_again_after_half_a_second) {
  test_programs::Programs programs;
  programs.start("selector", "VelocitySelectorComp", {}, {"VelocitySelector0"});
  Collector<Ulx::TimedVelocity> out;
  PortReader reader(programs.control(), "VelocitySelector0.outVel", out.handler());
  PortWriter joystick(programs.control(), "VelocitySelector0.inVelJoy");
  PortWriter autonomous(programs.control(), "VelocitySelector0.inVelAuto");
  programs.ctl({"activate", "VelocitySelector0"});
  const bool le = omni::myByteOrder != 0;

  // No joystick yet: autonomous commands pass.
  autonomous.write(encode(command(0.3)), le);
  ASSERT_TRUE(eventually("the autonomous 0.3 m/s", [&] { return hasVx(out, 0.3); })) << programs.log("selector");

  // The joystick takes over; an autonomous command taken right after it is
  // dropped, which shows once a later joystick command comes out alone.
  joystick.write(encode(command(-0.2)), le);
  ASSERT_TRUE(eventually("the joystick's -0.2 m/s", [&] { return hasVx(out, -0.2); }));
  autonomous.write(encode(command(0.4)), le);
  ASSERT_TRUE(eventually("the autonomous 0.4 m/s to be read", [&] { return autonomous.unread() == 0; }));
  joystick.write(encode(command(-0.9)), le);
  ASSERT_TRUE(eventually("the joystick's -0.9 m/s", [&] { return hasVx(out, -0.9); }));
  const auto joystick_seen = std::chrono::steady_clock::now();
  EXPECT_FALSE(hasVx(out, 0.4)) << "passed within half a second of a joystick command";

  // Autonomous commands offered at every poll are dropped until the joystick
  // has been silent for half a second, then pass.
  ASSERT_TRUE(eventually(
      "the autonomous 0.5 m/s after the joystick's silence",
      [&] {
        autonomous.write(encode(command(0.5)), le);
        return hasVx(out, 0.5);
      },
      10.0));
  const double silent_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - joystick_seen).count();
  // The joystick command was read a little before its output reached us.
  EXPECT_GE(silent_s, 0.4) << "an autonomous command passed after only " << silent_s << " s of joystick silence";

  programs.ctl({"deactivate", "VelocitySelector0"});
}

TEST(PoseSeederProgram, publishes_one_start_pose_per_activation_and_a_changed_one_at_the_next_activation) {
  test_programs::Programs programs;
  programs.start("seeder", "PoseSeederComp", {}, {"PoseSeeder0"});
  Collector<Ulx::TimedPosition> out;
  PortReader reader(programs.control(), "PoseSeeder0.Position", out.handler());

  const double before_s = now_s();
  programs.ctl({"activate", "PoseSeeder0"});
  const double after_s = now_s();
  ASSERT_TRUE(eventually("the seeded pose", [&] { return out.size() == 1; })) << programs.log("seeder");
  Ulx::TimedPosition first = out.records()[0];
  EXPECT_DOUBLE_EQ(first.x, 1.5);
  EXPECT_DOUBLE_EQ(first.y, 2.0);
  EXPECT_DOUBLE_EQ(first.theta, 0.0);
  const double stamp_s = first.tm.sec + first.tm.nsec * 1e-9;
  EXPECT_GE(stamp_s, before_s - 1e-6);
  EXPECT_LE(stamp_s, after_s + 1e-6);

  programs.ctl({"set", "PoseSeeder0", "01_x", "4.5"});
  programs.ctl({"set", "PoseSeeder0", "03_th", "-1.5"});
  EXPECT_NE(programs.ctl({"get", "PoseSeeder0", "01_x"}).find("4.5"), std::string::npos);
  programs.ctl({"deactivate", "PoseSeeder0"});
  EXPECT_EQ(out.size(), 1u) << "written while active or at deactivation";
  programs.ctl({"activate", "PoseSeeder0"});
  ASSERT_TRUE(eventually("the pose of the second activation", [&] { return out.size() == 2; }));
  const Ulx::TimedPosition second = out.records()[1];
  EXPECT_DOUBLE_EQ(second.x, 4.5);
  EXPECT_DOUBLE_EQ(second.y, 2.0);
  EXPECT_DOUBLE_EQ(second.theta, -1.5);
  programs.ctl({"deactivate", "PoseSeeder0"});
  EXPECT_EQ(out.size(), 2u);
}

// These two launchers ignore a failed creation: the manager keeps running,
// without the component, and ends cleanly when asked.
class IgnoringLauncher : public ::testing::TestWithParam<std::string> {};

TEST_P(IgnoringLauncher, keeps_its_manager_running_when_the_component_cannot_be_created) {
  const std::string type = GetParam();
  test_programs::Programs programs;
  // A rate that is not a number makes the manager refuse the instance.
  morlet::control::Process& process =
      programs.start("lone", type + "Comp", {type + "0.exec_cxt.periodic.rate=never"}, {});
  // The manager registers its name once its module init is done: wait for
  // the refusal too.
  ASSERT_TRUE(eventually("the manager lone and its refusal of the rate", [&] {
    const auto managers = programs.control().managerNames();
    return std::find(managers.begin(), managers.end(), "lone") != managers.end() &&
           programs.log("lone").find(
               "exec_cxt.periodic.rate = never (manager configuration) refused: not a number of Hz") !=
               std::string::npos;
  })) << programs.log("lone");
  EXPECT_TRUE(process.running());
  const auto components = programs.control().componentNames();
  EXPECT_TRUE(std::find(components.begin(), components.end(), type + "0") == components.end());
  // Programs ends it and expects a clean exit.
}

INSTANTIATE_TEST_SUITE_P(Programs, IgnoringLauncher, ::testing::Values("VelocitySelector", "PoseSeeder"),
                         [](const auto& p) { return p.param; });

}  // namespace
