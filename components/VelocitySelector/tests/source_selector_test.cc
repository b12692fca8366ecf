// The joystick-priority rule on plain host times: the gap arithmetic, the
// half-second boundary, a clock set back, and the times the selector keeps.
#include "SourceSelector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using velocity_selector::autonomousPasses;
using velocity_selector::elapsedMicroseconds;
using velocity_selector::HostTime;
using velocity_selector::SourceSelector;

// Declared again because the constants of the same name in SourceSelector.cc are local to that
// file.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A joystick command read at `joystick`, then an autonomous one at
// `autonomous`.
struct GapCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  HostTime joystick;
  HostTime autonomous;
  // The expected gap, autonomous minus joystick; negative when the clock was set back in between.
  std::int64_t elapsed_us;
  bool passes;
};

// Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const GapCase& c) { return os << c.name; }

class SourceSelectorGap : public ::testing::TestWithParam<GapCase> {};

// Checks each row three ways: the arithmetic alone, the rule alone, and both together through a
// selector.
TEST_P(SourceSelectorGap, measures_the_gap_and_judges_the_autonomous_command) {
  const GapCase& c = GetParam();
  EXPECT_EQ(elapsedMicroseconds(c.joystick, c.autonomous), c.elapsed_us);
  // Fed with the expected gap and not the computed one, so an arithmetic error does not also show
  // up as a wrong decision here.
  EXPECT_EQ(autonomousPasses(c.elapsed_us), c.passes);

  // A fresh selector for each row, so no read time carries over from another case.
  SourceSelector selector;
  selector.joystickRead(c.joystick);
  EXPECT_EQ(selector.autonomousRead(c.autonomous), c.passes);
}

// The rows close in on the limit from both sides, 500000 dropped and 500001 forwarded, once within
// a second and once across a boundary, where 1 s - 500000 us makes 500000. Clock steps backwards
// and very long gaps follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceSelectorGap,
    ::testing::Values(
        GapCase{"same_instant_dropped", {1700000000, 250000}, {1700000000, 250000}, 0, false},
        GapCase{"three_tenths_of_a_second_dropped", {1700000000, 100000}, {1700000000, 400000}, 300000, false},
        GapCase{"exactly_half_a_second_dropped", {1700000000, 0}, {1700000000, 500000}, 500000, false},
        GapCase{"one_microsecond_more_forwarded", {1700000000, 0}, {1700000000, 500001}, 500001, true},
        // The microseconds borrow from the seconds across a second boundary.
        GapCase{"half_a_second_across_a_second_boundary_dropped",
                {1700000000, 900000},
                {1700000001, 400000},
                500000,
                false},
        GapCase{"just_over_half_a_second_across_a_second_boundary_forwarded",
                {1700000000, 900000},
                {1700000001, 400001},
                500001,
                true},
        GapCase{"clock_set_back_one_microsecond_forwarded", {1700000000, 0}, {1699999999, 999999}, -1, true},
        GapCase{"clock_set_back_an_hour_forwarded", {1700003600, 0}, {1700000000, 0}, -3600000000LL, true},
        GapCase{"two_hours_of_silence_forwarded", {1700000000, 0}, {1700007200, 0}, 7200000000LL, true},
        // 2^32 + 300000 us: in 32 bits this would wrap to 0.3 s and be dropped.
        GapCase{"silence_beyond_32_bits_of_microseconds_forwarded",
                {1700000000, 0},
                {1700004295, 267296},
                4295267296LL,
                true},
        GapCase{"no_joystick_command_ever_forwarded", {0, 0}, {1700000000, 123456}, 1700000000123456LL, true}),
    [](const auto& p) { return p.param.name; });

TEST(ElapsedMicroseconds, saturates_instead_of_wrapping_for_times_no_clock_gives) {
  // Here the subtraction of the seconds already overflows. The clamped difference then overflows
  // again when scaled to microseconds, and the sign has to survive both steps.
  EXPECT_EQ(elapsedMicroseconds({kMin, 0}, {kMax, 0}), kMax);
  EXPECT_EQ(elapsedMicroseconds({kMax, 0}, {kMin, 0}), kMin);
  // kMax / 1000000 is 9223372036854, so one second more makes 9223372036855000000 us, just above
  // the largest value 9223372036854775807.
  EXPECT_EQ(elapsedMicroseconds({0, 0}, {kMax / 1000000 + 1, 0}), kMax);
  // Without the extra second the product 9223372036854000000 still fits; adding 999999 takes it
  // past the end.
  EXPECT_EQ(elapsedMicroseconds({0, 0}, {kMax / 1000000, 999999}), kMax) << "the sum overflows, not the product";
  // The decision keeps its sense at the ends of the range.
  EXPECT_TRUE(autonomousPasses(kMax));
  // Passes through the negative branch of the rule, not through the half-second limit.
  EXPECT_TRUE(autonomousPasses(kMin));
}

TEST(SourceSelector, starts_at_the_epoch_so_autonomous_commands_pass_until_a_joystick_command) {
  SourceSelector selector;
  EXPECT_EQ(selector.joystickTime().sec, 0);
  EXPECT_EQ(selector.joystickTime().usec, 0);
  // Measured from zero, the gap is 1700000000 s, far above the limit.
  EXPECT_TRUE(selector.autonomousRead({1700000000, 0}));
  // Only 1000 us after the previous autonomous read: autonomous commands do not hold one another
  // back.
  EXPECT_TRUE(selector.autonomousRead({1700000000, 1000}));

  selector.joystickRead({1700000000, 2000});
  EXPECT_FALSE(selector.autonomousRead({1700000000, 3000}));
  // 502000 - 2000 is exactly 500000, still held; the next line is one microsecond later and
  // passes. The dropped reads in between do not restart the wait.
  EXPECT_FALSE(selector.autonomousRead({1700000000, 502000}));
  EXPECT_TRUE(selector.autonomousRead({1700000000, 502001}));
}

TEST(SourceSelector, keeps_the_read_time_of_dropped_commands_too_and_resets_both_times) {
  SourceSelector selector;
  selector.joystickRead({1700000000, 10});
  // Dropped after a gap of 10 us, yet its read time is expected in the checks below.
  EXPECT_FALSE(selector.autonomousRead({1700000000, 20}));
  EXPECT_EQ(selector.joystickTime().sec, 1700000000);
  EXPECT_EQ(selector.joystickTime().usec, 10);
  EXPECT_EQ(selector.autonomousTime().sec, 1700000000);
  EXPECT_EQ(selector.autonomousTime().usec, 20);

  // A later joystick command holds autonomous ones back again from its own time.
  selector.joystickRead({1700000005, 0});
  // Only 400000 us after the second joystick read, but more than 5 s after the first; it would
  // pass if the old time were still in use.
  EXPECT_FALSE(selector.autonomousRead({1700000005, 400000}));

  selector.reset();
  EXPECT_EQ(selector.joystickTime().sec, 0);
  EXPECT_EQ(selector.joystickTime().usec, 0);
  EXPECT_EQ(selector.autonomousTime().sec, 0);
  EXPECT_EQ(selector.autonomousTime().usec, 0);
  // The same instant that was dropped before the reset now passes, since the joystick time is back
  // at the epoch.
  EXPECT_TRUE(selector.autonomousRead({1700000005, 400000}));
}

}  // namespace
