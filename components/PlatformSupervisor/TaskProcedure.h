// The task service's operations as plain steps: print the request, check
// the battery flag, report the first state, run the script and wait for
// it, report the outcome. The service's servant supplies the terminal, the
// flag and the runner.
//
// Nothing here is shared between calls: two requests that arrive together
// each run their own script at the same time, and a stop runs while a task
// script may still be running.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "TaskTable.h"

namespace supervisor {

// The operator terminal as the service reaches it.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // False while no terminal is connected: reports and their echo lines are
  // then skipped.
  virtual bool connected() = 0;
  // Sends one report and waits for the terminal's answer. An exception
  // (the terminal has gone) ends the operation where it stands.
  virtual void setState(int code, const std::string& text) = 0;
};

// Runs a command line and returns the raw wait status, or a negative
// value when no child could be made or waited for.
using ScriptRunner = std::function<int(const std::vector<std::string>& argv)>;
// True while the battery flag is set.
using BatteryFlag = std::function<bool()>;

// The time-outs of the scripts, in seconds: a task drives the robot about
// and may take long; the alert script holds the execution context.
constexpr double kTaskScriptTimeout_s = 1800.0;
constexpr double kAlertScriptTimeout_s = 60.0;

// A runner over process::runProgram with the given time-out: a script
// still running then is killed and its status (9, killed by SIGKILL) is
// what the caller reports.
ScriptRunner timedScriptRunner(double timeout_s);

// One task operation, or stop. `argument_lines` are the request's
// printed arguments (positionLine/textLine with the definition's labels).
// Every line goes to `out` with a line end and a flush.
void runTask(Task task, const std::vector<std::string>& argument_lines, const BatteryFlag& battery_set,
             const ScriptRunner& run, Terminal& terminal, std::ostream& out);

// One of the operations that are declared and not supported.
void reportNotSupported(const std::string& operation, Terminal& terminal, std::ostream& out);

}  // namespace supervisor
