// The simulated arm: its limits table, the fading of an old command, the
// clamp and tick lines, and the refusals that keep a bad sample or a clock
// step from moving a joint.
//
// Times are the arm's own monotonic seconds, starting at activation.
// Expected positions are hand-worked: velocity x time, in single precision
// where the arm stores them (tolerance 1e-7 for a float near 0.1).
#include "SimulatedArm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace armsimulator;

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> command(std::initializer_list<double> values) { return std::vector<double>(values); }

// The count handed to the arm is the vector's own size, so a test makes a short or overlong sample
// just by listing fewer or more values.
TickResult tick_with(SimulatedArm& arm, double t, const std::vector<double>& sample) {
  return arm.tick(t, sample.data(), sample.size());
}

TickResult tick_silent(SimulatedArm& arm, double t) { return arm.tick(t, nullptr, 0); }

// Formats all seven lines and copies the wanted one into a string before the local buffers go
// away. Callers compare the whole text, including the two spaces that end an unclamped line.
std::string line(const TickResult& r, int channel) {
  TickLines lines;
  format_tick_lines(r, lines);
  return lines[channel].data();
}

// ---------------------------------------------------------------------------
// Limits.

TEST(Limits, stored_values_are_the_degree_limits_in_single_precision) {
  // Each limit is worked out in double and rounded once to float, so exact equality is right: 160
  // x pi / 180 = 2.7925268 rounds to the stored 2.7925267f. The gripper is left out of the loop
  // because its limits are in metres.
  const double upper_deg[6] = {160, 130, 150, 159, 129, 165};
  const double lower_deg[6] = {-160, -65, 0, -159, -89, -165};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(kUpperLimit[i], static_cast<float>(upper_deg[i] * kPi / 180)) << "joint " << i + 1;
    EXPECT_EQ(kLowerLimit[i], static_cast<float>(lower_deg[i] * kPi / 180)) << "joint " << i + 1;
  }
  EXPECT_EQ(kUpperLimit[kGripper], 0.085f);
  EXPECT_EQ(kLowerLimit[kGripper], 0.0f);
}

// One tick that would take a channel past a limit: it stops there, and its
// line says which limit and where the command would have taken it.
struct LimitCase {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores.
  const char* name;
  // Length of the single tick, since the arm is activated at 0.
  double seconds;
  std::vector<double> velocities;
  int channel;
  // Compared exactly, because a clamped channel stores the limit itself and not a computed value.
  float stops_at;
  Clamp clamp;
  const char* line;
};

class LimitStop : public ::testing::TestWithParam<LimitCase> {};

// The sample is taken by the same tick that integrates it, so its age is 0 and no fading enters:
// the position in the line is simply velocity x seconds, even for the 8.51 s case.
TEST_P(LimitStop, the_channel_stops_at_its_limit_with_the_clamp_line) {
  const LimitCase& c = GetParam();
  SimulatedArm arm;
  arm.activate(0.0);
  const TickResult r = tick_with(arm, c.seconds, c.velocities);
  EXPECT_EQ(arm.positions()[c.channel], c.stops_at);
  EXPECT_EQ(r.channels[c.channel].clamp, c.clamp);
  EXPECT_EQ(line(r, c.channel), c.line);
}

INSTANTIATE_TEST_SUITE_P(Limits, LimitStop,
                         ::testing::Values(LimitCase{"joint_1_upper",
                                                     1.0,
                                                     {3, 0, 0, 0, 0, 0, 0},
                                                     0,
                                                     2.7925267f,
                                                     Clamp::upper,
                                                     "over plimth[0]:2.7925, th[0] = 3.0000"},
                                           // 8.51 s at 0.01 m/s would reach 0.0851 m.
                                           LimitCase{"gripper_open_at_85_mm",
                                                     8.51,
                                                     {0, 0, 0, 0, 0, 0, 0.01},
                                                     kGripper,
                                                     0.085f,
                                                     Clamp::upper,
                                                     "over plimth[6]:0.0850, th[6] = 0.0851"},
                                           LimitCase{"gripper_closed_at_zero",
                                                     1.0,
                                                     {0, 0, 0, 0, 0, 0, -0.01},
                                                     kGripper,
                                                     0.0f,
                                                     Clamp::lower,
                                                     "over nlimth[6]:0.0000, th[6] = -0.0100"}),
                         [](const ::testing::TestParamInfo<LimitCase>& row) { return std::string(row.param.name); });

TEST(Limits, joint_3_cannot_go_below_zero_and_says_so_on_every_tick) {
  SimulatedArm arm;
  arm.activate(0.0);
  TickResult r = tick_with(arm, 0.1, command({0, 0, -0.5, 0, 0, 0, 0}));
  EXPECT_EQ(arm.positions()[2], 0.0f);
  EXPECT_EQ(line(r, 2), "over nlimth[2]:0.0000, th[2] = -0.0500");
  // The second tick starts from the stored 0, not from the -0.05 computed before, so it reports
  // -0.0500 again and not -0.1000. The command is 0.1 s old here, the last age at which it applies
  // in full.
  r = tick_silent(arm, 0.2);
  EXPECT_EQ(arm.positions()[2], 0.0f);
  EXPECT_EQ(line(r, 2), "over nlimth[2]:0.0000, th[2] = -0.0500");
}

// ---------------------------------------------------------------------------
// Tick lines.

TEST(TickLines, joints_in_degrees_and_gripper_in_metres_under_the_old_unit_words) {
  SimulatedArm arm;
  arm.activate(0.0);
  // With a tick of 1 s each velocity equals the position reached: 1 rad is 57.2958 degrees and
  // -0.5 rad is -28.6479. All stay inside their limits, so no clamp line replaces them.
  const TickResult r = tick_with(arm, 1.0, command({1, 0, 0, 0, 0, -0.5, 0.05}));
  EXPECT_EQ(line(r, 0), "th[0] = 57.2958 [rad]  ");
  EXPECT_EQ(line(r, 1), "th[1] = 0.0000 [rad]  ");
  EXPECT_EQ(line(r, 5), "th[5] = -28.6479 [rad]  ");
  EXPECT_EQ(line(r, kGripper), "th[6] = 0.0500 [m/sec]  ");
}

TEST(TickLines, an_absurd_position_still_fits_its_line) {
  SimulatedArm arm;
  arm.activate(0.0);
  // 3e38 x 1e30 = 3e68 is far beyond float, so the reported position has to be held in double. It
  // prints as 69 digits before the point, about 105 characters in all, which fits the 128 of a
  // line.
  const TickResult r = tick_with(arm, 1e30, command({3e38, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(arm.positions()[0], kUpperLimit[0]);
  const std::string text = line(r, 0);
  // 3e68, in full.
  EXPECT_EQ(text.rfind("over plimth[0]:2.7925, th[0] = 3000000", 0), 0u) << text;
  // The four decimals at the end show that the line was not cut off. The digits in between are
  // left unchecked because they depend on single-precision rounding.
  EXPECT_EQ(text.substr(text.size() - 5), ".0000") << text;
}

// ---------------------------------------------------------------------------
// Commands and their decay.

TEST(Decay, factor_is_one_up_to_the_threshold_then_exponential) {
  // The first three cases are exact: below the threshold, on it, and not a number, where a test
  // for "greater" is false and the factor stays 1.
  EXPECT_EQ(calc_decay(0.0f, 0.1f, 1.0f), 1.0f);
  EXPECT_EQ(calc_decay(0.1f, 0.1f, 1.0f), 1.0f);
  EXPECT_EQ(calc_decay(static_cast<float>(kNaN), 0.1f, 1.0f), 1.0f);
  EXPECT_NEAR(calc_decay(0.6f, 0.1f, 1.0f), 0.60653067f, 1e-7);
  EXPECT_NEAR(calc_decay(1.1f, 0.1f, 1.0f), 0.36787944f, 1e-7);
  // Halving the time constant doubles the exponent: (0.1 - 0.6) / 0.5 = -1, the same factor as 1.1
  // s gives with a constant of 1.
  EXPECT_NEAR(calc_decay(0.6f, 0.1f, 0.5f), 0.36787944f, 1e-7);
}

TEST(Decay, no_sample_after_activation_moves_nothing) {
  SimulatedArm arm;
  arm.activate(0.0);
  for (double t : {0.05, 0.1, 0.2, 1.0, 10.0}) {
    const TickResult r = tick_silent(arm, t);
    EXPECT_EQ(r.command, CommandStatus::none);
    for (float p : arm.positions()) EXPECT_EQ(p, 0.0f) << "at " << t;
  }
}

TEST(Decay, command_taken_0_6_s_ago_applies_0_6065_of_itself) {
  SimulatedArm arm;
  arm.activate(0.0);
  // A tick of zero length takes the command without moving anything, which starts its age at
  // exactly 0. Several tests below use the same step.
  tick_with(arm, 0.0, command({0.1, 0, 0, 0, 0, 0, 0}));
  const TickResult r = tick_silent(arm, 0.6);
  EXPECT_NEAR(r.decay, 0.60653067f, 1e-7);
  // The factor is worked out once, from the age at the end of the tick, and applied to the whole
  // 0.6 s: 0.1 x 0.6065 x 0.6 = 0.0364 rad. It is not an integral of the fading curve, so one long
  // tick and many short ones give different positions.
  EXPECT_NEAR(arm.positions()[0], 0.1 * 0.60653067 * 0.6, 1e-7);
}

TEST(Decay, command_taken_0_1_s_ago_applies_in_full) {
  SimulatedArm arm;
  arm.activate(0.0);
  tick_with(arm, 0.0, command({0.1, 0, 0, 0, 0, 0, 0}));
  const TickResult r = tick_silent(arm, 0.1);
  // The age equals the threshold, which still counts as fresh, so the factor is exactly 1 and the
  // joint moves 0.1 x 0.1 = 0.01 rad.
  EXPECT_EQ(r.decay, 1.0f);
  EXPECT_NEAR(arm.positions()[0], 0.01, 1e-7);
}

TEST(Decay, silent_ticks_apply_the_command_times_exp_of_0_1_minus_its_age) {
  SimulatedArm arm;
  arm.activate(0.0);
  // At 0.2 rad/s the joint covers only about 0.19 rad in the 2 s of the loop, far from its limit
  // of 2.775, so no clamp distorts the measured rate.
  tick_with(arm, 0.0, command({0, 0, 0, 0.2, 0, 0, 0}));
  double previous = 0.0;
  for (int k = 1; k <= 200; ++k) {
    const double t = 0.01 * k;
    tick_silent(arm, t);
    const double moved = arm.positions()[3] - previous;
    previous = arm.positions()[3];
    // The 1e-9 keeps the tick at 0.1 s on the unfaded side whichever way 0.01 x k rounds. Past it
    // the rate follows the curve, for example 0.2 x exp(-0.5) = 0.1213 at 0.6 s.
    const double expected_rate = t <= 0.1 + 1e-9 ? 0.2 : 0.2 * std::exp(0.1 - t);
    // The rate is a difference of two floats divided by 0.01, which magnifies their rounding a
    // hundredfold, hence the looser tolerance.
    EXPECT_NEAR(moved / 0.01, expected_rate, 1e-4) << "at " << t;
  }
}

TEST(Decay, command_is_applied_over_the_whole_tick_that_takes_it) {
  SimulatedArm arm;
  arm.activate(0.0);
  // The tick is longer than the 0.1 s threshold, yet nothing fades: age counts from the tick that
  // takes the sample, not from the tick before. So 0.4 x 0.25 = 0.1 rad.
  const TickResult r = tick_with(arm, 0.25, command({0, 0.4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r.command, CommandStatus::taken);
  EXPECT_NEAR(arm.positions()[1], 0.1, 1e-7);
  EXPECT_EQ(arm.commands()[1], 0.4f);
}

TEST(Commands, integrate_over_many_ticks_and_in_single_precision) {
  SimulatedArm arm;
  arm.activate(100.0);
  // Ten ticks of 0.01 s at 0.2 rad/s add up to 0.02 rad. Each addition rounds to float, so the
  // tolerance is wider than for a single tick.
  for (int k = 1; k <= 10; ++k) tick_with(arm, 100.0 + 0.01 * k, command({0, 0, 0, 0, 0, 0.2, 0}));
  EXPECT_NEAR(arm.positions()[5], 0.02, 1e-6);
  EXPECT_EQ(arm.commands()[5], 0.2f);
}

TEST(Commands, extra_values_in_a_sample_are_ignored) {
  SimulatedArm arm;
  arm.activate(0.0);
  // Seven values are a minimum, not an exact size: the first seven are used and the three 5s after
  // them touch no channel.
  const TickResult r = tick_with(arm, 1.0, command({0.1, 0, 0, 0, 0, 0, 0, 5, 5, 5}));
  EXPECT_EQ(r.command, CommandStatus::taken);
  EXPECT_NEAR(arm.positions()[0], 0.1, 1e-7);
}

TEST(Activation, keeps_the_positions_and_zeroes_the_commands) {
  SimulatedArm arm;
  arm.activate(0.0);
  tick_with(arm, 1.0, command({1, 0, 0, 0, 0, 0, 0}));
  // Exact, since 1 rad/s over 1 s is representable in float. It is an ASSERT because the checks
  // after the second activation mean nothing if the arm never moved.
  ASSERT_EQ(arm.positions()[0], 1.0f);
  arm.activate(5.0);
  EXPECT_EQ(arm.positions()[0], 1.0f);
  for (float c : arm.commands()) EXPECT_EQ(c, 0.0f);
  // A command that survived activation would move the joint in this silent second, even if faded.
  tick_silent(arm, 6.0);
  EXPECT_EQ(arm.positions()[0], 1.0f);
}

TEST(Activation, first_tick_integrates_from_the_activation) {
  SimulatedArm arm;
  arm.activate(3.0);
  // Only the 0.5 s since activation counts: 0.2 x 0.5 = 0.1 rad. Integrating from clock zero would
  // give 0.2 x 3.5 = 0.7.
  tick_with(arm, 3.5, command({0, 0, 0, 0, 0.2, 0, 0}));
  EXPECT_NEAR(arm.positions()[4], 0.1, 1e-7);
}

// ---------------------------------------------------------------------------
// Refusals.

TEST(Refusals, short_sample_leaves_the_whole_old_command_fading_on) {
  SimulatedArm arm;
  arm.activate(0.0);
  tick_with(arm, 0.0, command({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.001}));
  // The refused values differ in sign and size from the command in force, so a partly copied
  // sample would show in the six joints checked next.
  const TickResult r = tick_with(arm, 0.5, command({-1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(r.command, CommandStatus::too_short);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(arm.commands()[i], 0.1f) << i;
  EXPECT_EQ(arm.commands()[kGripper], 0.001f);
  // Its age runs on from the last command taken.
  EXPECT_NEAR(r.decay, std::exp(-0.4), 1e-7);
  // The refusing tick still moves the arm, by the old command at age 0.5 s: 0.1 x exp(-0.4) x 0.5
  // = 0.0335 rad.
  EXPECT_NEAR(arm.positions()[0], 0.1 * std::exp(-0.4) * 0.5, 1e-7);
}

struct BadValue {
  std::string name;
  double value;
};

// Lets the test framework print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const BadValue& b) { return os << b.name; }

class NonFiniteCommand : public ::testing::TestWithParam<BadValue> {};

TEST_P(NonFiniteCommand, is_refused_whole) {
  SimulatedArm arm;
  arm.activate(0.0);
  tick_with(arm, 0.0, command({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.001}));
  // First, middle and last channel, so a check that stops early or copies values as it goes is
  // caught. The tick times follow from the channel, 0.05, 0.20 and 0.35 s, and must rise or the
  // clock would count as going back.
  for (int channel : {0, 3, kGripper}) {
    std::vector<double> bad = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.005};
    bad[channel] = GetParam().value;
    const TickResult r = tick_with(arm, 0.05 * (channel + 1), bad);
    EXPECT_EQ(r.command, CommandStatus::not_finite) << "channel " << channel;
    // Channel 1 is never the bad one: its sample value is a valid 0.5, so a command still at 0.1
    // shows that good values are refused along with the bad.
    EXPECT_EQ(arm.commands()[1], 0.1f) << "channel " << channel;
    for (float p : arm.positions()) EXPECT_TRUE(std::isfinite(p));
  }
}

// 1e300 is finite as a double and only overflows when narrowed to float, so testing the double
// alone would let it through.
INSTANTIATE_TEST_SUITE_P(Table, NonFiniteCommand,
                         ::testing::Values(BadValue{"nan", kNaN},
                                           BadValue{"infinity", std::numeric_limits<double>::infinity()},
                                           BadValue{"minus_infinity", -std::numeric_limits<double>::infinity()},
                                           BadValue{"beyond_single_precision", 1e300}),
                         [](const ::testing::TestParamInfo<BadValue>& p) { return p.param.name; });

TEST(Refusals, clock_stepping_back_moves_no_joint) {
  SimulatedArm arm;
  arm.activate(10.0);
  tick_with(arm, 10.5, command({0.2, 0, 0, 0, 0, 0, 0.01}));
  const float joint = arm.positions()[0];
  const float width = arm.positions()[kGripper];
  const TickResult back = tick_silent(arm, 10.2);
  EXPECT_TRUE(back.clock_backwards);
  EXPECT_EQ(back.tick_s, 0.0f);
  EXPECT_EQ(arm.positions()[0], joint);
  EXPECT_EQ(arm.positions()[kGripper], width);
  // The next tick integrates from the step back, not from before it.
  tick_silent(arm, 10.25);
  // The 0.05 s since the step gives 0.2 x 0.05 = 0.01 rad. Had the earlier 10.5 been kept as the
  // previous tick, 10.25 would count as going back again and nothing would move.
  EXPECT_NEAR(arm.positions()[0], joint + 0.2 * 0.05, 1e-7);
}

// A tick more than FLT_MAX seconds after the last: the step is more than a
// single-precision time can hold. A stopped channel stays where it is (no
// 0 x infinity), a moving one goes to its limit, and later ticks go on from
// there.
TEST(Refusals, a_tick_beyond_single_precision_seconds_moves_no_joint_to_nan) {
  SimulatedArm arm;
  arm.activate(0.0);
  tick_with(arm, 0.01, command({0.1, 0, 0, 0, 0, 0, -0.01}));
  const float joint2 = arm.positions()[1];
  const double beyond_s = 1e39;  // FLT_MAX is about 3.4e38
  // The command is sent again with this tick so that its age is 0. Left to age over 1e39 s it
  // would fade to nothing, and the moving joint would never reach its limit.
  const TickResult far = tick_with(arm, beyond_s, command({0.1, 0, 0, 0, 0, 0, -0.01}));
  EXPECT_TRUE(std::isfinite(far.tick_s)) << far.tick_s;
  EXPECT_EQ(arm.positions()[0], kUpperLimit[0]) << "a joint turning at 0.1 rad/s goes to its limit";
  EXPECT_EQ(arm.positions()[1], joint2) << "a joint without a command stays";
  EXPECT_EQ(arm.positions()[kGripper], kLowerLimit[kGripper]) << "the closing gripper goes to 0";
  // The command, faded out by the next such tick, moves nothing any more;
  // nothing is NaN on any later tick, and a new command still moves the
  // arm (to the other limit, in a step that long).
  const TickResult silent = tick_silent(arm, beyond_s * 2);
  // Exactly zero, not just small: the exponent is so large and negative that the exponential
  // underflows.
  EXPECT_EQ(silent.decay, 0.0f);
  for (int i = 0; i < kChannels; ++i) EXPECT_TRUE(std::isfinite(arm.positions()[i])) << "channel " << i;
  EXPECT_EQ(arm.positions()[0], kUpperLimit[0]);
  EXPECT_EQ(arm.positions()[1], joint2);
  tick_with(arm, beyond_s * 3, command({-0.5, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(arm.positions()[0], kLowerLimit[0]);
  EXPECT_EQ(arm.positions()[1], joint2);
}

TEST(Refusals, clock_step_back_keeps_the_age_of_the_command) {
  SimulatedArm arm;
  arm.activate(0.0);
  tick_with(arm, 1.0, command({0.2, 0, 0, 0, 0, 0, 0}));
  tick_silent(arm, 1.3);  // age 0.3
  // The clock falls by 0.8 s, but the age stays at the 0.3 s reached before it. Subtracting raw
  // clock readings would give a negative age and bring a fading command back to full strength.
  const TickResult back = tick_silent(arm, 0.5);
  EXPECT_NEAR(back.since_command_s, 0.3, 1e-6);
  // 0.4 s after the step the command is 0.7 s old, as the ticks counted.
  const TickResult later = tick_silent(arm, 0.9);
  EXPECT_NEAR(later.since_command_s, 0.7, 1e-6);
  EXPECT_NEAR(later.decay, std::exp(-0.6), 1e-6);
}

TEST(Refusals, sample_taken_at_a_clock_step_back_counts_from_there) {
  SimulatedArm arm;
  arm.activate(10.0);
  tick_with(arm, 10.5, command({0.2, 0, 0, 0, 0, 0, 0}));
  const float joint = arm.positions()[0];
  // The sample is taken although this tick moves nothing, so its age starts at 9.0 on the new
  // clock.
  const TickResult back = tick_with(arm, 9.0, command({-0.4, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(back.command, CommandStatus::taken);
  EXPECT_EQ(arm.positions()[0], joint);
  const TickResult next = tick_silent(arm, 9.1);
  EXPECT_EQ(next.decay, 1.0f);
  // At 9.1 the command is 0.1 s old and unfaded: -0.4 x 0.1 = -0.04 rad.
  EXPECT_NEAR(arm.positions()[0], joint - 0.04, 1e-7);
}

TEST(Refusals, clock_that_is_not_finite_moves_nothing) {
  SimulatedArm arm;
  arm.activate(0.0);
  tick_with(arm, 1.0, command({0.2, 0, 0, 0, 0, 0, 0}));
  const float joint = arm.positions()[0];
  // Infinity lies ahead of the last tick, not behind it, but is reported through the same flag as
  // a clock that went back.
  for (double t : {kNaN, std::numeric_limits<double>::infinity()}) {
    const TickResult r = tick_silent(arm, t);
    EXPECT_TRUE(r.clock_backwards);
    EXPECT_EQ(arm.positions()[0], joint);
  }
  // Neither bad reading may be kept as the previous tick. The time still runs from 1.0, so this
  // tick spans 0.05 s and adds 0.2 x 0.05 = 0.01 rad.
  tick_silent(arm, 1.05);
  EXPECT_NEAR(arm.positions()[0], joint + 0.01, 1e-7);
}

}  // namespace
