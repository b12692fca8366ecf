// The built module Odometry.so loaded into a manager, as a deployment loads
// it: its init function, its profile, and one localised pose and two wheel
// samples through its running execution context.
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

// The module directory goes in as a manager property, so that loadModule() further down can name
// the module as plain "Odometry".
RTC::Manager* manager() {
  return morlet::testing::testManager("odometry_module_test",
                                      {std::string("manager.modules.path=") + ODOMETRY_MODULE_DIR});
}

}  // namespace

TEST(OdometryModule, loads_registers_its_profile_and_integrates_on_its_own_context) {
  RTC::Manager* m = manager();
  ASSERT_TRUE(m->activateManager());
  std::string error;
  ASSERT_TRUE(m->loadModule("Odometry", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("Odometry");
  ASSERT_NE(c, nullptr);
  // The instance name is the type name followed by a number that starts at 0.
  EXPECT_EQ(c->getInstanceName(), "Odometry0");

  // The expected values are strings, so "1000.0" is compared as text. The wheel IDs 0 and 1 also
  // matter below: they make data[0] the left wheel's angle and data[1] the right one's.
  const morlet::testing::ProfileEntries profile = {
      {"implementation_id", "Odometry"},
      {"type_name", "Odometry"},
      {"description", "detect position by Odometry"},
      {"version", "4.0.0"},
      {"vendor", "Holmra Pexlor"},
      {"category", "Localization"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "10"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"exec_cxt.periodic.rate", "1000.0"},
      {"conf.default.leftWheelID", "0"},
      {"conf.default.rightWheelID", "1"},
      {"conf.default.radiusOfLeftWheel", "0.1"},
      {"conf.default.radiusOfRightWheel", "0.1"},
      {"conf.default.lengthOfAxle", "0.441"},
      {"conf.default.radiusOfBodyArea", "0.45"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(c->getProperties(), profile));

  morlet::InPortBase* wheel_port = c->findInPort("CurrentWheelAngle");
  morlet::InPortBase* pose_port = c->findInPort("LocalizedPosition");
  morlet::OutPortBase* out_port = c->findOutPort("OdometryPosition");
  // These three stop the test on failure, because the pointers are dereferenced from here on.
  ASSERT_NE(wheel_port, nullptr);
  ASSERT_NE(pose_port, nullptr);
  ASSERT_NE(out_port, nullptr);
  EXPECT_EQ(wheel_port->dataType().name, "TimedDoubleSeq");
  EXPECT_EQ(pose_port->dataType().name, "TimedPose2D");
  EXPECT_EQ(out_port->dataType().name, "TimedPose2D");

  // The feeders and the tap are attached before activation, so that the first output is not
  // missed.
  morlet::testing::Feeder<RTC::TimedDoubleSeq> wheels("wheels", *wheel_port);
  morlet::testing::Feeder<Ulx::TimedPose2D> localized("localized", *pose_port);
  morlet::testing::Tap<Ulx::TimedPose2D> odometry("odometry", *out_port);

  // Activation is a request that the component's own execution context carries out, so the state
  // is checked after the wait.
  ASSERT_TRUE(c->requestActivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);

  Ulx::TimedPose2D start;
  start.tm.sec = 1;
  start.tm.nsec = 0;
  start.data.position.x = 1.0;
  start.data.position.y = 2.0;
  start.data.heading = 0.0;
  localized.write(start);
  RTC::TimedDoubleSeq sample;
  // A CORBA sequence starts with length 0 and must be sized before its elements are assigned.
  sample.data.length(2);
  sample.tm.sec = 100;
  sample.tm.nsec = 0;
  sample.data[0] = 0.0;
  sample.data[1] = 0.0;
  wheels.write(sample);
  // The zero angles were the baseline. 10 ms later the left wheel stands at 0.1 rad and the right
  // one at 0.12 rad, a slight turn to the left.
  sample.tm.nsec = 10000000;
  sample.data[0] = 0.1;
  sample.data[1] = 0.12;
  wheels.write(sample);

  std::vector<Ulx::TimedPose2D> out;
  // The condition may run several times and take() hands over what has arrived so far, so the
  // samples are gathered in `out`.
  ASSERT_TRUE(test_support::eventually("the seeded pose and one integrated pose", [&] {
    for (auto& s : odometry.take()) out.push_back(s);
    return out.size() >= 2;
  }));
  // The wait ends at two or more; this refuses a third pose, such as one for the baseline sample.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].data.position.x, 1.0);
  EXPECT_DOUBLE_EQ(out[0].data.position.y, 2.0);
  // The worked example's step from (1, 2, 0).
  EXPECT_NEAR(out[1].data.position.x, 1.0113618, 5e-8);
  // The sideways step follows from the mean heading: 0.0113618 * 0.00468433 / 2 is about
  // 0.0000266.
  EXPECT_NEAR(out[1].data.position.y, 2.0000266, 5e-8);
  EXPECT_NEAR(out[1].data.heading, 0.00468433, 5e-9);
  // The integrated pose carries the stamp of the second wheel sample, not that of the seed pose (1
  // s).
  EXPECT_EQ(out[1].tm.sec, 100u);
  EXPECT_EQ(out[1].tm.nsec, 10000000u);

  // Stop it writing before the test's ports go away.
  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
}
