// The manager in one process: init twice, factories, instance names and
// limits, configuration from the manager, and module loading.
#include "morlet/Manager.h"
#include "morlet/testing/TestManager.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Registered under several type names in these tests, so that each can have its own profile and
// limit.
class Plain : public RTC::DataFlowComponentBase {
 public:
  explicit Plain(RTC::Manager* m) : DataFlowComponentBase(m) {}
  RTC::ReturnCode_t onInitialize() override {
    // The "1" is only the fallback. The profile's 5 takes its place, and for Plain1 the manager's
    // 9 takes the place of both.
    bindParameter("level", level, "1");
    return refuse ? RTC::RTC_ERROR : RTC::RTC_OK;
  }
  int level = 0;
  // Static because createComponent() makes the object and initialises it in one call, leaving no
  // moment to set a member on it.
  static bool refuse;
};
bool Plain::refuse = false;

// clang-format off
const char* const plain_spec[] = {
    "type_name", "Plain",
    "max_instance", "2",
    "conf.default.level", "5",
    ""};
// clang-format on

RTC::Manager* manager() {
  // All tests share this one manager, so factories and instances made by one test are still there
  // in the next. The last two keys name instances, Plain1 and RateOwn0, and do not affect other
  // instances of those types.
  return morlet::testing::testManager(
      "manager_test", {std::string("manager.modules.path=") + TEST_MODULE_DIR, "Plain1.conf.default.level=9",
                       "RateOwn0.exec_cxt.periodic.rate=1e-12"});
}

}  // namespace

// A second init() hands back the existing manager and ignores its arguments, so the name stays
// manager_test and does not become x.
TEST(Manager, init_twice_gives_the_same_manager) {
  RTC::Manager* first = manager();
  const char* argv[] = {"other", "-o", "manager.name=x", nullptr};
  EXPECT_EQ(RTC::Manager::init(3, const_cast<char**>(argv)), first);
  EXPECT_EQ(first->configuration().getProperty("manager.name"), "manager_test");
  ASSERT_TRUE(first->activateManager());
}

TEST(Manager, creates_named_instances_within_the_limit_with_their_configuration) {
  RTC::Manager* m = manager();
  // Has to succeed also when an earlier test has already activated the manager.
  ASSERT_TRUE(m->activateManager());
  ASSERT_TRUE(m->registerFactory(quarn::Properties(plain_spec), RTC::Create<Plain>, RTC::Delete<Plain>));
  // The type name is taken now, so even an identical registration is refused.
  EXPECT_FALSE(m->registerFactory(quarn::Properties(plain_spec), RTC::Create<Plain>, RTC::Delete<Plain>));

  auto* a = dynamic_cast<Plain*>(m->createComponent("Plain"));
  auto* b = dynamic_cast<Plain*>(m->createComponent("Plain"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->getInstanceName(), "Plain0");
  EXPECT_EQ(b->getInstanceName(), "Plain1");
  // Plain0 has no key of its own in the manager configuration, so the profile decides.
  EXPECT_EQ(a->level, 5) << "profile default";
  EXPECT_EQ(m->findComponent("Plain1"), b);
  EXPECT_EQ(m->createComponent("Plain"), nullptr) << "max_instance 2";
  EXPECT_EQ(m->createComponent("NoSuchType"), nullptr);

  // Activation is only requested here; the state may be read once the request has been carried
  // out, for which up to 5 s are allowed.
  ASSERT_TRUE(b->requestActivate());
  ASSERT_TRUE(b->waitRequestsDone(5.0));
  EXPECT_EQ(b->state(), RTC::LifeCycleState::Active);
  // The manager's value for Plain1 is applied by its execution context.
  for (int i = 0; i < 500 && b->level != 9; ++i) usleep(1000);
  EXPECT_EQ(b->level, 9);
}

TEST(Manager, refused_initialisation_gives_null) {
  RTC::Manager* m = manager();
  // A type name of its own, as Plain may already be registered and at its limit of two, which
  // would give null for another reason.
  const char* const refuser_profile[] = {"type_name", "Refuser", ""};
  ASSERT_TRUE(m->registerFactory(quarn::Properties(refuser_profile), RTC::Create<Plain>, RTC::Delete<Plain>));
  // Set only after the ASSERT and followed by an EXPECT, so no early return can leave it true for
  // later tests.
  Plain::refuse = true;
  EXPECT_EQ(m->createComponent("Refuser"), nullptr);
  Plain::refuse = false;
}

TEST(Manager, loads_a_module_from_the_module_directory_only_by_plain_name) {
  RTC::Manager* m = manager();
  std::string error;
  // A name with a path in it is refused for its form, with a different reason from a well-formed
  // name that is not found.
  EXPECT_FALSE(m->loadModule("../lib/CounterModule", &error));
  EXPECT_NE(error.find("plain name"), std::string::npos) << error;
  EXPECT_FALSE(m->loadModule("NoSuchModule", &error));
  EXPECT_NE(error.find("not found"), std::string::npos) << error;

  ASSERT_TRUE(m->loadModule("CounterModule", &error)) << error;
  // Counter is registered by no test here; loading the module is what makes the type known.
  RTC::DataFlowComponentBase* c = m->createComponent("Counter");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->config().value("step"), "3");
}

// The rate of a type's execution context comes from the instance's key in
// the manager configuration, else the profile: a rate whose period is not
// from 1 microsecond to a day refuses the creation, naming key and value.
struct ProfileRate {
  // Also the end of the test's name. It must differ from row to row, because registering the same
  // type twice is refused.
  const char* type;
  const char* rate;
  const char* refusal;  // empty: created
};

class ManagerRates : public ::testing::TestWithParam<ProfileRate> {};

TEST_P(ManagerRates, refuse_a_creation_naming_the_key_and_value) {
  const ProfileRate& c = GetParam();
  RTC::Manager* m = manager();
  const char* const profile[] = {"type_name", c.type, "exec_cxt.periodic.rate", c.rate, ""};
  ASSERT_TRUE(m->registerFactory(quarn::Properties(profile), RTC::Create<Plain>, RTC::Delete<Plain>));
  std::ostringstream log;
  // Catches the log of the creation alone. The sink is set back before the checks, so the logger
  // holds no pointer to this local stream once the test ends.
  morlet::LogSettings::setSink(&log);
  RTC::DataFlowComponentBase* made = m->createComponent(c.type);
  morlet::LogSettings::setSinkToStderr();
  if (*c.refusal == '\0') {
    EXPECT_NE(made, nullptr) << log.str();
  } else {
    EXPECT_EQ(made, nullptr);
    EXPECT_NE(log.str().find(c.refusal), std::string::npos) << log.str();
  }
}

// The periods in the messages follow from the rates: 1e9 / 1e308 is 1e-299 ns, and 1 / 1e-12 is
// 1e+12 s. RateOwn has a valid rate in its profile, so its refusal shows that the instance's key
// was the one used.
INSTANTIATE_TEST_SUITE_P(
    Manager, ManagerRates,
    ::testing::Values(ProfileRate{"RateFast", "1e6", ""}, ProfileRate{"RateDaily", "1.1574074074074073e-05", ""},
                      ProfileRate{
                          "RateSpin", "1e308",
                          "execution-context rate exec_cxt.periodic.rate = 1e308 (profile of RateSpin) refused: "
                          "its period of 1e-299 ns is shorter than 1 microsecond"},
                      ProfileRate{"RateSlow", "1e-12",
                                  "exec_cxt.periodic.rate = 1e-12 (profile of RateSlow) refused: its period of 1e+12 s "
                                  "is longer than a day"},
                      ProfileRate{"RateZero", "0", "exec_cxt.periodic.rate = 0 (profile of RateZero) refused"},
                      ProfileRate{"RateText", "often",
                                  "exec_cxt.periodic.rate = often (profile of RateText) refused: "
                                  "not a number of Hz"},
                      // The manager's key for the instance wins over the profile's sound 100.
                      ProfileRate{"RateOwn", "100",
                                  "RateOwn0: execution-context rate RateOwn0.exec_cxt.periodic.rate = 1e-12 (manager "
                                  "configuration) refused"}),
    [](const ::testing::TestParamInfo<ProfileRate>& p) { return std::string(p.param.type); });
