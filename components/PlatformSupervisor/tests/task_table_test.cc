// The fixed table of the tasks: command lines, first states, labels, and
// the reports with their echo lines, as the operator terminal sees them.
#include "TaskTable.h"

#include <gtest/gtest.h>

using namespace supervisor;

// Pins the whole row for each task. A first state of 0 belongs to the tasks that send no report
// before their script, and Stop is the only row that a battery alert does not refuse.
TEST(TaskTable, each_operation_runs_its_fixed_command_line) {
  const struct {
    Task task;
    const char* operation;
    std::vector<std::string> command;
    int first_state;
    bool refused_on_battery;
  } expected[] = {
      {Task::Return, "VTReturn", {"python", "../script/control/VTReturn.py"}, 0, true},
      {Task::DrinkServe, "VTDrinkServeReq", {"python", "../script/control/VTDrinkServe.py"}, 4, true},
      {Task::DrinkTransport, "VTDrinkTransportReq", {"python", "../script/control/VTDrinkTransport.py"}, 4, true},
      {Task::GarbageCollect, "VTGarbageCollectReq", {"python", "../script/control/VTGarbageColl.py"}, 5, true},
      {Task::GarbageDump, "VTGarbageDumpReq", {"python", "../script/control/VTGarbageDump.py"}, 5, true},
      {Task::Stop, "VTStop", {"python", "../script/control/VTStop.py"}, 0, false},
  };
  for (const auto& e : expected) {
    const TaskDefinition& def = taskDefinition(e.task);
    EXPECT_STREQ(def.operation, e.operation);
    EXPECT_EQ(scriptCommand(def.script), e.command) << e.operation;
    EXPECT_EQ(def.first_state, e.first_state) << e.operation;
    EXPECT_EQ(def.refused_on_battery, e.refused_on_battery) << e.operation;
  }
  // The alert script resolves to ../scripts, not to the ../script/control of the task scripts, so
  // the two directories are not interchangeable.
  EXPECT_EQ(scriptCommand(kAlertScript), (std::vector<std::string>{"python", "../scripts/VTBatteryAlert.py"}));
}

TEST(TaskTable, labels_in_argument_order) {
  // Unused label slots are null and are skipped, since building a std::string from a null pointer
  // is undefined. Stop therefore yields an empty list.
  const auto labels = [](Task t) {
    std::vector<std::string> out;
    for (const char* l : taskDefinition(t).labels) {
      if (l) out.push_back(l);
    }
    return out;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(labels(Task::Return), (L{"base  :"}));
  // The padding is part of the label: it lines up the colons within one task, so widths differ
  // between tasks.
  EXPECT_EQ(labels(Task::DrinkServe), (L{"visitor  :", "warehouse:", "name     :"}));
  EXPECT_EQ(labels(Task::DrinkTransport), (L{"dist :", "name :"}));
  EXPECT_EQ(labels(Task::GarbageCollect), (L{"dist :", "name :"}));
  EXPECT_EQ(labels(Task::GarbageDump), (L{"dumpsite :", "name     :"}));
  EXPECT_EQ(labels(Task::Stop), L{});
}

// Pairs a report built by the table's functions with the code and text for the terminal and the
// line for the console.
struct ReportCase {
  const char* name;
  StateReport report;
  int code;
  const char* text;
  const char* echo;
};

class Reports : public ::testing::TestWithParam<ReportCase> {};

// Code, text and echo are checked apart because they differ on purpose: batteryAlertReport(512)
// has code 3 and text "BATTERY ALERT", and the 512 shows only in the echo.
TEST_P(Reports, carry_the_code_text_and_echo) {
  EXPECT_EQ(GetParam().report.code, GetParam().code);
  EXPECT_EQ(GetParam().report.text, GetParam().text);
  EXPECT_EQ(GetParam().report.echo, GetParam().echo);
}

// Fixed codes echo as two hex digits, script statuses in decimal. The status 32512 is 127 * 256, a
// missing interpreter, and still counts as "COMPLETE"; only -1 leads to "UNKNOWN ERROR". The last
// argument names the tests, so each name must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Reports,
    ::testing::Values(
        ReportCase{"drink", firstStateReport(taskDefinition(Task::DrinkServe)), 4, "DRINK SERVING",
                   "SetState(0x04, \"DRINK SERVING(0)\")"},
        ReportCase{"garbage", firstStateReport(taskDefinition(Task::GarbageDump)), 5, "GARBAGE COLLECTING",
                   "SetState(0x05, \"GARBAGE COLLECTING(0)\")"},
        ReportCase{"success", outcomeReport(0), 0, "COMPLETE", "SetState(0, \"COMPLETE\")"},
        ReportCase{"failure", outcomeReport(256), 256, "COMPLETE", "SetState(256, \"COMPLETE\")"},
        ReportCase{"missing_interpreter", outcomeReport(32512), 32512, "COMPLETE", "SetState(32512, \"COMPLETE\")"},
        ReportCase{"killed_by_a_signal", outcomeReport(15), 15, "COMPLETE", "SetState(15, \"COMPLETE\")"},
        ReportCase{"no_child", outcomeReport(-1), 0x98, "UNKNOWN ERROR", "SetState(0x98, \"UNKNOWN ERROR(-1)\")"},
        ReportCase{"refused", batteryAlertReport(0), 3, "BATTERY ALERT", "SetState(0x03, \"BATTERY ALERT(0)\")"},
        ReportCase{"alert_after_script", batteryAlertReport(512), 3, "BATTERY ALERT",
                   "SetState(0x03, \"BATTERY ALERT(512)\")"},
        ReportCase{"not_supported", notSupportedReport(), 153, "NOT SUPPORTED", "SetState(0x99, \"NOT SUPPORTED\")"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Default stream formatting keeps six significant digits and turns to an exponent for very large
// or small values: 1234567.0 becomes 1.23457e+06, and -2 prints without a decimal point.
TEST(ConsoleLines, print_arguments_as_a_standard_stream_does) {
  EXPECT_EQ(headerLine("VTGarbageDumpReq"), "---VTGarbageDumpReq---");
  EXPECT_EQ(positionLine("base  :", 1.5, -2, 0.25), "base  :1.5,-2,0.25");
  EXPECT_EQ(positionLine("dist :", 1234567.0, 1e-7, 3.14159265), "dist :1.23457e+06,1e-07,3.14159");
  // Text is printed as it came, with shell characters neither quoted nor removed.
  EXPECT_EQ(textLine("name :", "cola; rm -rf x"), "name :cola; rm -rf x");
  EXPECT_EQ(textLine("name     :", ""), "name     :");
}
