// The built module VelocitySelector.so loaded into a manager, as a
// deployment loads it: its init function, its profile, and commands through
// its running execution context on the host clock.
#include "Corvane.hh"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morlet/Manager.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/TestManager.h"

namespace {

RTC::Manager* manager() {
  return morlet::testing::testManager("velocity_selector_module_test", {std::string("manager.modules.path=") + VELOCITY_SELECTOR_MODULE_DIR});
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

// Waits until `tap` holds `n` samples in all, up to five seconds.
std::vector<Ulx::TimedVelocity> waitFor(morlet::testing::Tap<Ulx::TimedVelocity>& tap, std::size_t n) {
  std::vector<Ulx::TimedVelocity> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    for (auto& s : tap.take()) got.push_back(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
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

  const std::vector<std::pair<std::string, std::string>> profile = {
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
  const std::vector<std::string> keys = c->getProperties().propertyNames();
  std::vector<std::string> profile_keys;
  for (const auto& k : keys) {
    if (k != "instance_name") profile_keys.push_back(k);
  }
  ASSERT_EQ(profile_keys.size(), profile.size()) << "no rate key and no configuration parameter";
  for (std::size_t i = 0; i < profile.size(); ++i) {
    EXPECT_EQ(profile_keys[i], profile[i].first) << "key " << i;
    EXPECT_EQ(c->getProperties().getProperty(profile[i].first), profile[i].second);
  }

  morlet::testing::Feeder<Ulx::TimedVelocity> joystick("joystick", *c->findInPort("inVelJoy"));
  morlet::testing::Feeder<Ulx::TimedVelocity> autonomous("autonomous", *c->findInPort("inVelAuto"));
  morlet::testing::Tap<Ulx::TimedVelocity> out("out", *c->findOutPort("outVel"));
  ASSERT_TRUE(c->requestActivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);

  // No joystick command yet: autonomous commands pass.
  autonomous.write(command(0.5));
  auto got = waitFor(out, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_DOUBLE_EQ(got[0].vx, 0.5);

  // A joystick command passes and holds the next autonomous one back.
  joystick.write(command(-0.25));
  got = waitFor(out, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_DOUBLE_EQ(got[0].vx, -0.25);
  autonomous.write(command(0.75));
  // Once the autonomous command has been taken, a joystick command written
  // after it comes out first only if the autonomous one was dropped.
  morlet::InPortBase* auto_port = c->findInPort("inVelAuto");
  const std::string auto_id = auto_port->connections().at(0).id;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (auto_port->unread(auto_id) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(auto_port->unread(auto_id), 0u);
  joystick.write(command(-1.0));
  got = waitFor(out, 1);
  ASSERT_FALSE(got.empty());
  EXPECT_DOUBLE_EQ(got[0].vx, -1.0) << "an autonomous command within half a second of the joystick's was forwarded";

  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
}
