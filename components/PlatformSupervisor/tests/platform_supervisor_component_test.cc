// The platform supervisor through the middleware's harness, its services
// called through the ORB as the operator terminal and the power monitor
// call them, against the shipped stand-in scripts: the profile and the
// ports, the terminal's binding, the latch seen by the cycle, the alert
// script's schedule stepped by hand, activation, and tasks that overlap or
// do not end.
#include "PlatformSupervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SupervisionTree.h"
#include "TaskTable.h"
#include "eventually.h"
#include "morlet/Orb.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

namespace {

using Harness = morlet::testing::ComponentHarness<PlatformSupervisor>;
using supervisor::testing::Reports;

// The operator terminal's side of StateChangeFromVT: keeps every report.
class TerminalServant : public virtual POA_StateChangeFromVT {
 public:
  // Overlapping requests report from different threads, so each report is appended under the lock.
  // The servant under test ignores the returned value.
  CORBA::Long SetState(CORBA::Long state, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.emplace_back(state, text);
    return 0;
  }
  // Returns a copy made under the lock, so a test can compare it while another request is still
  // reporting.
  Reports reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  Reports reports_;
};

// A terminal whose process has gone: every report fails.
class GoneTerminal : public virtual POA_StateChangeFromVT {
 public:
  // A CORBA system exception is what the task servant catches and turns into a logged end of the
  // request, so the caller of the task sees no failure.
  CORBA::Long SetState(CORBA::Long, const char*) override { throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO); }
};

// Another interface of the terminal's file, which must not bind.
class PA10Servant : public virtual POA_StateChangeFromPA10 {
 public:
  CORBA::Long SetState(CORBA::Long, const char*) override { return 0; }
};

CORBA::ORB_ptr startOrb() {
  morlet::OrbSettings settings;
  settings.naming_service = "";
  return morlet::initOrb(settings);
}

Position2D pose(double x, double y, double theta) { return Position2D{x, y, theta}; }

// An initialised supervisor in a scratch copy of the working-directory
// layout, its services reached through their references, the alert
// script's runs recorded by cycle.
class Supervisor : public supervisor::testing::SupervisionTree {
 protected:
  Supervisor() {
    startOrb();
    // The recording runner goes in before any cycle is stepped. It notes the cycle first and then
    // runs the real command, so a run is counted even when its script fails, and ran() can confirm
    // it separately.
    harness_.component().useAlertScriptRunner([this](const std::vector<std::string>& argv) {
      alert_runs_.push_back(cycle_);
      return supervisor::timedScriptRunner(60.0)(argv);
    });
    if (!harness_.initialize()) throw std::runtime_error("PlatformSupervisor refused to initialise");
    tasks_ = VemmetCtrl::_narrow(offer("VemmetCtrlProv").in());
    alert_ = BatteryAlert::_narrow(offer("BatteryCtrlProv").in());
    // _narrow gives nil for a reference of another interface, so this also catches a port that
    // offers the wrong service.
    if (CORBA::is_nil(tasks_) || CORBA::is_nil(alert_)) throw std::runtime_error("services not offered");
  }
  // Runs before the members are destroyed, so no terminal servant is still active in the POA when
  // its object goes away.
  ~Supervisor() override {
    for (const auto& oid : activated_) morlet::rootPoa()->deactivate_object(oid.in());
  }

  CORBA::Object_var offer(const char* port) {
    auto offers = harness_.component().findServicePort(port)->offers();
    if (offers.size() != 1) throw std::runtime_error(std::string("one offer expected on ") + port);
    return offers[0].ref;
  }

  // Offers `servant` to "ControlTerminalCons" under the two names, as a
  // connection to a terminal's port does; returns the consumers bound.
  std::size_t connectTerminal(PortableServer::ServantBase& servant, const char* names = "StateChangeFromVT") {
    // The id is kept for two uses: making the reference offered below, and deactivating the
    // servant in the destructor. The count of ids also numbers the links, terminal1, then
    // terminal2, so that several connections in one test stay distinct.
    activated_.push_back(morlet::rootPoa()->activate_object(&servant));
    RTC::CorbaPort::Offer o;
    o.instance_name = names;
    o.type_name = names;
    o.ref = morlet::rootPoa()->id_to_reference(activated_.back().in());
    RTC::CorbaPort::Link link;
    link.id = "terminal" + std::to_string(activated_.size());
    link.name = link.id;
    link.peer = "terminal.StateChangeFromVT";
    return harness_.component().findServicePort("ControlTerminalCons")->connect(link, {o});
  }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // Counted before the cycle runs, because the alert runner reads cycle_ from inside
      // harness_.step(): the first cycle is 1. Steps taken while the component is inactive count
      // too.
      ++cycle_;
      harness_.step();
    }
  }

  TerminalServant terminal_;
  PA10Servant pa10_;
  // A second object, because the root POA's unique id policy lets a servant be active under one id
  // at a time.
  PA10Servant pa10_in_disguise_;
  GoneTerminal gone_;
  std::vector<PortableServer::ObjectId_var> activated_;
  // Declared after the terminal servants and therefore destroyed before them, so the component is
  // gone while the servants it may still refer to exist.
  Harness harness_{platformsupervisor_spec};
  VemmetCtrl_var tasks_;
  BatteryAlert_var alert_;
  long cycle_ = 0;                // cycles stepped so far
  std::vector<long> alert_runs_;  // the cycles in which the alert script ran
};

TEST(PlatformSupervisorProfile, holds_the_profile_array_as_it_stands_with_no_configuration) {
  Harness harness(platformsupervisor_spec);
  const morlet::testing::ProfileEntries expected = {
      {"implementation_id", "PlatformSupervisor"},
      {"type_name", "PlatformSupervisor"},
      {"description", "Generalization Control of Vemmet"},
      {"version", "1.0.0"},
      {"vendor", "Marvesk "},
      {"category", "Controller"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(harness.component().getProperties(), expected));
}

TEST_F(Supervisor, offers_the_task_service_and_the_alert_and_requires_the_terminal_by_their_names) {
  const struct {
    const char* port;
    std::vector<std::string> interfaces;
  } cases[] = {
      {"VemmetCtrlProv", {"provided VemmetCtrl VemmetCtrl"}},
      {"ControlTerminalCons", {"required StateChangeFromVT StateChangeFromVT"}},
      {"BatteryCtrlProv", {"provided BatteryAlert BatteryAlert"}},
  };
  for (const auto& c : cases) {
    RTC::CorbaPort* port = harness_.component().findServicePort(c.port);
    ASSERT_NE(port, nullptr) << c.port;
    EXPECT_EQ(port->interfaces(), c.interfaces) << c.port;
  }
}

TEST_F(Supervisor, binds_only_a_terminal_that_offers_StateChangeFromVT_under_its_names) {
  EXPECT_EQ(connectTerminal(pa10_, "StateChangeFromPA10"), 0u) << "another interface under its own names";
  EXPECT_EQ(connectTerminal(pa10_in_disguise_), 0u) << "another interface under StateChangeFromVT's names";
  // With both offers turned down no terminal is connected: the script runs all the same and its
  // report is skipped. The component was not activated either, which a task does not need.
  tasks_->VTReturn(pose(0, 0, 0));
  EXPECT_EQ(ran(), "VTReturn.py\n");
  EXPECT_EQ(connectTerminal(terminal_), 1u);
  tasks_->VTReturn(pose(0, 0, 0));
  EXPECT_EQ(terminal_.reports(), (Reports{{0, "COMPLETE"}}));
}

// One operation called through the ORB.
struct Operation {
  const char* name;
  std::function<void(VemmetCtrl_ptr)> call;
  const char* script;  // empty: not supported, no script
  Reports reports;     // with the flag clear
  // Equal to `reports` for stop and for the unsupported operations, which do not look at the flag.
  Reports refused;     // with the flag set
};

class SupervisorOperations : public Supervisor, public ::testing::WithParamInterface<Operation> {};

TEST_P(SupervisorOperations, report_to_the_terminal_and_run_their_script_unless_the_alert_holds) {
  const Operation& op = GetParam();
  ASSERT_EQ(connectTerminal(terminal_), 1u);
  harness_.activate();
  step();
  op.call(tasks_.in());
  EXPECT_EQ(terminal_.reports(), op.reports);
  // Tests the first character: with no script the expected log is empty instead of a lone line
  // end.
  const std::string script_line = *op.script ? std::string(op.script) + "\n" : "";
  EXPECT_EQ(ran(), script_line);

  alert_->VT_InVoltageAlert(20.5f);
  // This cycle does two things the checks below rely on: it sets the battery flag and runs the
  // alert script, which adds its own line to the log.
  step();
  op.call(tasks_.in());
  Reports both = op.reports;
  both.insert(both.end(), op.refused.begin(), op.refused.end());
  EXPECT_EQ(terminal_.reports(), both);
  // Picks out stop: its two report lists are equal and it has a script. VTMoveTo has equal lists
  // but no script, and VTReturn has a script but differing lists, so both give false. For stop the
  // whole log becomes VTStop.py, VTBatteryAlert.py, VTStop.py.
  const bool runs_anyway = op.refused == op.reports && *op.script;
  EXPECT_EQ(ran(), script_line + "VTBatteryAlert.py\n" + (runs_anyway ? script_line : ""));
}

const Reports kComplete = {{0, "COMPLETE"}};
// One report only: a refused task never gets as far as its first state, so DRINK SERVING does not
// come before it.
const Reports kAlert = {{3, "BATTERY ALERT"}};
const Reports kNotSupported = {{0x99, "NOT SUPPORTED"}};

INSTANTIATE_TEST_SUITE_P(
    All, SupervisorOperations,
    ::testing::Values(
        Operation{"VTReturn", [](VemmetCtrl_ptr svc) { svc->VTReturn(pose(1, 2, 0.5)); }, "VTReturn.py", kComplete,
                  kAlert},
        Operation{"VTDrinkServeReq",
                  [](VemmetCtrl_ptr svc) { svc->VTDrinkServeReq(pose(1, 2, 0), pose(3, 4, 0), "tea"); },
                  "VTDrinkServe.py",
                  {{4, "DRINK SERVING"}, {0, "COMPLETE"}},
                  kAlert},
        Operation{"VTDrinkTransportReq",
                  [](VemmetCtrl_ptr svc) { svc->VTDrinkTransportReq(pose(1, 2, 0), "cola"); },
                  "VTDrinkTransport.py",
                  {{4, "DRINK SERVING"}, {0, "COMPLETE"}},
                  kAlert},
        Operation{"VTGarbageCollectReq",
                  [](VemmetCtrl_ptr svc) { svc->VTGarbageCollectReq(pose(1, 2, 0), "cans"); },
                  "VTGarbageColl.py",
                  {{5, "GARBAGE COLLECTING"}, {0, "COMPLETE"}},
                  kAlert},
        Operation{"VTGarbageDumpReq",
                  [](VemmetCtrl_ptr svc) { svc->VTGarbageDumpReq(pose(1, 2, 0), "cans"); },
                  "VTGarbageDump.py",
                  {{5, "GARBAGE COLLECTING"}, {0, "COMPLETE"}},
                  kAlert},
        Operation{"VTStop", [](VemmetCtrl_ptr svc) { svc->VTStop(); }, "VTStop.py", kComplete, kComplete},
        Operation{"VTMoveTo", [](VemmetCtrl_ptr svc) { svc->VTMoveTo(pose(1, 2, 0), 1); }, "", kNotSupported,
                  kNotSupported},
        Operation{"VTGuideReq", [](VemmetCtrl_ptr svc) { svc->VTGuideReq(pose(1, 2, 0), pose(3, 4, 0), "guest"); }, "",
                  kNotSupported, kNotSupported},
        Operation{"VTGetStatus", [](VemmetCtrl_ptr svc) { EXPECT_EQ(svc->VTGetStatus(), 0); }, "", kNotSupported,
                  kNotSupported},
        Operation{"VTGetArmPosition",
                  [](VemmetCtrl_ptr svc) {
                    const Position3D p = svc->VTGetArmPosition();
                    EXPECT_EQ(std::vector<double>({p.x, p.y, p.z, p.a, p.b, p.c}), std::vector<double>(6, 0.0));
                  },
                  "", kNotSupported, kNotSupported},
        Operation{"VTGetLocalizePosition",
                  [](VemmetCtrl_ptr svc) {
                    const Position2D p = svc->VTGetLocalizePosition();
                    EXPECT_EQ(std::vector<double>({p.x, p.y, p.theta}), std::vector<double>(3, 0.0));
                  },
                  "", kNotSupported, kNotSupported}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Supervisor, prints_each_request_and_each_report_before_it_is_sent) {
  ASSERT_EQ(connectTerminal(terminal_), 1u);
  harness_.activate();
  ::testing::internal::CaptureStdout();
  tasks_->VTDrinkTransportReq(pose(1.5, -2, 0.25), "");
  alert_->VT_InVoltageAlert(21.0f);
  step();
  tasks_->VTGarbageDumpReq(pose(10, 20, 3.14159265), "cans");
  // The scripts write to the same captured stdout as this process. Their lines land in the right
  // place only because each of our lines is flushed before a script starts. The refused request
  // prints its arguments but no first state, its 0 is the status of a script that never ran, and
  // 3.14159265 comes out with six significant digits.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "---VTDrinkTransportReq---\n"
            "dist :1.5,-2,0.25\n"
            "name :\n"
            "SetState(0x04, \"DRINK SERVING(0)\")\n"
            "VTDrinkTransport.py: carrying a drink (stand-in)\n"
            "SetState(0, \"COMPLETE\")\n"
            "---VT_InVoltageAlert[21]---\n"
            "VTBatteryAlert.py: battery low, alerting (stand-in)\n"
            "---VTGarbageDumpReq---\n"
            "dumpsite :10,20,3.14159\n"
            "name     :cans\n"
            "SetState(0x03, \"BATTERY ALERT(0)\")\n");
}

TEST_F(Supervisor, an_alert_holds_back_tasks_only_from_the_next_cycle_on) {
  ASSERT_EQ(connectTerminal(terminal_), 1u);
  harness_.activate();
  step(3);
  EXPECT_TRUE(alert_runs_.empty()) << "no alert, no script";
  alert_->VT_InVoltageAlert(20.5f);
  // A second alert before the cycle changes nothing: one run is expected below, not two.
  alert_->VT_InVoltageAlert(20.4f);
  tasks_->VTReturn(pose(0, 0, 0));
  EXPECT_EQ(terminal_.reports(), kComplete) << "the cycle has not seen the latch yet";
  step();
  // Three cycles passed without an alert, so the fourth is the first to see the latch.
  EXPECT_EQ(alert_runs_, std::vector<long>({4}));
  tasks_->VTReturn(pose(0, 0, 0));
  EXPECT_EQ(terminal_.reports(), (Reports{{0, "COMPLETE"}, {3, "BATTERY ALERT"}}));
  EXPECT_EQ(ran(), "VTReturn.py\nVTBatteryAlert.py\n");
}

TEST_F(Supervisor, runs_the_alert_script_in_the_first_latched_cycle_and_then_every_20001_cycles) {
  harness_.activate();
  step(10);
  alert_->VT_InVoltageAlert(19.0f);
  // 10 + 40003 cycles end at cycle 40013, which is 11 + 2 * 20001, so the third run falls in the
  // very last step. One cycle fewer would show two runs.
  step(2 * 20001 + 1);
  EXPECT_EQ(alert_runs_, std::vector<long>({11, 11 + 20001, 11 + 2 * 20001}));
  EXPECT_EQ(ran(), "VTBatteryAlert.py\nVTBatteryAlert.py\nVTBatteryAlert.py\n");
}

TEST_F(Supervisor, a_missing_alert_script_changes_nothing_in_the_schedule) {
  // The interpreter still starts and ends with an error status, which onExecute drops.
  std::filesystem::remove(dir_.file("scripts/VTBatteryAlert.py"));
  harness_.activate();
  alert_->VT_InVoltageAlert(19.0f);
  step(20001 + 1);
  EXPECT_EQ(alert_runs_, std::vector<long>({1, 20002}));
  EXPECT_EQ(harness_.state(), RTC::LifeCycleState::Active);
}

TEST_F(Supervisor, activation_clears_the_alert_and_starts_its_schedule_afresh) {
  ASSERT_EQ(connectTerminal(terminal_), 1u);
  harness_.activate();
  alert_->VT_InVoltageAlert(20.0f);
  step(5);
  harness_.deactivate();
  // Longer than one script period, so a schedule that went on while inactive would show a second
  // run at 20002.
  step(30000);
  EXPECT_EQ(alert_runs_, std::vector<long>({1})) << "no script while inactive";
  tasks_->VTDrinkTransportReq(pose(0, 0, 0), "cola");
  EXPECT_EQ(terminal_.reports(), kAlert) << "the flag keeps its value while inactive";

  harness_.activate();
  // Called before any cycle of the new activation, so it is onActivated itself that must have
  // cleared the flag.
  tasks_->VTDrinkTransportReq(pose(0, 0, 0), "cola");
  step(3);
  EXPECT_EQ(terminal_.reports(), (Reports{{3, "BATTERY ALERT"}, {4, "DRINK SERVING"}, {0, "COMPLETE"}}));
  alert_->VT_InVoltageAlert(20.0f);
  step();
  // The cycle number is 5 + 30000 + 3 + 1 = 30009; the old schedule plays no part in it.
  EXPECT_EQ(alert_runs_, std::vector<long>({1, cycle_})) << "a new alert runs the script at once";
}

TEST_F(Supervisor, an_alert_while_inactive_is_cleared_by_the_next_activation_and_refuses_nothing) {
  ASSERT_EQ(connectTerminal(terminal_), 1u);
  alert_->VT_InVoltageAlert(20.0f);
  harness_.activate();
  step(2);
  tasks_->VTGarbageCollectReq(pose(0, 0, 0), "cans");
  EXPECT_EQ(terminal_.reports(), (Reports{{5, "GARBAGE COLLECTING"}, {0, "COMPLETE"}}));
  EXPECT_TRUE(alert_runs_.empty());
}

TEST_F(Supervisor, a_task_started_while_another_runs_runs_beside_it) {
  ASSERT_EQ(connectTerminal(terminal_), 1u);
  harness_.activate();
  // The drink serving's script goes on until the test lets it end.
  std::promise<void> serving_started, serving_may_end;
  std::shared_future<void> may_end = serving_may_end.get_future().share();
  const supervisor::ScriptRunner real = supervisor::timedScriptRunner(60.0);
  harness_.component().taskServant().useScriptRunner([&](const std::vector<std::string>& argv) {
    // The script path is the last element of the command line. Other scripts go to the real
    // runner, so only the drink serving is held up.
    if (argv.back() != "../script/control/VTDrinkServe.py") return real(argv);
    // A promise takes a value once, so this runner suits a single drink serving per test.
    serving_started.set_value();
    may_end.wait();
    return 0;
  });
  // launch::async gives the request its own thread. A deferred call would not start until get(),
  // and the wait below would never see it ready.
  auto serving =
      std::async(std::launch::async, [this] { tasks_->VTDrinkServeReq(pose(0, 0, 0), pose(0, 0, 0), "tea"); });
  // Once the script has started, the first report has been delivered, which fixes the order of the
  // reports checked below.
  ASSERT_EQ(serving_started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the drink serving's script never started";
  tasks_->VTGarbageCollectReq(pose(0, 0, 0), "cans");
  tasks_->VTStop();
  // The last two are the collecting's and the stop's. The drink serving has sent its first state
  // and still owes its outcome, which shows that neither request waited for it.
  EXPECT_EQ(terminal_.reports(),
            (Reports{{4, "DRINK SERVING"}, {5, "GARBAGE COLLECTING"}, {0, "COMPLETE"}, {0, "COMPLETE"}}));
  EXPECT_EQ(ran(), "VTGarbageColl.py\nVTStop.py\n");
  serving_may_end.set_value();
  // Waits for the whole request, so its last report has arrived before the check.
  serving.get();
  EXPECT_EQ(terminal_.reports().back(), (std::pair<int, std::string>{0, "COMPLETE"}));
}

TEST_F(Supervisor, a_terminal_connected_during_a_task_gets_only_the_reports_made_after_it) {
  harness_.activate();
  // The drink serving's first report ("DRINK SERVING") goes to no terminal;
  // the terminal is connected while its script runs.
  std::promise<void> serving_started, serving_may_end;
  std::shared_future<void> may_end = serving_may_end.get_future().share();
  harness_.component().taskServant().useScriptRunner([&](const std::vector<std::string>&) {
    serving_started.set_value();
    may_end.wait();
    return 2 * 256;  // the wait status of a script that exited with 2
  });
  auto serving =
      std::async(std::launch::async, [this] { tasks_->VTDrinkServeReq(pose(0, 0, 0), pose(0, 0, 0), "tea"); });
  ASSERT_EQ(serving_started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the drink serving's script never started";
  ASSERT_EQ(connectTerminal(terminal_), 1u);
  serving_may_end.set_value();
  serving.get();
  // The code is the raw wait status, 2 * 256 = 512, and not the exit code 2.
  EXPECT_EQ(terminal_.reports(), (Reports{{512, "COMPLETE"}})) << "the earlier report was kept and sent late";
}

TEST_F(Supervisor, a_task_script_that_does_not_end_is_killed_at_its_time_out) {
  ASSERT_EQ(connectTerminal(terminal_), 1u);
  harness_.activate();
  outcome("VTReturn.py", "sleep 300");
  // Only the script that does not end gets the short time-out: under load
  // the interpreter alone can take longer than that to run VTStop.py.
  const supervisor::ScriptRunner short_lived = supervisor::timedScriptRunner(0.5);
  const supervisor::ScriptRunner normal = supervisor::timedScriptRunner(60.0);
  harness_.component().taskServant().useScriptRunner([&](const std::vector<std::string>& argv) {
    return argv.back() == "../script/control/VTReturn.py" ? short_lived(argv) : normal(argv);
  });
  tasks_->VTReturn(pose(0, 0, 0));
  // A script ended by a signal has the signal's number as its raw status. It is not negative, so
  // it is reported as COMPLETE and not as UNKNOWN ERROR.
  EXPECT_EQ(terminal_.reports(), (Reports{{9, "COMPLETE"}})) << "ended by SIGKILL";
  tasks_->VTStop();
  EXPECT_EQ(terminal_.reports(), (Reports{{9, "COMPLETE"}, {0, "COMPLETE"}})) << "the service answers again";
}

TEST_F(Supervisor, a_terminal_that_has_gone_ends_the_request_and_leaves_the_supervisor_working) {
  // gone_ offers the right interface and so binds; the failure shows only when a report is sent.
  ASSERT_EQ(connectTerminal(gone_), 1u);
  harness_.activate();
  tasks_->VTDrinkServeReq(pose(0, 0, 0), pose(0, 0, 0), "tea");
  EXPECT_EQ(ran(), "") << "the first report failed before the script";
  // VTReturn has no first state to report, so unlike the drink serving it reaches its script.
  tasks_->VTReturn(pose(0, 0, 0));
  EXPECT_EQ(ran(), "VTReturn.py\n") << "the script runs before the report that fails";
  step();
  EXPECT_EQ(harness_.state(), RTC::LifeCycleState::Active);

  // The battery alert still holds tasks back.
  ASSERT_EQ(connectTerminal(terminal_), 1u);
  alert_->VT_InVoltageAlert(20.0f);
  step();
  tasks_->VTReturn(pose(0, 0, 0));
  EXPECT_EQ(terminal_.reports(), kAlert);
  EXPECT_EQ(alert_runs_, std::vector<long>({2}));
}

TEST_F(Supervisor, without_a_terminal_scripts_run_and_nothing_is_reported) {
  harness_.activate();
  ::testing::internal::CaptureStdout();
  tasks_->VTDrinkServeReq(pose(1, 2, 3), pose(4, 5, 6), "tea");
  tasks_->VTGetStatus();
  // No SetState lines: an echo is printed only for a report that goes to a terminal. The
  // unsupported call still prints its two lines.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "---VTDrinkServeReq---\n"
            "visitor  :1,2,3\n"
            "warehouse:4,5,6\n"
            "name     :tea\n"
            "VTDrinkServe.py: serving a drink (stand-in)\n"
            "---VTGetStatus---\n"
            "Not Supported.\n");
  EXPECT_EQ(ran(), "VTDrinkServe.py\n");
}

}  // namespace
