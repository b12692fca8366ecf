// The built module PoseSeeder.so loaded into a manager, as a deployment
// loads it: its init function, its profile, and one record on the host
// clock at activation.
#include "Ulx.hh"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morlet/Manager.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"
#include "morlet/testing/TestManager.h"

namespace {

// The module directory comes from the build as a macro; the manager looks there for the module by
// name.
RTC::Manager* manager() {
  return morlet::testing::testManager("pose_seeder_module_test",
                                      {std::string("manager.modules.path=") + POSE_SEEDER_MODULE_DIR});
}

}  // namespace

TEST(PoseSeederModule, loads_registers_its_profile_and_publishes_on_the_host_clock_at_activation) {
  RTC::Manager* m = manager();
  ASSERT_TRUE(m->activateManager());
  std::string error;
  // Loading registers the component type, so it has to succeed before createComponent can find
  // "PoseSeeder".
  ASSERT_TRUE(m->loadModule("PoseSeeder", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("PoseSeeder");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "PoseSeeder0");

  // Written out in full instead of taken from poseseeder_spec, so that a changed entry in the
  // built module is noticed.
  const morlet::testing::ProfileEntries profile = {
      {"implementation_id", "PoseSeeder"},
      {"type_name", "PoseSeeder"},
      {"description", "PoseSeeder"},
      {"version", "1.0.0"},
      {"vendor", "Marvesk"},
      {"category", "Localization"},
      {"activity_type", "SPORADIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "2"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.01_x", "1.5"},
      {"conf.default.02_y", "2.0"},
      {"conf.default.03_th", "0.0"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(c->getProperties(), profile)) << "no rate key";

  // Two instances at most, each with its own configuration.
  RTC::DataFlowComponentBase* second = m->createComponent("PoseSeeder");
  // "max_instance" is 2: this second creation succeeds, and the third below must give null.
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getInstanceName(), "PoseSeeder1");
  EXPECT_EQ(m->createComponent("PoseSeeder"), nullptr) << "a third instance";

  // Connected before the activation, since the one record is written during it and a later tap
  // would miss it.
  morlet::testing::Tap<Ulx::TimedPosition> out("out", *c->findOutPort("Position"));
  // The clock is read on both sides of the activation, so the stamp must lie between the two
  // readings.
  timeval before{};
  gettimeofday(&before, nullptr);
  ASSERT_TRUE(c->requestActivate());
  // requestActivate only asks for the change; the state and the record are looked at once the
  // request is done, within 5 seconds.
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  timeval after{};
  gettimeofday(&after, nullptr);
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);

  const std::vector<Ulx::TimedPosition> got = out.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_DOUBLE_EQ(got[0].x, 1.5);
  EXPECT_DOUBLE_EQ(got[0].y, 2.0);
  EXPECT_DOUBLE_EQ(got[0].theta, 0.0);
  // Near 1.7e9 seconds a double resolves about 0.24 microseconds, fine enough to compare
  // microsecond times.
  const double stamp = got[0].tm.sec + got[0].tm.nsec * 1e-9;
  EXPECT_GE(stamp, before.tv_sec + before.tv_usec * 1e-6);
  EXPECT_LE(stamp, after.tv_sec + after.tv_usec * 1e-6);
  EXPECT_EQ(got[0].tm.nsec % 1000, 0u) << "microseconds times 1000";

  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
}
