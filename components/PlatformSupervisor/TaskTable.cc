/*
 * Holds the fixed table of task operations and builds the command lines, reports and console lines
 * that a request needs. The report builders pair a code and text for the terminal with an echo in
 * which the status or code is already formatted, so callers only print and send.
 */
#include "TaskTable.h"

#include <sstream>

namespace supervisor {

namespace {

// Rows are found by their task field, so only the first one's place matters: it is the fallback of
// taskDefinition.
const TaskDefinition kTasks[] = {
    {Task::Return, "VTReturn", "../script/control/VTReturn.py", 0, nullptr, true, {"base  :", nullptr, nullptr}},
    {Task::DrinkServe,
     "VTDrinkServeReq",
     "../script/control/VTDrinkServe.py",
     kStateDrinkServing,
     "DRINK SERVING",
     true,
     {"visitor  :", "warehouse:", "name     :"}},
    {Task::DrinkTransport,
     "VTDrinkTransportReq",
     "../script/control/VTDrinkTransport.py",
     kStateDrinkServing,
     "DRINK SERVING",
     true,
     {"dist :", "name :", nullptr}},
    {Task::GarbageCollect,
     "VTGarbageCollectReq",
     "../script/control/VTGarbageColl.py",
     kStateGarbageCollecting,
     "GARBAGE COLLECTING",
     true,
     {"dist :", "name :", nullptr}},
    {Task::GarbageDump,
     "VTGarbageDumpReq",
     "../script/control/VTGarbageDump.py",
     kStateGarbageCollecting,
     "GARBAGE COLLECTING",
     true,
     {"dumpsite :", "name     :", nullptr}},
    {Task::Stop, "VTStop", "../script/control/VTStop.py", 0, nullptr, false, {nullptr, nullptr, nullptr}},
};

std::string hexCode(int code) {
  std::ostringstream s;
  s << "0x" << std::hex;
  // The width holds for the next insertion only, so it is set after the prefix: 4 gives 0x04.
  s.width(2);
  s.fill('0');
  s << code;
  return s.str();
}

}  // namespace

const TaskDefinition& taskDefinition(Task task) {
  for (const TaskDefinition& t : kTasks) {
    if (t.task == task) return t;
  }
  return kTasks[0];  // every enumerator has a row
}

std::vector<std::string> scriptCommand(const std::string& script) { return {kInterpreter, script}; }

StateReport firstStateReport(const TaskDefinition& task) {
  // A std::string must not be built from a null pointer, which is what tasks without a first
  // report have here.
  const std::string text = task.first_text ? task.first_text : "";
  return {task.first_state, text, "SetState(" + hexCode(task.first_state) + ", \"" + text + "(0)\")"};
}

StateReport outcomeReport(int status) {
  if (status < 0) {
    return {kStateUnknownError, "UNKNOWN ERROR", "SetState(0x98, \"UNKNOWN ERROR(" + std::to_string(status) + ")\")"};
  }
  // The raw status is itself the code: exit code 2 arrives as 512, a SIGKILL as 9, both as
  // COMPLETE.
  return {status, "COMPLETE", "SetState(" + std::to_string(status) + ", \"COMPLETE\")"};
}

StateReport batteryAlertReport(int status) {
  return {kStateBatteryAlert, "BATTERY ALERT", "SetState(0x03, \"BATTERY ALERT(" + std::to_string(status) + ")\")"};
}

StateReport notSupportedReport() { return {kStateNotSupported, "NOT SUPPORTED", "SetState(0x99, \"NOT SUPPORTED\")"}; }

std::string headerLine(const std::string& operation) { return "---" + operation + "---"; }

std::string positionLine(const char* label, double x, double y, double theta) {
  std::ostringstream s;
  // Default precision is six significant digits, so 3.14159265 prints as 3.14159.
  s << label << x << "," << y << "," << theta;
  return s.str();
}

std::string textLine(const char* label, const std::string& text) { return std::string(label) + text; }

}  // namespace supervisor
