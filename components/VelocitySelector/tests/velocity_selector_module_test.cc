// The built module VelocitySelector.so loaded into a manager, as a
// deployment loads it: its init function, its profile, and commands through
// its running execution context on the host clock.
#include "Corvane.hh"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "eventually.h"
#include "morlet/Manager.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"
#include "morlet/testing/TestManager.h"

namespace {

RTC::Manager* manager() {
  return morlet::testing::testManager("velocity_selector_module_test",
                                      {std::string("manager.modules.path=") + VELOCITY_SELECTOR_MODULE_DIR});
}

Ulx::TimedVelocity command(double vx) {
  Ulx::TimedVelocity v;
  v.tm.sec = 0;
  v.tm.nsec = 0;
  v.vx = vx;
  v.vy = 0.0;
  v.w = 0.0;
  return v;
}

}  // namespace

TEST(VelocitySelectorModule, loads_registers_its_profile_and_selects_on_its_own_context) {
  RTC::Manager* m = manager();
  ASSERT_TRUE(m->activateManager());
  std::string error;
  ASSERT_TRUE(m->loadModule("VelocitySelector", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("VelocitySelector");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "VelocitySelector0");

  const morlet::testing::ProfileEntries profile = {
      {"implementation_id", "VelocitySelector"},
      {"type_name", "VelocitySelector"},
      {"description", "VelocitySelector component"},
      {"version", "1.0"},
      {"vendor", "Holmra"},
      {"category", "example"},
      {"activity_type", "SPORADIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "10"},
      {"language", "C++"},
      {"lang_type", "compile"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(c->getProperties(), profile))
      << "no rate key and no configuration parameter";

  morlet::testing::Feeder<Ulx::TimedVelocity> joystick("joystick", *c->findInPort("inVelJoy"));
  morlet::testing::Feeder<Ulx::TimedVelocity> autonomous("autonomous", *c->findInPort("inVelAuto"));
  morlet::testing::Tap<Ulx::TimedVelocity> out("out", *c->findOutPort("outVel"));
  ASSERT_TRUE(c->requestActivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);
  // The commands written since the last call, once there is one.
  std::vector<Ulx::TimedVelocity> got;
  const auto next = [&](const std::string& what) {
    got.clear();
    return test_support::eventually(what, [&] {
      for (auto& s : out.take()) got.push_back(s);
      return !got.empty();
    });
  };

  // No joystick command yet: autonomous commands pass.
  autonomous.write(command(0.5));
  ASSERT_TRUE(next("the autonomous command"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_DOUBLE_EQ(got[0].vx, 0.5);

  // A joystick command passes and holds the next autonomous one back.
  joystick.write(command(-0.25));
  ASSERT_TRUE(next("the joystick command"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_DOUBLE_EQ(got[0].vx, -0.25);
  autonomous.write(command(0.75));
  // Once the autonomous command has been taken, a joystick command written
  // after it comes out first only if the autonomous one was dropped.
  morlet::InPortBase* auto_port = c->findInPort("inVelAuto");
  const std::string auto_id = morlet::transport(*auto_port).connections().at(0).id;
  ASSERT_TRUE(test_support::eventually("the autonomous command to be read",
                                       [&] { return morlet::transport(*auto_port).unread(auto_id) == 0; }));
  joystick.write(command(-1.0));
  ASSERT_TRUE(next("the second joystick command"));
  EXPECT_DOUBLE_EQ(got[0].vx, -1.0) << "an autonomous command within half a second of the joystick's was forwarded";

  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
}
