// The built module ArmSimulator.so loaded into a manager, as a deployment
// loads it: its init function, its profile, one instance at most, and the
// arm moving on the manager's own execution context and the real clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "morlet/DataPort.h"
#include "morlet/Manager.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"
#include "morlet/testing/TestManager.h"

namespace {

using Seq = RTC::TimedDoubleSeq;
using Clock = std::chrono::steady_clock;

// The modules path comes from a macro set by the build, so the module can be loaded below by its
// bare name. A rate of 200 gives the periodic context a tick about every 5 ms.
RTC::Manager* manager() {
  return morlet::testing::testManager(
      "arm_simulator_module_test",
      {std::string("manager.modules.path=") + ARM_SIMULATOR_MODULE_DIR, "exec_cxt.periodic.rate=200"});
}

TEST(ArmSimulatorModule, loads_registers_its_profile_and_moves_the_gripper_on_the_real_clock) {
  RTC::Manager* m = manager();
  ASSERT_TRUE(m->activateManager());
  std::string error;
  ASSERT_TRUE(m->loadModule("ArmSimulator", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("ArmSimulator");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "ArmSimulator0");
  EXPECT_EQ(m->createComponent("ArmSimulator"), nullptr) << "a second instance";

  const morlet::testing::ProfileEntries profile = {
      {"implementation_id", "ArmSimulator"},
      {"type_name", "ArmSimulator"},
      {"description", "ArmSimulator"},
      {"version", "1.0.0"},
      {"vendor", "Zanvor"},
      {"category", "ArmSimulator"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(c->getProperties(), profile)) << "no rate key, no configuration";

  // The tap is attached before activation so that the record published at activation is the first
  // one it holds; the check on seen.front() depends on that.
  morlet::testing::Tap<Seq> out("out", *c->findOutPort("th_pos"));
  morlet::testing::Feeder<Seq> in("in", *c->findInPort("joint_grip"));
  // Taken before the activation is requested, so the elapsed time can only exceed the time the arm
  // has integrated. That keeps the upper bound on the width valid however late the threads run.
  const Clock::time_point before = Clock::now();
  ASSERT_TRUE(c->requestActivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);

  // Opening at 10 mm/s: the width grows, and never faster than the time
  // since the activation allows.
  Seq command;
  command.tm.sec = 0;
  command.tm.nsec = 0;
  command.data.length(7);
  for (CORBA::ULong i = 0; i < 7; ++i) command.data[i] = i == 6 ? 0.01 : 0.0;
  in.write(command);
  std::vector<Seq> seen;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  double width = 0.0;
  // The command is written once and fades, so the width tends to about 0.01 x (0.1 + 1.0) = 0.011
  // m. The 2 mm waited for lies well below that and takes roughly 0.2 s; the 20 s deadline only
  // guards against a hang.
  while (width < 0.002 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const Seq& s : out.take()) {
      ASSERT_EQ(s.data.length(), 7u);
      width = s.data[6];
      seen.push_back(s);
    }
  }
  const double elapsed_s = std::chrono::duration<double>(Clock::now() - before).count();
  ASSERT_GE(width, 0.002) << "waited 20 s for the gripper to open 2 mm";
  EXPECT_LE(width, 0.01 * elapsed_s) << "moved faster than 10 mm/s";
  ASSERT_FALSE(seen.empty());
  for (CORBA::ULong i = 0; i < 7; ++i) EXPECT_EQ(seen.front().data[i], 0.0) << "published at activation, channel " << i;
  for (const Seq& s : seen) {
    // Compared exactly: a zero velocity adds exactly zero whatever the tick time, so no tolerance
    // is needed even on the real clock.
    for (CORBA::ULong i = 0; i < 6; ++i) EXPECT_EQ(s.data[i], 0.0) << "joint " << i + 1 << " moved";
  }

  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
}

}  // namespace
