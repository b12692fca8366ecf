// The built module ArmRateControl.so loaded into a manager, as a deployment
// loads it: its init function and profile, and its services called through
// the ORB, where a refusal must reach the caller as ArmRefused and leave the
// component as it was (an exception that is not the interface's own would
// put it in the error state).
#include "Records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "com_ArmRateControl.hh"
#include "eventually.h"
#include "morlet/ComponentAccess.h"
#include "morlet/CorbaPort.h"
#include "morlet/Manager.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"
#include "morlet/testing/TestManager.h"

namespace {

RTC::Manager* manager() {
  return morlet::testing::testManager("arm_rate_control_module_test",
                                      {std::string("manager.modules.path=") + ARM_RATE_CONTROL_MODULE_DIR});
}

CORBA::Object_ptr offer(RTC::DataFlowComponentBase* c, const std::string& instance) {
  for (const auto& o : c->findServicePort("ComArmRateControl")->offers()) {
    if (o.instance_name == instance) return CORBA::Object::_duplicate(o.ref.in());
  }
  return CORBA::Object::_nil();
}

RTC::TimedDoubleSeq angles() {
  RTC::TimedDoubleSeq s;
  s.tm.sec = 0;
  s.tm.nsec = 0;
  s.data.length(6);
  const double bent[6] = {0.1, 0.4, 0.8, 0.2, 0.6, 0.1};
  for (CORBA::ULong j = 0; j < 6; ++j) s.data[j] = bent[j];
  return s;
}

void request(RTC::DataFlowComponentBase* c, bool activate) {
  ASSERT_TRUE(activate ? c->requestActivate() : c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(10.0));
}

}  // namespace

TEST(ArmRateControlModule, registers_its_profile_and_answers_through_the_orb_without_faulting) {
  RTC::Manager* m = manager();
  ASSERT_TRUE(m->activateManager());
  std::string error;
  ASSERT_TRUE(m->loadModule("ArmRateControl", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("ArmRateControl");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "ArmRateControl0");

  const morlet::testing::ProfileEntries profile = {
      {"implementation_id", "ArmRateControl"},
      {"type_name", "ArmRateControl"},
      {"description", "分解運動速度制御"},
      {"version", "1.0.0"},
      {"vendor", "Zanvor"},
      {"category", "ArmRateControl"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "0"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.n_size", "7"},
      {"conf.default.m_max", "100"},
      {"conf.default.arrival_timeout", "60"},
      {"conf.__widget__.n_size", "text"},
      {"conf.__widget__.m_max", "text"},
      {"conf.__widget__.arrival_timeout", "text"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(c->getProperties(), profile)) << "no rate key";

  CORBA::Object_var move_obj = offer(c, "com_move");
  CORBA::Object_var frm_obj = offer(c, "com_frm_ctrl");
  CORBA::Object_var fk_obj = offer(c, "com_fk");
  ComMove_var move = ComMove::_narrow(move_obj);
  ComFrmCtrl_var frm = ComFrmCtrl::_narrow(frm_obj);
  ComFk_var fk = ComFk::_narrow(fk_obj);
  ASSERT_FALSE(CORBA::is_nil(move) || CORBA::is_nil(frm) || CORBA::is_nil(fk));

  ::Vector pos, abc;
  pos.pos[0] = 300.0;
  pos.pos[1] = 100.0;
  pos.pos[2] = 500.0;
  abc.pos[0] = abc.pos[1] = abc.pos[2] = 0.0;
  try {
    move->move_to(pos, abc);
    ADD_FAILURE() << "a move while inactive was taken";
  } catch (const ArmRefused& e) {
    EXPECT_EQ(std::string(e.reason.in()), "move_to() refused: the arm rate control is not active");
  }
  EXPECT_THROW(frm->set_param(std::numeric_limits<double>::quiet_NaN(), 200.0, 200.0), ArmRefused);
  ::Frame tool{};
  tool.pos[2] = std::numeric_limits<double>::infinity();
  EXPECT_THROW(fk->set_tool(tool), ArmRefused);
  // A fault would be queued to the component's own thread: let it run.
  ASSERT_TRUE(c->waitRequestsDone(10.0));
  EXPECT_EQ(c->state(), RTC::LifeCycleState::Inactive) << "a refusal is no fault";

  // With the arm's six joints a move is taken and waits for its end; a
  // deactivation ends it and the caller is told, through the ORB, that the
  // arm did not arrive.
  morlet::internal::ComponentAccess::config(*c).setValue(c->config().activeSet(), "n_size", "6");
  request(c, true);
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);
  morlet::testing::Feeder<RTC::TimedDoubleSeq> th("th", *c->findInPort("Th"));
  morlet::testing::Tap<RTC::TimedDoubleSeq> vel("vel", *c->findOutPort("Vel"));
  auto waiting = std::async(std::launch::async, [&] { move->move_to(pos, abc); });
  ASSERT_TRUE(test_support::eventually("a moving sample", [&] {
    th.write(angles());
    for (const auto& s : vel.take()) {
      for (CORBA::ULong j = 0; j < s.data.length(); ++j)
        if (s.data[j] != 0.0) return true;
    }
    return false;
  }));
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "move_to did not wait";
  request(c, false);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "move_to still waits";
  try {
    waiting.get();
    ADD_FAILURE() << "a move cut short by the deactivation returned as arrived";
  } catch (const ArmRefused& e) {
    EXPECT_EQ(std::string(e.reason.in()),
              "move_to() stopped: the arm rate control was deactivated before the arm arrived; the arm holds where "
              "it is");
  }
  EXPECT_EQ(c->state(), RTC::LifeCycleState::Inactive);
}
