/*
 * Carries one request from its printed header to its last report, with the battery flag read
 * around the script so that an alert can refuse a task or replace its outcome. The terminal is
 * asked anew before each report, so it may come or go in between.
 */
#include "TaskProcedure.h"

#include "ProcessRunner.h"

namespace supervisor {

namespace {

// Echoes first, so the console shows a report even when setState throws.
void report(const StateReport& r, Terminal& terminal, std::ostream& out) {
  out << r.echo << std::endl;
  terminal.setState(r.code, r.text);
}

}  // namespace

ScriptRunner timedScriptRunner(double timeout_s) {
  return [timeout_s](const std::vector<std::string>& argv) { return process::runProgram(argv, timeout_s).wait_status; };
}

void runTask(Task task, const std::vector<std::string>& argument_lines, const BatteryFlag& battery_set,
             const ScriptRunner& run, Terminal& terminal, std::ostream& out) {
  const TaskDefinition& def = taskDefinition(task);
  out << headerLine(def.operation) << std::endl;
  for (const std::string& line : argument_lines) out << line << std::endl;

  // Stays 0 until the script has run, so an early refusal echoes BATTERY ALERT(0).
  int status = 0;
  if (def.refused_on_battery && battery_set()) {
    if (terminal.connected()) report(batteryAlertReport(status), terminal, out);
    return;
  }
  if (def.first_text && terminal.connected()) report(firstStateReport(def), terminal, out);
  status = run(scriptCommand(def.script));
  // The supervisor's cycle may have raised the flag while the script ran.
  if (def.refused_on_battery && battery_set()) {
    // Here status is the script's own: exit code 1 echoes BATTERY ALERT(256).
    if (terminal.connected()) report(batteryAlertReport(status), terminal, out);
    return;
  }
  if (terminal.connected()) report(outcomeReport(status), terminal, out);
}

void reportNotSupported(const std::string& operation, Terminal& terminal, std::ostream& out) {
  out << headerLine(operation) << std::endl;
  out << "Not Supported." << std::endl;
  if (terminal.connected()) report(notSupportedReport(), terminal, out);
}

}  // namespace supervisor
