// The built module RouteShaper.so loaded into a manager, as a deployment
// loads it: its init function, its profile, and one path through its running
// execution context.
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

// The search path comes from a macro that must expand to a string literal; the test below then
// loads the module by its bare name.
RTC::Manager* manager() {
  return morlet::testing::testManager("route_shaper_module_test",
                                      {std::string("manager.modules.path=") + ROUTE_SHAPER_MODULE_DIR});
}

}  // namespace

TEST(RouteShaperModule, loads_registers_its_profile_and_shapes_a_path_on_its_own_context) {
  RTC::Manager* m = manager();
  ASSERT_TRUE(m->activateManager());
  std::string error;
  // Loading has to come before createComponent, because the module's init function is what makes
  // the type known to the manager.
  ASSERT_TRUE(m->loadModule("RouteShaper", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("RouteShaper");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "RouteShaper0");

  const morlet::testing::ProfileEntries profile = {
      {"implementation_id", "RouteShaper"},
      {"type_name", "RouteShaper"},
      {"description", "compornent"},
      {"version", "1.0"},
      {"vendor", "Trundel"},
      {"category", "example"},
      {"activity_type", "DataFlowComponent"},
      {"max_instance", "10"},
      {"language", "C++"},
      {"lang_type", "compile"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(c->getProperties(), profile)) << "no kind key and no parameters";

  // Both lookups are asserted before use, since the feeder and the tap dereference these pointers.
  morlet::InPortBase* in = c->findInPort("Path");
  morlet::OutPortBase* out = c->findOutPort("min_path");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  morlet::testing::Feeder<RTC::PathSeq> feeder("path", *in);
  morlet::testing::Tap<RTC::PathSeq> tap("min_path", *out);

  ASSERT_TRUE(c->requestActivate());
  // A request and its completion are separate, so the state is read only after this wait has
  // succeeded.
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);

  RTC::PathSeq path;
  path.tm.sec = 0;
  path.tm.nsec = 0;
  path.path_list.length(2);
  // Gives (1, 1) and (2, 2), both headed 0.5, so a first heading passed through unchanged would
  // differ from the 0 expected below.
  for (CORBA::ULong i = 0; i < 2; ++i) {
    RTC::Path& p = path.path_list[i];
    p.type = p.coordinate = 0;
    p.x = 1.0 + i;
    p.y = 1.0 + i;
    p.theta = 0.5;
    p.v = p.w = p.r = 0;
    p.tm.sec = p.tm.nsec = 0;
  }
  feeder.write(path);

  std::vector<RTC::PathSeq> got;
  // The component runs on its own context, so the output is polled; each take overwrites got until
  // one brings data.
  ASSERT_TRUE(test_support::eventually("the way-points", [&] {
    got = tap.take();
    return !got.empty();
  }));
  ASSERT_EQ(got.size(), 1u);
  // Two points give three way-points: (1, 1) headed 0, (2, 2) headed atan2(1, 1) = pi/4, and (2,
  // 2) again with the input's 0.5.
  ASSERT_EQ(got[0].path_list.length(), 3u);
  EXPECT_EQ(got[0].path_list[0].theta, 0.0);
  EXPECT_NEAR(got[0].path_list[1].theta, 0.7853981633974483, 1e-12);
  EXPECT_EQ(got[0].path_list[2].x, 2.0);
  EXPECT_EQ(got[0].path_list[2].theta, 0.5);

  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
}
