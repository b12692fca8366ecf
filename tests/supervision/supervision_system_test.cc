// The platform supervisor as a running system: its launch file brings it up
// in a copy of the supervision tree with the stand-in scripts, the operator
// terminal program asks for tasks as a person would, and the test raises
// the battery alert through the supervisor's BatteryAlert as the power
// monitor does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Control.h"
#include "PowerMonitor.hh"
#include "Process.h"
#include "eventually.h"
#include "launch_stop.h"
#include "run_program.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::readFile;

class SupervisionSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/supervision-system-XXXXXX";
    out_ = mkdtemp(dir_template);
    const fs::path deploy = fs::path(SOURCE_DIR) / "deploy" / "supervision";
    for (const char* part : {"script", "scripts", "work"}) {
      fs::copy(deploy / part, fs::path(out_) / part, fs::copy_options::recursive);
    }
    naming_ = "127.0.0.1:" + std::to_string(morlet::control::freePort());
    const std::string launch =
        std::regex_replace(readFile((deploy / "supervisor.launch").string()),
                           std::regex("^naming: .*$", std::regex::multiline), "naming: " + naming_);
    ASSERT_NE(launch.find("naming: " + naming_), std::string::npos);
    // At 100 Hz a latched alert runs its script again only after 200 s, so
    // the scripts that run during the test are exactly the ones it asks for,
    // however slowly a loaded machine runs it.
    std::ofstream(out_ + "/supervisor.launch") << launch << "supervisor.config.exec_cxt.periodic.rate: 100\n";

    morlet::control::SpawnOptions options;
    options.argv = {std::string(BUILD_DIR) + "/bin/morlet-launch", out_ + "/supervisor.launch"};
    options.workdir = out_;
    options.log_file = out_ + "/launch.out";
    launcher_ = std::make_unique<morlet::control::Process>(options);
    const ::testing::AssertionResult up = eventually(
        "the launcher to report the supervisor running",
        [&] { return launchOutput().find("is running") != std::string::npos || !launcher_->running(); }, 60.0);
    ASSERT_TRUE(up && launcher_->running()) << up.message() << "\n" << launchOutput() << supervisorLog();
    control_ = std::make_unique<morlet::control::Control>(naming_);
  }

  void TearDown() override {
    if (launcher_ && launcher_->running()) {
      test_support::stopLaunch(std::string(BUILD_DIR) + "/bin", out_ + "/supervisor.launch", *launcher_,
                               out_ + "/launch.out", {}, [&] { return supervisorLog(); });
    }
    launcher_.reset();
    if (!HasFailure()) fs::remove_all(out_);
  }

  // The operator terminal with `request`; its output and exit status.
  test_support::ProgramResult terminal(std::vector<std::string> request) {
    std::vector<std::string> argv = {std::string(BUILD_DIR) + "/bin/operator-terminal", "-n", naming_};
    argv.insert(argv.end(), request.begin(), request.end());
    return test_support::runProgram(argv, 60.0, true);
  }

  // What the power monitor does on a low cycle.
  void raiseAlert(float voltage_v) {
    Morlet::ComponentControl_var supervisor = control_->component("PlatformSupervisor0");
    Morlet::ServiceOfferList_var offers = supervisor->offers("BatteryCtrlProv");
    ASSERT_EQ(offers->length(), 1u);
    BatteryAlert_var alert = BatteryAlert::_narrow(offers[0].ref.in());
    ASSERT_FALSE(CORBA::is_nil(alert));
    alert->VT_InVoltageAlert(voltage_v);
  }

  std::string launchOutput() const { return readFile(out_ + "/launch.out"); }
  std::string supervisorLog() const { return readFile(out_ + "/logs/supervisor.log"); }
  // The stand-in scripts that ran, one name a line, in order.
  std::string ran() const { return readFile(out_ + "/work/standin.log"); }

  std::string out_;
  std::string naming_;
  std::unique_ptr<morlet::control::Process> launcher_;
  std::unique_ptr<morlet::control::Control> control_;
};

TEST_F(SupervisionSystem, the_terminal_gets_progress_and_results_and_the_battery_alert_holds_tasks_until_reactivation) {
  auto r = terminal({"VTDrinkTransportReq", "1.5", "-2", "0.25", "cola"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "SetState(4, \"DRINK SERVING\")\nSetState(0, \"COMPLETE\")\nVTDrinkTransportReq: done\n");
  EXPECT_EQ(ran(), "VTDrinkTransport.py\n");
  EXPECT_NE(supervisorLog().find("---VTDrinkTransportReq---\ndist :1.5,-2,0.25\nname :cola\n"), std::string::npos)
      << supervisorLog();

  // A failing script: its wait status, as it stands, with "COMPLETE".
  std::ofstream(out_ + "/work/standin_outcomes.txt") << "VTReturn.py exit 1\n";
  r = terminal({"VTReturn", "0", "0", "0"});
  EXPECT_EQ(r.out, "SetState(256, \"COMPLETE\")\nVTReturn: done\n");

  raiseAlert(20.5f);
  ASSERT_TRUE(eventually("the supervisor's alert line and its alert script",
                         [&] { return ran().find("VTBatteryAlert.py\n") != std::string::npos; }))
      << ran() << supervisorLog();
  EXPECT_NE(supervisorLog().find("---VT_InVoltageAlert[20.5]---\n"), std::string::npos) << supervisorLog();

  r = terminal({"VTGarbageCollectReq", "3", "4", "0", "cans"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "SetState(3, \"BATTERY ALERT\")\nVTGarbageCollectReq: done\n");
  r = terminal({"VTStop"});
  EXPECT_EQ(r.out, "SetState(0, \"COMPLETE\")\nVTStop: done\n") << "stop runs under the alert";
  EXPECT_EQ(ran(), "VTDrinkTransport.py\nVTReturn.py\nVTBatteryAlert.py\nVTStop.py\n");

  EXPECT_EQ(control_->deactivate("PlatformSupervisor0"), "INACTIVE");
  EXPECT_EQ(control_->activate("PlatformSupervisor0"), "ACTIVE");
  r = terminal({"VTGarbageCollectReq", "3", "4", "0", "cans"});
  EXPECT_EQ(r.out, "SetState(5, \"GARBAGE COLLECTING\")\nSetState(0, \"COMPLETE\")\nVTGarbageCollectReq: done\n");
  EXPECT_EQ(ran(), "VTDrinkTransport.py\nVTReturn.py\nVTBatteryAlert.py\nVTStop.py\nVTGarbageColl.py\n");
}

TEST_F(SupervisionSystem, a_terminal_that_another_one_displaced_says_it_got_no_result) {
  // Long enough for the second terminal's stop to come and go meanwhile.
  std::ofstream(out_ + "/work/standin_outcomes.txt") << "VTDrinkServe.py sleep 5\n";
  auto first = std::async(std::launch::async, [&] {
    return terminal({"VTDrinkServeReq", "1", "2", "0", "3", "4", "0", "tea"});
  });
  ASSERT_TRUE(eventually(
      "the drink serving's script", [&] { return ran() == "VTDrinkServe.py\n"; }, 30.0))
      << ran();
  const auto second = terminal({"VTStop"});
  EXPECT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(second.out, "SetState(0, \"COMPLETE\")\nVTStop: done\n");

  // The second terminal took the reports over and then went: the drink
  // serving's result reached nobody.
  const auto r = first.get();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(
      r.out,
      "SetState(4, \"DRINK SERVING\")\n"
      "operator-terminal: VTDrinkServeReq returned without a result: the supervisor's reports did not reach "
      "this terminal (another terminal took them over, or the supervisor could not call this one: see its log)\n");
  EXPECT_EQ(ran(), "VTDrinkServe.py\nVTStop.py\n");
}

TEST_F(SupervisionSystem, the_terminal_names_what_it_cannot_reach_and_refuses_a_wrong_request) {
  auto r = terminal({"-s", "Nobody0", "VTStop"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Nobody0"), std::string::npos) << r.out;
  r = terminal({"VTReturn", "1", "2"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("VTReturn takes X Y THETA"), std::string::npos) << r.out;
  EXPECT_EQ(ran(), "") << "nothing reached the supervisor";
}

}  // namespace
