// The goal seeker's control unit: the angle helpers against the stepwise
// wrapping they replace, the limits of the control law, the soft start and
// the state machine's transitions, and the inputs it refuses.
#include "GoalSeekerControl.h"
#include "PoseWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace goalseeker {
namespace {

// Results that should be NaN are checked with std::isnan further down, because NaN compares
// unequal even to itself and EXPECT_EQ against this constant would fail.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The stepwise wrapping as the controller always did it, without a bound
// on the number of steps: the reference for ordinary angles.
double steppedAngleDiff(double a, double b) {
  // The strict comparisons leave a difference of exactly kPi or -kPi alone. Ordinary angles only:
  // at 1e17 neighbouring doubles lie 16 apart, so subtracting kTwoPi rounds back to the same value
  // and the loop would not end.
  double v = a - b;
  while (v < -kPi) v += kTwoPi;
  while (v > kPi) v -= kTwoPi;
  return v;
}
double steppedTransQ(double x) {
  // Lowers first and raises second, the reverse of steppedAngleDiff, so each helper is compared
  // with a reference that has its own loop order.
  double v = x;
  while (v > kPi) v -= kTwoPi;
  while (v < -kPi) v += kTwoPi;
  return v;
}

TEST(AngleHelpers, give_the_stepwise_results_bit_for_bit_for_ordinary_angles) {
  // The fixed seed gives the same sequence of angles on each run with the same library, so a
  // mismatch can be reproduced.
  std::mt19937_64 rng(20240501);
  // Each angle spans almost five turns either way and a difference of two up to 60 rad, about nine
  // and a half turns, so the references take many steps and gather rounding on the way.
  std::uniform_real_distribution<double> angle(-30.0, 30.0);
  for (int i = 0; i < 20000; ++i) {
    const double a = angle(rng), b = angle(rng);
    // Exact equality is intended: a helper that reaches the same angle with different rounding
    // fails here. ASSERT stops at the first mismatch instead of printing up to 20000 of them.
    ASSERT_EQ(angle_diff(a, b), steppedAngleDiff(a, b)) << a << " - " << b;
    ASSERT_EQ(trans_q(a), steppedTransQ(a)) << a;
  }
  // Boundaries, where the order of the two loops decides the sign.
  const double special[] = {0.0,
                            kPi,
                            -kPi,
                            kTwoPi,
                            -kTwoPi,
                            3 * kPi,
                            -3 * kPi,
                            5 * kPi,
                            -5 * kPi,
                            std::nextafter(kPi, 4.0),
                            std::nextafter(-kPi, -4.0),
                            63 * kPi,
                            -63 * kPi};
  // The nextafter values are the first doubles outside the range and need a single step, while 63
  // * kPi needs 31 steps to come down to about kPi. Subtracting 0.0 hands each value to angle_diff
  // unchanged.
  for (double v : special) {
    EXPECT_EQ(angle_diff(v, 0.0), steppedAngleDiff(v, 0.0)) << v;
    EXPECT_EQ(trans_q(v), steppedTransQ(v)) << v;
  }
}

TEST(AngleHelpers, leave_pi_and_minus_pi_unchanged) {
  // The range is closed at both ends. A half-open wrap would turn one of the two half turns into
  // the other and reverse the direction of rotation.
  EXPECT_EQ(angle_diff(kPi, 0.0), kPi);
  EXPECT_EQ(angle_diff(-kPi, 0.0), -kPi);
  EXPECT_EQ(trans_q(kPi), kPi);
  EXPECT_EQ(trans_q(-kPi), -kPi);
  // Three half turns come out as +pi one way and -pi the other.
  EXPECT_EQ(angle_diff(3 * kPi, 0.0), kPi);
  EXPECT_EQ(angle_diff(-3 * kPi, 0.0), -kPi);
}

TEST(AngleHelpers, end_for_huge_and_non_finite_angles) {
  // From 1e17 on, a step of kTwoPi is lost in rounding, so wrapping step by step would hang the
  // test. Only the range is checked in this loop, not the angle itself.
  for (double v : {1e6, -1e6, 1e17, -1e300, std::numeric_limits<double>::max()}) {
    const double d = angle_diff(v, 0.0);
    const double q = trans_q(v);
    // Written as two comparisons that must hold, so a NaN result fails as well: each comparison
    // with NaN is false.
    EXPECT_TRUE(d >= -kPi && d <= kPi) << v << " -> " << d;
    EXPECT_TRUE(q >= -kPi && q <= kPi) << v << " -> " << q;
  }
  // 1e6 rad is 159154.94... turns: the remainder keeps the fraction.
  EXPECT_NEAR(trans_q(1e6), 1e6 - 159155 * kTwoPi, 1e-6);
  // An infinite angle has no remainder. The helpers have to return NaN for it rather than loop,
  // since infinity minus kTwoPi is still infinity.
  EXPECT_TRUE(std::isnan(angle_diff(kInf, 0.0)));
  EXPECT_TRUE(std::isnan(angle_diff(0.0, -kInf)));
  EXPECT_TRUE(std::isnan(trans_q(-kInf)));
  EXPECT_TRUE(std::isnan(trans_q(kNan)));
}

TEST(NormHelpers, are_magnitudes_and_euclidean_distances) {
  EXPECT_EQ(norm_single(-3.0), 3.0);
  EXPECT_EQ(norm_single(2.5), 2.5);
  // 3-4-5 triangles: 9 + 16 = 25 has the exact root 5, so no tolerance is needed here or for the
  // distance from (1, 1) to (4, 5).
  EXPECT_EQ(norm(3.0, -4.0), 5.0);
  EXPECT_EQ(distance(1.0, 1.0, 4.0, 5.0), 5.0);
  EXPECT_EQ(distance(-1.0, 2.0, -1.0, 2.0), 0.0);
}

// A control unit with the component's limits.
GoalSeekerControl makeControl() {
  GoalSeekerControl c;
  // Default-constructed Limits supply the numbers that the expectations below are worked out from:
  // 12 soft start steps, 0.08 m stop distance and 0.5 for both speeds.
  c.reset(Limits{});
  return c;
}

// Puts the six values in the order setTarget reads them by position. The parameters are all
// doubles, so swapping two of them would still compile and quietly test another target.
std::vector<double> target(double direction, double x, double y, double heading, double turn_first, double final_turn) {
  return {direction, x, y, heading, turn_first, final_turn};
}

TEST(GoalSeekerControl, starts_without_a_target_and_commands_nothing) {
  GoalSeekerControl c = makeControl();
  EXPECT_FALSE(c.pursuing());
  // The state is TurnToGoal even though there is no target. Only pursuing() tells a unit that is
  // waiting from one that is turning.
  EXPECT_EQ(c.state(), State::TurnToGoal);
  EXPECT_EQ(c.stepCounter(), 0);
  // The limits are pinned as literals because later tests calculate with them. A changed default
  // then shows up here by name, not just as odd speeds elsewhere.
  EXPECT_EQ(c.limits().soft_start_steps, 12);
  EXPECT_EQ(c.limits().stop_distance_m, 0.08);
  EXPECT_EQ(c.limits().max_angular_radps, 0.5);
  EXPECT_EQ(c.limits().max_linear_mps, 0.5);
  EXPECT_EQ(c.step(Pose{}).status, StepStatus::Idle);
}

// One cycle of the control law: a target, `warmup` drive cycles at the same
// pose before (so that the soft start is over for warmup >= 11), then the
// command and state of the next cycle.
struct LawCase {
  // Also becomes the suffix of the generated test name, so it may hold only letters, digits and
  // underscores and has to be unique within the table.
  std::string name;
  std::vector<double> target;
  Pose pose;
  int warmup;
  double vx, w;
  State state_after;
};

// GoogleTest finds this overload through the namespace of LawCase and prints the row's name in its
// messages; without it the struct would appear as a dump of bytes.
void PrintTo(const LawCase& c, std::ostream* os) { *os << c.name; }

// The rows show two gains. While turning, w equals the heading error: 0.3 rad gives 0.3. While
// driving it is twice the error: 0.2 rad gives 0.4, and 0.3 rad would give 0.6 but is cut to 0.5.
// The drive speed is the distance in metres up to 0.5. A turning error of 0.03 rad counts as
// aligned, one of 0.0629 rad does not.
class ControlLaw : public ::testing::TestWithParam<LawCase> {};

TEST_P(ControlLaw, commands_within_the_limits) {
  const LawCase& c = GetParam();
  GoalSeekerControl control = makeControl();
  ASSERT_EQ(control.setTarget(c.target.data(), c.target.size()), TargetStatus::Accepted);
  // The pose stays put, so distance and heading error are the same in each warm-up cycle and only
  // the state and the step counter move on. Eleven cycles make the measured one the twelfth, the
  // first at full scale. In the final turn rows one cycle suffices: the goal at 0.05 m is inside
  // the stop distance, so that cycle changes Drive to FinalTurn.
  for (int i = 0; i < c.warmup; ++i) control.step(c.pose);
  const StepResult r = control.step(c.pose);
  ASSERT_EQ(r.status, StepStatus::Commanded);
  // The sign carries the direction of travel. In the backwards rows the base faces away from the
  // goal, its heading error is zero, and vx is the negated distance, limited to -0.5.
  EXPECT_NEAR(r.command.vx_mps, c.vx, 1e-12);
  EXPECT_EQ(r.command.vy_mps, 0.0);
  // For the base that must face away from the goal and is half a turn off, both senses of rotation
  // are equally long; that row pins the negative one.
  EXPECT_NEAR(r.command.w_radps, c.w, 1e-12);
  EXPECT_EQ(control.state(), c.state_after);
}

// Goals 10 m along x from the origin, so that the heading error is minus
// the base's heading and the drive is at full speed.
INSTANTIATE_TEST_SUITE_P(
    Limits, ControlLaw,
    ::testing::Values(
        LawCase{"turn_error_1_rad_is_limited_to_0_5",
                target(1, 10, 0, 0, 1.0, 0),
                {0, 0, -1.0},
                0,
                0,
                0.5,
                State::TurnToGoal},
        LawCase{"turn_error_minus_1_rad_is_limited_to_minus_0_5",
                target(1, 10, 0, 0, 1.0, 0),
                {0, 0, 1.0},
                0,
                0,
                -0.5,
                State::TurnToGoal},
        LawCase{"turn_error_0_3_rad_is_commanded_as_it_is",
                target(1, 10, 0, 0, 1.0, 0),
                {0, 0, -0.3},
                0,
                0,
                0.3,
                State::TurnToGoal},
        LawCase{"turn_error_minus_0_03_rad_is_aligned_at_once",
                target(1, 10, 0, 0, 1.0, 0),
                {0, 0, 0.03},
                0,
                0,
                0,
                State::Drive},
        LawCase{"turn_error_just_beyond_the_tolerance_still_turns",
                target(1, 10, 0, 0, 1.0, 0),
                {0, 0, -0.0629},
                0,
                0,
                0.0629,
                State::TurnToGoal},
        LawCase{"drive_error_0_2_rad_gives_w_0_4", target(1, 10, 0, 0, 0, 0), {0, 0, -0.2}, 11, 0.5, 0.4, State::Drive},
        LawCase{"drive_error_0_3_rad_gives_the_limit_0_5",
                target(1, 10, 0, 0, 0, 0),
                {0, 0, -0.3},
                11,
                0.5,
                0.5,
                State::Drive},
        LawCase{"drive_error_minus_0_3_rad_gives_minus_0_5",
                target(1, 10, 0, 0, 0, 0),
                {0, 0, 0.3},
                11,
                0.5,
                -0.5,
                State::Drive},
        LawCase{"drive_speed_is_the_distance_below_the_limit",
                target(1, 0.3, 0, 0, 0, 0),
                {0, 0, 0},
                11,
                0.3,
                0,
                State::Drive},
        LawCase{"backwards_drive_is_limited_to_minus_0_5",
                target(-1, 10, 0, 0, 0, 0),
                {0, 0, kPi},
                11,
                -0.5,
                0,
                State::Drive},
        LawCase{"backwards_drive_below_the_limit_is_minus_the_distance",
                target(-1, 0.3, 0, 0, 0, 0),
                {0, 0, -kPi},
                11,
                -0.3,
                0,
                State::Drive},
        LawCase{"backwards_turn_faces_away_from_the_goal",
                target(-1, 10, 0, 0, 1.0, 0),
                {0, 0, 0},
                0,
                0,
                -0.5,
                State::TurnToGoal},
        LawCase{"final_turn_error_1_rad_is_limited_to_0_5",
                target(1, 0.05, 0, 1.0, 0, 1.0),
                {0, 0, 0},
                1,
                0,
                0.5,
                State::FinalTurn},
        LawCase{"final_turn_within_the_tolerance_is_done",
                target(1, 0.05, 0, 0.05, 0, 1.0),
                {0, 0, 0},
                1,
                0,
                0,
                State::Done}),
    [](const ::testing::TestParamInfo<LawCase>& row) { return row.param.name; });

TEST(GoalSeekerControl, soft_start_ramps_the_first_eleven_drive_cycles_after_the_limit) {
  GoalSeekerControl c = makeControl();
  // With turn_first at 0 the pursuit begins in Drive, so the first step is already drive cycle 1.
  const auto t = target(1, 10, 0, 0, 0, 0);
  ASSERT_EQ(c.setTarget(t.data(), t.size()), TargetStatus::Accepted);
  const Pose pose{0, 0, -0.2};  // w 0.4 unramped
  for (int n = 1; n <= 14; ++n) {
    const StepResult r = c.step(pose);
    // The scale is applied after the speed limit: cycle 1 gives 0.5 / 12, about 0.042 m/s. Scaling
    // the 10 m distance first would give 0.83, which the limit cuts to 0.5, and the base would
    // start at full speed. Cycle 11 gives about 0.458 and cycle 12 the full 0.5. Turning is scaled
    // by the same factor, so the ratio of w to vx stays the same.
    const double scale = n < 12 ? n / 12.0 : 1.0;
    EXPECT_NEAR(r.command.vx_mps, 0.5 * scale, 1e-15) << "drive cycle " << n;
    EXPECT_NEAR(r.command.w_radps, 0.4 * scale, 1e-15) << "drive cycle " << n;
    // The counter is not capped at twelve; it goes on to 14 here.
    EXPECT_EQ(c.stepCounter(), n);
  }
}

TEST(GoalSeekerControl, flags_count_only_when_exactly_one) {
  struct FlagCase {
    double turn_first, final_turn;
    State first_state, after_arrival;
  };
  // Near misses such as 0.999 and 2.0 count as not set, and so does NaN, which equals nothing;
  // none of them refuses the target. The last row gives the two flags different values to show
  // that each is judged by itself.
  const FlagCase cases[] = {
      {1.0, 1.0, State::TurnToGoal, State::FinalTurn}, {0.0, 0.0, State::Drive, State::Done},
      {0.999, 0.999, State::Drive, State::Done},       {2.0, 2.0, State::Drive, State::Done},
      {kNan, kNan, State::Drive, State::Done},         {-1.0, 1.0, State::Drive, State::FinalTurn},
  };
  for (const FlagCase& f : cases) {
    GoalSeekerControl c = makeControl();
    // A goal already within the stop distance and straight ahead.
    const auto t = target(1, 0.05, 0, 0.5, f.turn_first, f.final_turn);
    ASSERT_EQ(c.setTarget(t.data(), t.size()), TargetStatus::Accepted);
    EXPECT_EQ(c.state(), f.first_state) << f.turn_first;
    if (c.state() == State::TurnToGoal) c.step(Pose{});  // aligned: to Drive with zero command
    // Here the unit is in Drive in each row. The goal 0.05 m away is inside the 0.08 m stop
    // distance, so this cycle only notices the arrival and picks the next state from final_turn.
    const StepResult r = c.step(Pose{});
    EXPECT_EQ(r.status, StepStatus::Commanded);
    EXPECT_EQ(r.command.vx_mps, 0.0);
    // The goal heading of 0.5 rad still differs from the pose, but the cycle that arrives commands
    // no rotation; the final turn starts with the cycle after it.
    EXPECT_EQ(r.command.w_radps, 0.0);
    EXPECT_EQ(c.state(), f.after_arrival) << f.final_turn;
  }
}

TEST(GoalSeekerControl, reaching_the_goal_ends_the_pursuit_and_resets_the_step_counter) {
  GoalSeekerControl c = makeControl();
  const auto t = target(1, 1, 0, kPi / 2, 0, 1.0);
  ASSERT_EQ(c.setTarget(t.data(), t.size()), TargetStatus::Accepted);
  // Five cycles leave the counter in the middle of the ramp, which makes a reset to 0
  // distinguishable from a count that was kept.
  for (int i = 0; i < 5; ++i) c.step(Pose{0, 0, 0});
  EXPECT_EQ(c.stepCounter(), 5);
  // At x = 0.95 the remaining 0.05 m is below the stop distance. The arriving cycle commands zero
  // and is not counted as a drive cycle.
  EXPECT_EQ(c.step(Pose{0.95, 0, 0}).command.vx_mps, 0.0);
  EXPECT_EQ(c.state(), State::FinalTurn);
  EXPECT_EQ(c.stepCounter(), 5) << "kept through the final turn";
  EXPECT_TRUE(c.pursuing());
  EXPECT_NEAR(c.goalDistance(), 0.05, 1e-12);

  // The heading error is kPi / 2, about 1.57 rad, so the command is the limit itself and can be
  // compared exactly.
  EXPECT_EQ(c.step(Pose{0.95, 0, 0}).command.w_radps, 0.5);
  // An error of 0.06 rad is within the tolerance. The finishing cycle still reports Commanded,
  // with zero speeds; Idle comes only from the next step on.
  const StepResult done = c.step(Pose{0.95, 0, kPi / 2 - 0.06});
  EXPECT_EQ(done.status, StepStatus::Commanded);
  EXPECT_EQ(done.command.w_radps, 0.0);
  EXPECT_EQ(c.state(), State::Done);
  EXPECT_FALSE(c.pursuing());
  // The reset belongs to the end of the pursuit, so the next target ramps up from its first drive
  // cycle again.
  EXPECT_EQ(c.stepCounter(), 0);
  EXPECT_EQ(c.step(Pose{}).status, StepStatus::Idle);
  EXPECT_EQ(c.state(), State::Done);
}

TEST(GoalSeekerControl, a_new_target_mid_drive_continues_the_soft_start_count) {
  GoalSeekerControl c = makeControl();
  const auto first = target(1, 10, 0, 0, 0, 0);
  ASSERT_EQ(c.setTarget(first.data(), first.size()), TargetStatus::Accepted);
  for (int i = 0; i < 5; ++i) c.step(Pose{});
  // The new goal lies behind the base and asks for a turn first, so the state has to go back from
  // Drive to TurnToGoal while the counter stays at 5.
  const auto second = target(1, -10, 0, 0, 1.0, 0);
  ASSERT_EQ(c.setTarget(second.data(), second.size()), TargetStatus::Accepted);
  EXPECT_EQ(c.state(), State::TurnToGoal);
  EXPECT_EQ(c.target().x_m, -10.0);
  // The aligned turning cycle moves on to Drive without raising the counter, which is why the next
  // step is the sixth drive cycle and not the seventh.
  EXPECT_EQ(c.step(Pose{0, 0, kPi}).command.w_radps, 0.0);  // facing it already
  EXPECT_EQ(c.state(), State::Drive);
  // 0.5 * 6 / 12 is 0.25 m/s. Had accepting the target reset the counter, this would be 0.5 / 12,
  // about 0.042.
  EXPECT_NEAR(c.step(Pose{0, 0, kPi}).command.vx_mps, 0.5 * 6 / 12, 1e-15) << "the sixth drive cycle";
}

// A refused target must never leave the one before it running: the base
// would drive on to a goal the operator has just replaced.
TEST(GoalSeekerControl, a_target_of_fewer_than_six_values_is_refused_and_ends_the_running_pursuit) {
  // One value short, and no values at all.
  for (const std::vector<double>& refused : {std::vector<double>{-1, 5, 5, 2, 1.0}, std::vector<double>{}}) {
    GoalSeekerControl c = makeControl();
    // Asks for a final turn, so the check for Done below also shows that a refusal skips the
    // remaining states of the old pursuit.
    const auto running = target(1, 10, 0, 0.25, 0, 1.0);
    ASSERT_EQ(c.setTarget(running.data(), running.size()), TargetStatus::Accepted);
    for (int i = 0; i < 3; ++i) c.step(Pose{});
    ASSERT_EQ(c.stepCounter(), 3);
    // data() of an empty vector may or may not be null, so the null pointer is passed explicitly:
    // setTarget must check the count before it reads a value.
    EXPECT_EQ(c.setTarget(refused.empty() ? nullptr : refused.data(), refused.size()), TargetStatus::TooFewValues);
    EXPECT_FALSE(c.pursuing()) << refused.size() << " values";
    EXPECT_EQ(c.state(), State::Done);
    EXPECT_EQ(c.stepCounter(), 0) << "the next target starts softly";
    EXPECT_EQ(c.step(Pose{}).status, StepStatus::Idle) << "nothing more to drive to";
  }
}

// A direction counts by its sign; only one that has none (zero) or is not
// a number refuses the target.
TEST(GoalSeekerControl, a_finite_non_zero_direction_counts_by_its_sign) {
  const double huge = std::numeric_limits<double>::max();
  // The smallest positive double. A tolerance around zero or a conversion to an integer would lose
  // its sign and refuse the target.
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct DirectionCase {
    double given;
    double counted;
  };
  for (const DirectionCase& d : {DirectionCase{0.5, 1.0}, DirectionCase{2.0, 1.0}, DirectionCase{huge, 1.0},
                                 DirectionCase{tiny, 1.0}, DirectionCase{-0.999, -1.0}, DirectionCase{-2.0, -1.0},
                                 DirectionCase{-huge, -1.0}, DirectionCase{-tiny, -1.0}}) {
    GoalSeekerControl c = makeControl();
    const auto t = target(d.given, 10, 0, 0, 0, 0);
    ASSERT_EQ(c.setTarget(t.data(), t.size()), TargetStatus::Accepted) << d.given;
    // The stored direction is reduced to 1 or -1, so its size cannot scale the speed: a given 2.0
    // still drives at 0.5 m/s.
    EXPECT_EQ(c.target().direction, d.counted) << d.given;
    // Facing the goal (forwards) or away from it (backwards), after the
    // soft start: full speed in the counted direction, no turn.
    const Pose facing{0, 0, d.counted > 0 ? 0.0 : kPi};
    StepResult r;
    // r keeps the result of the twelfth cycle, the first one with the ramp at full scale.
    for (int i = 0; i < 12; ++i) r = c.step(facing);
    EXPECT_EQ(r.command.vx_mps, 0.5 * d.counted) << d.given;
    EXPECT_NEAR(r.command.w_radps, 0.0, 1e-12) << d.given;
  }
}

TEST(GoalSeekerControl, a_direction_of_zero_or_not_a_number_is_refused_and_ends_the_running_pursuit) {
  // Negative zero equals zero and is refused like it. The infinities have a sign but are refused
  // too, since only finite directions count.
  for (double direction : {0.0, -0.0, kNan, kInf, -kInf}) {
    GoalSeekerControl c = makeControl();
    const auto running = target(1, 10, 0, 0, 0, 0);
    ASSERT_EQ(c.setTarget(running.data(), running.size()), TargetStatus::Accepted);
    // Makes sure the base was really being driven, so that the Idle further down can only come
    // from the refusal.
    for (int i = 0; i < 5; ++i) ASSERT_GT(c.step(Pose{}).command.vx_mps, 0.0);
    // The goal's x has the opposite sign to the running one, so the check of target().x_m can tell
    // which of the two is stored.
    const auto t = target(direction, -10, 0, 0, 0, 0);
    EXPECT_EQ(c.setTarget(t.data(), t.size()), TargetStatus::BadDirection) << direction;
    EXPECT_FALSE(c.pursuing()) << direction;
    EXPECT_EQ(c.state(), State::Done);
    EXPECT_EQ(c.stepCounter(), 0);
    EXPECT_EQ(c.target().x_m, 10.0) << "the refused target is not taken";
    EXPECT_EQ(c.step(Pose{}).status, StepStatus::Idle);

    // The next valid target is pursued from a fresh soft start.
    const auto next = target(1, 10, 0, 0, 0, 0);
    ASSERT_EQ(c.setTarget(next.data(), next.size()), TargetStatus::Accepted);
    // Cycle 1 of the ramp, about 0.042 m/s. A counter left at 5 by the refused target would give
    // 0.25 here.
    EXPECT_NEAR(c.step(Pose{}).command.vx_mps, 0.5 / 12, 1e-15) << direction;
  }
}

TEST(GoalSeekerControl, values_after_the_sixth_are_ignored) {
  GoalSeekerControl c = makeControl();
  // The sixth value is 0 and the seventh 99, so reading the final turn flag from the end of the
  // array instead of by position would show.
  const std::vector<double> seven = {-1, 2, 3, 0.5, 1.0, 0, 99};
  ASSERT_EQ(c.setTarget(seven.data(), seven.size()), TargetStatus::Accepted);
  EXPECT_EQ(c.target().direction, -1.0);
  EXPECT_EQ(c.target().final_turn, 0.0);
}

// A pose or goal that is not finite would make every comparison false: a
// turn would count as aligned, a drive as arrived.
TEST(GoalSeekerControl, inputs_that_are_not_finite_command_zero_and_keep_the_state) {
  struct Case {
    const char* name;
    std::vector<double> target;
    int drive_cycles;  // taken at the origin before the bad cycle
    Pose bad_pose;
    State state;
  };
  // setTarget accepts a goal position that is not finite, unlike such a direction; step() catches
  // it in each cycle. The rows cover turning and driving, bad poses and bad goals.
  const Case cases[] = {
      {"NaN heading while turning", target(1, 0, 10, 0, 1.0, 0), 0, {0, 0, kNan}, State::TurnToGoal},
      {"NaN x while driving", target(1, 10, 0, 0, 0, 0), 3, {kNan, 0, 0}, State::Drive},
      {"infinite y while driving", target(1, 10, 0, 0, 0, 0), 3, {0, kInf, 0}, State::Drive},
      {"infinite heading while driving", target(1, 10, 0, 0, 0, 0), 3, {0, 0, -kInf}, State::Drive},
      {"NaN goal x", target(1, kNan, 0, 0, 0, 0), 0, {0, 0, 0}, State::Drive},
      {"infinite goal y while turning", target(1, 0, kInf, 0, 1.0, 0), 0, {0, 0, 0}, State::TurnToGoal},
  };
  for (const Case& k : cases) {
    GoalSeekerControl c = makeControl();
    ASSERT_EQ(c.setTarget(k.target.data(), k.target.size()), TargetStatus::Accepted) << k.name;
    for (int i = 0; i < k.drive_cycles; ++i) c.step(Pose{});
    // Taken just before the bad cycle, so the comparison below shows that the bad cycle does not
    // count towards the soft start.
    const int counter = c.stepCounter();
    const StepResult r = c.step(k.bad_pose);
    EXPECT_EQ(r.status, StepStatus::NotFinite) << k.name;
    EXPECT_EQ(r.command.vx_mps, 0.0) << k.name;
    EXPECT_EQ(r.command.vy_mps, 0.0) << k.name;
    EXPECT_EQ(r.command.w_radps, 0.0) << k.name;
    EXPECT_EQ(c.state(), k.state) << k.name;
    EXPECT_EQ(c.stepCounter(), counter) << k.name;
    // The pursuit is only held, not ended, so a later finite pose can resume it without a new
    // target.
    EXPECT_TRUE(c.pursuing()) << k.name;
  }
}

TEST(GoalSeekerControl, a_finite_pose_after_a_bad_one_goes_on_where_it_stopped) {
  GoalSeekerControl c = makeControl();
  const auto t = target(1, 10, 0, 0, 0, 0);
  ASSERT_EQ(c.setTarget(t.data(), t.size()), TargetStatus::Accepted);
  c.step(Pose{});
  c.step(Pose{});
  EXPECT_EQ(c.step(Pose{kNan, kNan, kNan}).status, StepStatus::NotFinite);
  const StepResult r = c.step(Pose{});
  EXPECT_EQ(r.status, StepStatus::Commanded);
  // Two good cycles, one that is not counted, then the third: 0.5 * 3 / 12 = 0.125 m/s.
  EXPECT_NEAR(r.command.vx_mps, 0.5 * 3 / 12, 1e-15);
}

TEST(GoalSeekerControl, a_goal_heading_that_is_not_finite_holds_the_final_turn) {
  GoalSeekerControl c = makeControl();
  const auto t = target(1, 0.01, 0, kNan, 0, 1.0);
  ASSERT_EQ(c.setTarget(t.data(), t.size()), TargetStatus::Accepted);
  // The goal at 0.01 m counts as reached although its heading is NaN, because the heading is not
  // needed before the final turn.
  c.step(Pose{});
  ASSERT_EQ(c.state(), State::FinalTurn);
  const StepResult r = c.step(Pose{});
  EXPECT_EQ(r.status, StepStatus::NotFinite);
  EXPECT_EQ(r.command.w_radps, 0.0);
  EXPECT_EQ(c.state(), State::FinalTurn) << "not done: the turn never happened";
}

TEST(GoalSeekerControl, a_pose_with_a_huge_heading_still_commands_within_the_limits) {
  GoalSeekerControl c = makeControl();
  const auto t = target(1, 0, 10, 0, 1.0, 0);
  ASSERT_EQ(c.setTarget(t.data(), t.size()), TargetStatus::Accepted);
  // 1e300 is finite, so the pose passes the finiteness check and its heading must be wrapped
  // without stepping. At that size the wrapped angle says nothing useful about the base, hence
  // only the limit is checked.
  const StepResult r = c.step(Pose{0, 0, 1e300});
  EXPECT_EQ(r.status, StepStatus::Commanded);
  EXPECT_LE(std::fabs(r.command.w_radps), 0.5);
}

}  // namespace
}  // namespace goalseeker

namespace goalseeker {
namespace {

struct AgeCase {
  const char* name;
  bool pose;  // a pose arrived at 10 s
  double now_s;
  double max_age_s;
  bool stale;
};

TEST(PoseWatch, counts_the_age_from_the_arrival_and_is_stale_only_beyond_a_set_limit) {
  // The limit itself is still fresh: 10.5 - 10 is exactly 0.5, and only a greater age is stale. A
  // limit of 0 switches the check off, even while no pose has arrived.
  const AgeCase cases[] = {
      {"fresh", true, 10.2, 0.5, false},
      {"at the limit", true, 10.5, 0.5, false},
      {"beyond the limit", true, 10.6, 0.5, true},
      {"off never stale", true, 1000.0, 0.0, false},
      {"no pose yet", false, 0.0, 0.5, true},
      {"no pose yet, off", false, 0.0, 0.0, false},
      {"a limit that is no number lets nothing be stale", true, 1000.0, kNan, false},
  };
  for (const AgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    PoseWatch watch;
    if (c.pose) watch.poseArrived(10.0);
    EXPECT_EQ(watch.hasPose(), c.pose);
    EXPECT_EQ(watch.stale(c.now_s, c.max_age_s), c.stale);
  }
  PoseWatch watch;
  // Before the first pose the age is infinite and so exceeds any finite limit, which agrees with
  // the "no pose yet" row being stale.
  EXPECT_EQ(watch.age(5.0), kInf);
  watch.poseArrived(3.0);
  watch.poseArrived(4.0);
  // 5.5 - 4.0 = 1.5; counting from the first arrival would give 2.5.
  EXPECT_DOUBLE_EQ(watch.age(5.5), 1.5) << "the newest pose counts";
}

TEST(PoseWatch, takes_zero_or_a_positive_number_of_seconds_as_a_limit) {
  // Zero is valid because it is the setting that switches the check off.
  EXPECT_TRUE(validPoseAge(0.0));
  EXPECT_TRUE(validPoseAge(0.5));
  EXPECT_FALSE(validPoseAge(-0.5));
  // stale() reports nothing as stale for a NaN limit, so accepting one would switch the watch off
  // without anyone having asked for it.
  EXPECT_FALSE(validPoseAge(kNan));
  EXPECT_FALSE(validPoseAge(kInf));
}

}  // namespace
}  // namespace goalseeker
