// The watch on the drive unit's cycles: late cycles are reported once a
// window, with figures worked out from the cycle times
// given, and nothing is said while the cycles keep their period.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CycleWatch.h"
#include "RecordingServo.h"

namespace {

using vemmet::CycleWatch;
using vemmet::kLogWarn;
using vemmet::testing::RecordingLog;

constexpr double kPeriod_s = 0.001;  // the drive unit's 1000 Hz

// Runs cycles `gap_s` apart from `from_s` until `until_s`.
void run(CycleWatch& watch, RecordingLog& log, double from_s, double gap_s, double until_s) {
  int i = 0;
  for (double t = from_s; t < until_s; t = from_s + ++i * gap_s) watch.cycle(t, log);
}

TEST(CycleWatch, says_nothing_while_the_cycles_keep_their_period) {
  CycleWatch watch;
  watch.reset(kPeriod_s);
  RecordingLog log;
  // 5 s at 1000 Hz with a jitter of up to a period.
  run(watch, log, 100.0, 0.00125, 105.0);
  EXPECT_TRUE(log.lines.empty()) << log.texts().front();
}

TEST(CycleWatch, a_controller_that_answers_in_40_ms_gives_one_warning_a_second) {
  CycleWatch watch;
  watch.reset(kPeriod_s);
  RecordingLog log;
  // Two 40 ms calls a cycle: cycles 80 ms apart, 12.5 a second.
  run(watch, log, 100.0, 0.080, 103.15);
  for (const auto& line : log.lines) ASSERT_EQ(line.level, kLogWarn) << line.text;
  // Windows close at 101.04, 102.08 and 103.12 s.
  ASSERT_EQ(log.lines.size(), 3u) << "one a second, over three seconds";
  // The first window: cycles at 100.00, ..., 100.96 s, closed by the one at
  // 101.04 s: 13 cycles over 1.04 s, of which 12 came 80 ms after the one
  // before.
  EXPECT_EQ(log.lines[0].text,
            " cycles overran their period: 12 of 13 cycles in the last 1.04 s started more than 2 ms after the one "
            "before (period 1 ms, longest gap 80 ms)");
}

TEST(CycleWatch, one_lost_tick_in_ten_is_reported_with_its_longest_gap) {
  CycleWatch watch;
  watch.reset(kPeriod_s);
  RecordingLog log;
  // One lost tick in every ten: 100 of 1000 cycles a second come late.
  double t = 100.0;
  for (int i = 0; t < 101.5; ++i) {
    watch.cycle(t, log);
    t += i % 10 == 9 ? 0.005 : 0.001;
  }
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].text.find("cycles overran their period: "), std::string::npos) << log.lines[0].text;
  EXPECT_NE(log.lines[0].text.find("longest gap 5 ms"), std::string::npos) << log.lines[0].text;
}

TEST(CycleWatch, reset_starts_a_fresh_window_and_the_first_cycle_after_it_is_never_late) {
  CycleWatch watch;
  watch.reset(kPeriod_s);
  RecordingLog log;
  run(watch, log, 100.0, 0.001, 100.5);
  // Deactivated for a minute, then active again at the same rate.
  watch.reset(kPeriod_s);
  double t = 160.0;
  for (int i = 0; i < 3000; ++i, t += 0.001) watch.cycle(t, log);
  EXPECT_TRUE(log.lines.empty()) << log.texts().front();
}

TEST(CycleWatch, follows_the_period_it_is_given) {
  CycleWatch watch;
  watch.reset(0.1);  // 10 Hz: cycles 150 ms apart are within two periods
  RecordingLog log;
  run(watch, log, 100.0, 0.15, 105.0);
  EXPECT_TRUE(log.lines.empty()) << log.texts().front();
  run(watch, log, 105.0, 0.25, 110.0);
  EXPECT_FALSE(log.lines.empty()) << "cycles 250 ms apart are late for a 100 ms period";
}

}  // namespace
