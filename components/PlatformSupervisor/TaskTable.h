// The platform supervisor's tasks: each operation's fixed script command
// line, what it reports to the operator terminal before and after its
// script, and the console lines that go with each report.
#pragma once

#include <string>
#include <vector>

namespace supervisor {

enum class Task { Return, DrinkServe, DrinkTransport, GarbageCollect, GarbageDump, Stop };

struct TaskDefinition {
  Task task;
  const char* operation;    // the VemmetCtrl operation, e.g. "VTReturn"
  const char* script;       // relative to the working directory
  int first_state;          // reported before the script; 0 when nothing is
  const char* first_text;   // the text of that report, or nullptr
  bool refused_on_battery;  // every task but stop
  // The labels printed in front of the operation's arguments, in argument
  // order; nullptr past the last one.
  const char* labels[3];
};

const TaskDefinition& taskDefinition(Task task);

// The interpreter that runs every script, looked up on PATH.
constexpr const char* kInterpreter = "python";
// Tasks lie under "../script/control/", the alert under "../scripts/".
constexpr const char* kAlertScript = "../scripts/VTBatteryAlert.py";

// {"python", script}: the whole command line, with the path as the one
// argument.
std::vector<std::string> scriptCommand(const std::string& script);

// State codes sent with StateChangeFromVT::SetState.
constexpr int kStateBatteryAlert = 0x03;
constexpr int kStateDrinkServing = 0x04;
constexpr int kStateGarbageCollecting = 0x05;
constexpr int kStateUnknownError = 0x98;
constexpr int kStateNotSupported = 0x99;

// One report: the code and text sent to the terminal and the echo line
// printed before it (the echo carries the status, the text does not).
struct StateReport {
  int code;
  std::string text;
  std::string echo;
};

// Before the script of a drink or garbage task.
StateReport firstStateReport(const TaskDefinition& task);
// After the script: `status` is the raw wait status, or negative when the
// child could not be made or waited for.
StateReport outcomeReport(int status);
// A task refused, or found refused once its script ended (`status` 0 when
// the script did not run).
StateReport batteryAlertReport(int status);
StateReport notSupportedReport();

// Console lines (without the line end).
std::string headerLine(const std::string& operation);  // "---VTReturn---"
// label, then x "," y "," theta as a standard output stream prints a double.
std::string positionLine(const char* label, double x, double y, double theta);
// label, then the text as it stands.
std::string textLine(const char* label, const std::string& text);

}  // namespace supervisor
