// The task service's operations against the shipped stand-in scripts in
// real child processes: the state reports for each outcome of a script,
// the battery flag before and during a script, a terminal that is absent
// or gone, the time-out, and two tasks at once.
#include "TaskProcedure.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "SupervisionTree.h"

using namespace supervisor;
using supervisor::testing::RecordingTerminal;
using supervisor::testing::Reports;
using supervisor::testing::SupervisionTree;

namespace {

const BatteryFlag kClear = [] { return false; };
const BatteryFlag kSet = [] { return true; };
// Shared by the tests that are not about the time-out; the test of the time-out builds its own
// runner with 1.0.
const ScriptRunner kRunner = timedScriptRunner(120.0);

// Drops the newlines, so a final one adds no empty element and back() is the last line printed.
// Empty text gives an empty vector, on which back() must not be called.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

// One way a script can end. The status keeps an exit code in its high byte and a signal in its low
// bits: exit 3 gives 3 * 256 = 768, while death by signal 15 gives 15.
struct ScriptOutcome {
  const char* name;
  const char* steps;    // the stand-in's outcome; empty: plain success
  bool no_interpreter;  // run with a search path that has no python
  int status;           // the raw wait status reported with "COMPLETE"
};

// The tree already brings the test fixture base, so the parameter comes through
// WithParamInterface; TestWithParam would add a second one.
class TaskStatus : public SupervisionTree, public ::testing::WithParamInterface<ScriptOutcome> {};

TEST_P(TaskStatus, is_reported_after_the_first_state) {
  const ScriptOutcome& c = GetParam();
  if (*c.steps) outcome("VTDrinkTransport.py", c.steps);
  // Declared outside the if so that the changed PATH still holds when runTask starts the child; a
  // local inside the block would be gone by then.
  std::unique_ptr<process::testing::ScopedEnv> path;
  if (c.no_interpreter) {
    std::filesystem::create_directories(dir_.file("empty-bin"));
    path = std::make_unique<process::testing::ScopedEnv>("PATH", dir_.file("empty-bin"));
  }
  RecordingTerminal terminal;
  std::ostringstream out;
  runTask(Task::DrinkTransport, {"dist :1,2,0.5", "name :cola"}, kClear, kRunner, terminal, out);
  // The first state goes out before the script is tried, so it appears even when no interpreter is
  // found. A non-zero status still reads "COMPLETE"; only the number tells failure from success.
  EXPECT_EQ(terminal.reports, (Reports{{4, "DRINK SERVING"}, {c.status, "COMPLETE"}}));
  EXPECT_EQ(lines(out.str()).back(), "SetState(" + std::to_string(c.status) + ", \"COMPLETE\")");
  EXPECT_EQ(ran(), c.no_interpreter ? "" : "VTDrinkTransport.py\n");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TaskStatus,
                         ::testing::Values(ScriptOutcome{"success", "", false, 0},
                                           ScriptOutcome{"exit_1_is_256", "exit 1", false, 256},
                                           ScriptOutcome{"exit_3_is_768", "sleep 0.1 exit 3", false, 768},
                                           ScriptOutcome{"missing_interpreter_is_127_times_256", "", true, 127 * 256},
                                           ScriptOutcome{"killed_by_sigterm_is_15", "signal 15", false, 15},
                                           ScriptOutcome{"killed_by_sigkill_is_9", "signal 9", false, 9}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class Tasks : public SupervisionTree {};

TEST_F(Tasks, prints_the_request_then_each_report_before_it_is_sent) {
  RecordingTerminal terminal;
  std::ostringstream out;
  runTask(Task::DrinkServe,
          {positionLine("visitor  :", 1.5, -2, 0.25), positionLine("warehouse:", 10, 20, 3.14159265),
           textLine("name     :", "green tea")},
          kClear, kRunner, terminal, out);
  // The first state echoes its code in hex with a status in brackets, the outcome its status in
  // plain decimal. Coordinates keep six significant digits, so 3.14159265 prints as 3.14159.
  EXPECT_EQ(out.str(),
            "---VTDrinkServeReq---\n"
            "visitor  :1.5,-2,0.25\n"
            "warehouse:10,20,3.14159\n"
            "name     :green tea\n"
            "SetState(0x04, \"DRINK SERVING(0)\")\n"
            "SetState(0, \"COMPLETE\")\n");
  EXPECT_EQ(terminal.reports, (Reports{{4, "DRINK SERVING"}, {0, "COMPLETE"}}));
  EXPECT_EQ(ran(), "VTDrinkServe.py\n");
}

TEST_F(Tasks, each_task_runs_its_own_script_with_its_first_state) {
  const struct {
    Task task;
    const char* script;
    Reports reports;
  } cases[] = {
      {Task::Return, "VTReturn.py", {{0, "COMPLETE"}}},
      {Task::DrinkServe, "VTDrinkServe.py", {{4, "DRINK SERVING"}, {0, "COMPLETE"}}},
      {Task::DrinkTransport, "VTDrinkTransport.py", {{4, "DRINK SERVING"}, {0, "COMPLETE"}}},
      {Task::GarbageCollect, "VTGarbageColl.py", {{5, "GARBAGE COLLECTING"}, {0, "COMPLETE"}}},
      {Task::GarbageDump, "VTGarbageDump.py", {{5, "GARBAGE COLLECTING"}, {0, "COMPLETE"}}},
      {Task::Stop, "VTStop.py", {{0, "COMPLETE"}}},
  };
  // The log of started scripts grows over the whole test because all rows share one tree.
  // Comparing it once at the end shows that each script ran exactly once and in table order.
  std::string expected_log;
  for (const auto& c : cases) {
    RecordingTerminal terminal;
    std::ostringstream out;
    runTask(c.task, {}, kClear, kRunner, terminal, out);
    EXPECT_EQ(terminal.reports, c.reports) << c.script;
    expected_log += std::string(c.script) + "\n";
  }
  EXPECT_EQ(ran(), expected_log);
}

// The alert takes the place of the first state and is the only report. Its bracketed status is 0
// because no script ran to supply one.
TEST_F(Tasks, with_the_flag_set_a_task_is_refused_without_its_script) {
  RecordingTerminal terminal;
  std::ostringstream out;
  runTask(Task::GarbageDump, {"dumpsite :0,0,0", "name     :cans"}, kSet, kRunner, terminal, out);
  EXPECT_EQ(out.str(),
            "---VTGarbageDumpReq---\n"
            "dumpsite :0,0,0\n"
            "name     :cans\n"
            "SetState(0x03, \"BATTERY ALERT(0)\")\n");
  EXPECT_EQ(terminal.reports, (Reports{{3, "BATTERY ALERT"}}));
  EXPECT_EQ(ran(), "");
}

TEST_F(Tasks, every_task_but_stop_is_refused_while_the_flag_holds) {
  for (Task task : {Task::Return, Task::DrinkServe, Task::DrinkTransport, Task::GarbageCollect, Task::GarbageDump}) {
    RecordingTerminal terminal;
    std::ostringstream out;
    runTask(task, {}, kSet, kRunner, terminal, out);
    EXPECT_EQ(terminal.reports, (Reports{{3, "BATTERY ALERT"}})) << taskDefinition(task).operation;
  }
  EXPECT_EQ(ran(), "");
  // Stop runs under the same set flag that refused the other five, so the log holds its script
  // alone.
  RecordingTerminal terminal;
  std::ostringstream out;
  runTask(Task::Stop, {}, kSet, kRunner, terminal, out);
  EXPECT_EQ(terminal.reports, (Reports{{0, "COMPLETE"}}));
  EXPECT_EQ(ran(), "VTStop.py\n");
}

TEST_F(Tasks, a_flag_raised_while_the_script_runs_turns_the_outcome_into_the_alert) {
  outcome("VTDrinkServe.py", "exit 2");
  bool flag = false;
  // Raises the flag only after the real script has returned, so the check before the script sees
  // false and the one after it sees true. Raising it earlier could turn this into a plain refusal.
  const ScriptRunner run_then_alert = [&](const std::vector<std::string>& argv) {
    const int status = kRunner(argv);
    flag = true;  // the supervisor's cycle saw the latch meanwhile
    return status;
  };
  RecordingTerminal terminal;
  std::ostringstream out;
  runTask(
      Task::DrinkServe, {}, [&] { return flag; }, run_then_alert, terminal, out);
  EXPECT_EQ(terminal.reports, (Reports{{4, "DRINK SERVING"}, {3, "BATTERY ALERT"}}));
  // Exit 2 arrives as 2 * 256 = 512. It survives only in the echo line, since the report itself
  // carries the alert code 3.
  EXPECT_EQ(lines(out.str()).back(), "SetState(0x03, \"BATTERY ALERT(512)\")");
  EXPECT_EQ(ran(), "VTDrinkServe.py\n");
}

TEST_F(Tasks, without_a_terminal_scripts_run_and_nothing_is_reported) {
  RecordingTerminal terminal;
  terminal.connected_ = false;
  std::ostringstream out;
  runTask(Task::GarbageCollect, {"dist :1,1,0", "name :"}, kClear, kRunner, terminal, out);
  // Refused by the flag, this second call adds its header to the output but no script to the log.
  // With no terminal, even the SetState lines are left out.
  runTask(Task::GarbageCollect, {}, kSet, kRunner, terminal, out);
  EXPECT_EQ(out.str(), "---VTGarbageCollectReq---\ndist :1,1,0\nname :\n---VTGarbageCollectReq---\n");
  EXPECT_TRUE(terminal.reports.empty());
  EXPECT_EQ(ran(), "VTGarbageColl.py\n");
}

TEST_F(Tasks, a_child_that_cannot_be_made_is_an_unknown_error) {
  RecordingTerminal terminal;
  std::ostringstream out;
  // A runner result of -1 stands for no child at all, so it gets its own code instead of being
  // passed on as a "COMPLETE" status.
  runTask(
      Task::Return, {}, kClear, [](const std::vector<std::string>&) { return -1; }, terminal, out);
  EXPECT_EQ(terminal.reports, (Reports{{0x98, "UNKNOWN ERROR"}}));
  EXPECT_EQ(lines(out.str()).back(), "SetState(0x98, \"UNKNOWN ERROR(-1)\")");
}

TEST_F(Tasks, a_terminal_gone_at_the_first_report_stops_the_task_before_its_script) {
  RecordingTerminal terminal;
  // Calls count from one. DrinkServe makes two reports, so failing at 1 hits the first state
  // before the script, and failing at 2 hits the outcome after it. A task without a first state
  // could not show the difference.
  terminal.throw_at_call_ = 1;
  std::ostringstream out;
  EXPECT_THROW(runTask(Task::DrinkServe, {}, kClear, kRunner, terminal, out), std::runtime_error);
  EXPECT_EQ(ran(), "");
  RecordingTerminal later;
  later.throw_at_call_ = 2;
  EXPECT_THROW(runTask(Task::DrinkServe, {}, kClear, kRunner, later, out), std::runtime_error);
  EXPECT_EQ(ran(), "VTDrinkServe.py\n") << "the final report comes after the script";
}

TEST_F(Tasks, a_script_that_does_not_end_is_killed_at_the_time_out) {
  outcome("VTReturn.py", "sleep 300");
  RecordingTerminal terminal;
  std::ostringstream out;
  const auto start = std::chrono::steady_clock::now();
  runTask(Task::Return, {}, kClear, timedScriptRunner(1.0), terminal, out);
  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The bound is loose for slow machines, yet far below the 300 seconds the script would sleep.
  EXPECT_LT(took_s, 60.0) << "the time-out did not end the task";
  EXPECT_EQ(terminal.reports, (Reports{{SIGKILL, "COMPLETE"}}));
  // Cleared so that ECHILD can only come from the waitpid below. That call returns 0 while a child
  // still lives and a pid for one that ended unreaped; -1 with ECHILD means neither is left.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left behind";
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Tasks, a_task_started_while_another_runs_runs_as_well) {
  // Each script waits for the other's mark: both can end well only when
  // they run at the same time.
  const char* waiter =
      "import os, sys, time\n"
      "me = os.path.basename(sys.argv[0])\n"
      "other = 'VTDrinkServe.py' if me == 'VTGarbageColl.py' else 'VTGarbageColl.py'\n"
      "open(me + '.started', 'w').close()\n"
      "end = time.time() + 60\n"
      "while time.time() < end:\n"
      "    if os.path.exists(other + '.started'):\n"
      "        sys.exit(0)\n"
      "    time.sleep(0.01)\n"
      "sys.exit(1)\n";
  dir_.write("script/control/VTDrinkServe.py", waiter);
  dir_.write("script/control/VTGarbageColl.py", waiter);
  // Each task has its own terminal and stream, because the two threads write to them without a
  // lock.
  RecordingTerminal first, second;
  std::ostringstream out_first, out_second;
  std::thread other([&] { runTask(Task::DrinkServe, {}, kClear, kRunner, first, out_first); });
  runTask(Task::GarbageCollect, {}, kClear, kRunner, second, out_second);
  // Must come before the checks: the thread fills first and out_first by reference.
  other.join();
  EXPECT_EQ(first.reports, (Reports{{4, "DRINK SERVING"}, {0, "COMPLETE"}}));
  EXPECT_EQ(second.reports, (Reports{{5, "GARBAGE COLLECTING"}, {0, "COMPLETE"}}));
}

TEST(NotSupported, prints_and_reports_and_nothing_else) {
  RecordingTerminal terminal;
  std::ostringstream out;
  reportNotSupported("VTMoveTo", terminal, out);
  EXPECT_EQ(out.str(), "---VTMoveTo---\nNot Supported.\nSetState(0x99, \"NOT SUPPORTED\")\n");
  // 153 is the 0x99 of the echo line in decimal.
  EXPECT_EQ(terminal.reports, (Reports{{153, "NOT SUPPORTED"}}));

  RecordingTerminal absent;
  absent.connected_ = false;
  std::ostringstream quiet;
  reportNotSupported("VTGetStatus", absent, quiet);
  EXPECT_EQ(quiet.str(), "---VTGetStatus---\nNot Supported.\n");
  EXPECT_TRUE(absent.reports.empty());
}
