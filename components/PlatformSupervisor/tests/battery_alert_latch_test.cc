// The battery latch stepped cycle by cycle: the flag follows the latch at
// the next cycle, the alert script is due in the first latched cycle and
// then every 20001 cycles, and only activation clears it.
#include "BatteryAlertLatch.h"

#include <gtest/gtest.h>

#include <vector>

using supervisor::alertLine;
using supervisor::BatteryAlertLatch;

namespace {

// Steps `cycles` times and returns the cycles (from 1) in which the
// alert script was due.
std::vector<int> stepAndCollect(BatteryAlertLatch& latch, int cycles, bool alert_every_cycle = false) {
  std::vector<int> due;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    if (alert_every_cycle) latch.alert();
    if (latch.step()) due.push_back(cycle);
  }
  return due;
}

}  // namespace

TEST(BatteryAlertLatch, without_an_alert_nothing_is_due_and_tasks_run) {
  BatteryAlertLatch latch;
  EXPECT_TRUE(stepAndCollect(latch, 50000).empty());
  EXPECT_FALSE(latch.batteryFlagSet());
  EXPECT_FALSE(latch.latched());
}

TEST(BatteryAlertLatch, an_alert_takes_effect_at_the_next_cycle) {
  BatteryAlertLatch latch;
  latch.step();
  latch.alert();
  EXPECT_TRUE(latch.latched());
  EXPECT_FALSE(latch.batteryFlagSet()) << "a task before the next cycle still runs";
  EXPECT_TRUE(latch.step()) << "the script runs in the first latched cycle";
  EXPECT_TRUE(latch.batteryFlagSet());
}

TEST(BatteryAlertLatch, the_script_runs_every_20001_cycles) {
  // Twice 20001 cycles and one more: three runs, the last in the last cycle.
  BatteryAlertLatch latch;
  latch.alert();
  EXPECT_EQ(stepAndCollect(latch, 2 * 20001 + 1), (std::vector<int>{1, 20002, 40003}));
  EXPECT_EQ(stepAndCollect(latch, 20001), (std::vector<int>{20001})) << "the next run is 20001 cycles after 40003";
}

TEST(BatteryAlertLatch, repeated_alerts_do_not_move_the_schedule) {
  // The power monitor calls on every low cycle.
  BatteryAlertLatch latch;
  EXPECT_EQ(stepAndCollect(latch, 40003, true), (std::vector<int>{1, 20002, 40003}));
}

TEST(BatteryAlertLatch, activation_clears_it_and_a_new_alert_starts_again) {
  BatteryAlertLatch latch;
  latch.alert();
  EXPECT_EQ(stepAndCollect(latch, 100), (std::vector<int>{1}));
  latch.activate();
  EXPECT_FALSE(latch.latched());
  EXPECT_FALSE(latch.batteryFlagSet()) << "tasks run again after activation";
  EXPECT_TRUE(stepAndCollect(latch, 30000).empty());
  latch.alert();
  EXPECT_EQ(stepAndCollect(latch, 20002), (std::vector<int>{1, 20002})) << "the schedule starts from 0";
}

TEST(BatteryAlertLatch, an_inactive_supervisor_keeps_refusing_and_runs_no_script) {
  BatteryAlertLatch latch;
  latch.alert();
  ASSERT_TRUE(latch.step());
  // Deactivated: no cycles run. The flag keeps its value.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(latch.batteryFlagSet());
  latch.activate();
  EXPECT_FALSE(latch.batteryFlagSet());
}

TEST(BatteryAlertLatch, an_alert_while_inactive_is_cleared_by_activation_before_any_refusal) {
  BatteryAlertLatch latch;
  latch.alert();  // no cycle runs while inactive
  EXPECT_FALSE(latch.batteryFlagSet());
  latch.activate();
  EXPECT_TRUE(stepAndCollect(latch, 10).empty());
  EXPECT_FALSE(latch.batteryFlagSet());
}

TEST(BatteryAlertLatch, a_run_cut_short_by_activation_mid_period_restarts_at_once) {
  BatteryAlertLatch latch;
  latch.alert();
  EXPECT_EQ(stepAndCollect(latch, 15000), (std::vector<int>{1}));
  latch.activate();
  latch.alert();
  EXPECT_EQ(stepAndCollect(latch, 3), (std::vector<int>{1}));
}

TEST(AlertLine, prints_the_voltage_as_a_stream_does) {
  EXPECT_EQ(alertLine(20.5f), "---VT_InVoltageAlert[20.5]---");
  EXPECT_EQ(alertLine(21.0f), "---VT_InVoltageAlert[21]---");
  EXPECT_EQ(alertLine(20.898f), "---VT_InVoltageAlert[20.898]---");
}
