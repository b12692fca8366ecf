// The built module PowerMonitor.so loaded into a manager whose configuration
// names the simulated supply, as a deployment does (with the module
// SimulatedPowerSupply that adds the setting), and the program
// PowerMonitorComp refusing to start without a supply.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MorletDataTypes.hh"
#include "ScratchDir.h"
#include "eventually.h"
#include "morlet/Manager.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/TestManager.h"
#include "run_program.h"

using process::testing::ScratchDir;
using test_support::eventually;

// Loads PowerMonitor on top of an already loaded simulated supply and follows one supply profile
// through to the output ports. In the profile line, 135 is the input voltage count, expected as
// 20.898 V, and the last number is the temperature of 31.
TEST(PowerMonitorModule, publishes_the_simulated_supply_that_the_manager_configuration_names) {
  ScratchDir dir;
  const std::string profile = dir.write("low.profile", "0 135 176 133 157 31\n");
  RTC::Manager* m = morlet::testing::testManager(
      "power_monitor_module_test",
      {std::string("manager.modules.path=") + POWER_MONITOR_MODULE_DIR, "manager.modules.load=SimulatedPowerSupply",
       "PowerMonitor.usb=simulated:" + profile, "exec_cxt.periodic.rate=100"});
  // The manager is activated first, so the module named in manager.modules.load is present before
  // PowerMonitor is loaded and created.
  ASSERT_TRUE(m->activateManager());
  std::string error;
  ASSERT_TRUE(m->loadModule("PowerMonitor", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("PowerMonitor");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "PowerMonitor0");
  EXPECT_EQ(m->createComponent("PowerMonitor"), nullptr) << "one instance at most";

  // Both taps are in place before activation, so samples of the first cycles are caught too.
  morlet::testing::Tap<RTC::TimedFloat> vin("vin", *c->findOutPort("VT_VIN"));
  morlet::testing::Tap<RTC::TimedLong> temp("temp", *c->findOutPort("Temperature"));
  ASSERT_TRUE(c->requestActivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
  std::vector<RTC::TimedFloat> got;
  ASSERT_TRUE(eventually("three input voltages", [&] {
    // Samples are gathered in got across polls, since the three needed may arrive over several
    // calls of take().
    for (const auto& r : vin.take()) got.push_back(r);
    return got.size() >= 3;
  }));
  for (const auto& r : got) {
    EXPECT_NEAR(r.data, 20.898, 1e-5);
    EXPECT_GT(r.tm.sec, 0u) << "stamped";
  }
  // The temperature gets no wait of its own: it must have been published by the time three
  // voltages are in. The emptiness check guards front().
  const auto temps = temp.take();
  ASSERT_FALSE(temps.empty());
  EXPECT_EQ(temps.front().data, 31);
  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(5.0));
}

// One start that must fail: the setting passed to the program, the profile it may refer to, and
// the texts its output must contain.
struct RefusedStart {
  const char* name;
  std::string setting;  // "<file>" stands for a profile file of the test
  std::string profile;
  std::vector<std::string> said;
  bool simulation_loaded = true;  // the program loads the module SimulatedPowerSupply
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the bytes of the struct.
void PrintTo(const RefusedStart& c, std::ostream* os) { *os << c.name; }

class PowerMonitorProgram : public ::testing::TestWithParam<RefusedStart> {};

TEST_P(PowerMonitorProgram, without_a_supply_the_creation_fails_and_the_process_aborts) {
  ScratchDir dir;
  std::string setting = GetParam().setting;
  const auto at = setting.find("<file>");
  if (at != std::string::npos) setting.replace(at, 6, dir.write("supply.profile", GetParam().profile));
  std::vector<std::string> command = {POWER_MONITOR_PROGRAM, "-o", "corba.naming_service=", "-o",
                                      "PowerMonitor.usb=" + setting};
  if (GetParam().simulation_loaded) {
    command.insert(command.end(), {"-o", std::string("manager.modules.path=") + POWER_MONITOR_MODULE_DIR, "-o",
                                   "manager.modules.load=SimulatedPowerSupply"});
  }
  const test_support::ProgramResult r = test_support::runProgram(command, 30.0, true);
  // A process ended by SIGABRT, signal 6, is reported as 128 + 6 = 134, which tells an abort from
  // an ordinary error exit.
  EXPECT_EQ(r.exit_code, 128 + 6) << "aborted\n" << r.out;
  for (const std::string& text : GetParam().said)
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  EXPECT_NE(r.out.find("Component create failed."), std::string::npos) << r.out;
}

// The last case has a usable profile, so only the unloaded module can make it fail. Case names
// must keep to letters, digits and underscores, because they become test names.
INSTANTIATE_TEST_SUITE_P(
    Settings, PowerMonitorProgram,
    ::testing::Values(
        RefusedStart{"no_supply_on_the_bus", "simulated:<file>", "0 gone\n", {"電源デバイスが見つかりませんでした。"}},
        RefusedStart{
            "an_unknown_setting", "usb0", "", {"PowerMonitor.usb", "\"usb0\"", "電源デバイスが見つかりませんでした。"}},
        RefusedStart{"a_missing_profile", "simulated:/nonexistent/supply.profile", "", {"/nonexistent/supply.profile"}},
        RefusedStart{
            "the_simulated_supply_not_loaded",
            "simulated:<file>",
            "0 155 176 133 157 31\n",
            {"PowerMonitor.usb", "expected \"libusb\"", "no module of this process registers the kind \"simulated\"",
             "電源デバイスが見つかりませんでした。"},
            false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
