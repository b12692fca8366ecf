// The watch on the drive unit's cycles: late cycles and queued commands
// are reported once a window, with figures worked out from the cycle times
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

// Runs cycles `gap_s` apart from `from_s` until `until_s`, cycle i leaving
// `waiting(i)` commands in the in-port.
template <class Waiting>
void run(CycleWatch& watch, RecordingLog& log, double from_s, double gap_s, double until_s, Waiting waiting) {
  int i = 0;
  for (double t = from_s; t < until_s; t = from_s + ++i * gap_s) watch.cycle(t, waiting(i), log);
}

TEST(CycleWatch, says_nothing_while_the_cycles_keep_their_period_and_no_command_waits) {
  CycleWatch watch;
  watch.reset(kPeriod_s);
  RecordingLog log;
  // 5 s at 1000 Hz with a jitter of up to a period, a command waiting now
  // and then (two can arrive between two ticks).
  run(watch, log, 100.0, 0.00125, 105.0, [](int i) { return i % 50 == 0 ? 1u : 0u; });
  EXPECT_TRUE(log.lines.empty()) << log.texts().front();
}

TEST(CycleWatch, a_controller_that_answers_in_40_ms_gives_one_warning_a_second_of_each_kind) {
  CycleWatch watch;
  watch.reset(kPeriod_s);
  RecordingLog log;
  // Two 40 ms calls a cycle: cycles 80 ms apart, 12.5 a second. Commands at
  // 20 a second, one taken per cycle: 7.5 more wait after every second.
  run(watch, log, 100.0, 0.080, 103.15, [](int i) { return static_cast<std::size_t>((i + 1) * 0.080 * 7.5); });
  std::vector<std::string> late;
  std::vector<std::string> queued;
  for (const auto& line : log.lines) {
    ASSERT_EQ(line.level, kLogWarn) << line.text;
    (line.text.find("cycles overran") != std::string::npos ? late : queued).push_back(line.text);
  }
  // Windows close at 101.04, 102.08 and 103.12 s.
  ASSERT_EQ(late.size(), 3u) << "one a second, over three seconds";
  ASSERT_EQ(queued.size(), 3u);
  // The first window: cycles at 100.00, ..., 100.96 s, closed by the one at
  // 101.04 s: 13 cycles over 1.04 s, of which 12 came 80 ms after the one
  // before.
  EXPECT_EQ(late[0],
            " cycles overran their period: 12 of 13 cycles in the last 1.04 s started more than 2 ms after the one "
            "before (period 1 ms, longest gap 80 ms); commands are taken one per cycle");
  // The most waiting in it: after the cycle at 100.96 s (i = 12), 7 waited;
  // at 80 ms a cycle the newest of them is taken 0.56 s late.
  EXPECT_EQ(queued[0], " commands queue on InTargetVelocity: up to 7 waited after a cycle took its one; the newest "
                       "is taken about 0.56 s late");
  // The third: cycles at 102.08, ..., 103.04 s, the last leaving 23.
  EXPECT_NE(queued[2].find("up to 23 waited"), std::string::npos) << queued[2];
}

TEST(CycleWatch, a_queue_alone_is_reported_and_so_are_late_cycles_alone) {
  {
    CycleWatch watch;
    watch.reset(kPeriod_s);
    RecordingLog log;
    run(watch, log, 100.0, 0.001, 101.5, [](int) { return 3u; });
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, " commands queue on InTargetVelocity: up to 3 waited after a cycle took its one; "
                                 "the newest is taken about 0.003 s late");
  }
  {
    CycleWatch watch;
    watch.reset(kPeriod_s);
    RecordingLog log;
    // One lost tick in every ten: 100 of 1000 cycles a second come late.
    double t = 100.0;
    for (int i = 0; t < 101.5; ++i) {
      watch.cycle(t, 0, log);
      t += i % 10 == 9 ? 0.005 : 0.001;
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].text.find("cycles overran their period: "), std::string::npos) << log.lines[0].text;
    EXPECT_NE(log.lines[0].text.find("longest gap 5 ms"), std::string::npos) << log.lines[0].text;
  }
}

TEST(CycleWatch, reset_starts_a_fresh_window_and_the_first_cycle_after_it_is_never_late) {
  CycleWatch watch;
  watch.reset(kPeriod_s);
  RecordingLog log;
  run(watch, log, 100.0, 0.001, 100.5, [](int) { return 0u; });
  // Deactivated for a minute, then active again at the same rate.
  watch.reset(kPeriod_s);
  double t = 160.0;
  for (int i = 0; i < 3000; ++i, t += 0.001) watch.cycle(t, 0, log);
  EXPECT_TRUE(log.lines.empty()) << log.texts().front();
}

TEST(CycleWatch, follows_the_period_it_is_given) {
  CycleWatch watch;
  watch.reset(0.1);  // 10 Hz: cycles 150 ms apart are within two periods
  RecordingLog log;
  run(watch, log, 100.0, 0.15, 105.0, [](int) { return 0u; });
  EXPECT_TRUE(log.lines.empty()) << log.texts().front();
  run(watch, log, 105.0, 0.25, 110.0, [](int) { return 0u; });
  EXPECT_FALSE(log.lines.empty()) << "cycles 250 ms apart are late for a 100 ms period";
}

}  // namespace
