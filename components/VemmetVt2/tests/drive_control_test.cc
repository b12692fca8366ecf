// The command path of one cycle: wheel speeds, ramp, 16-bit commands, the
// no-command stop and the stop/go requests. Numbers with the default
// configuration: wheel radius 0.1 m, half tread 0.2205 m, velocity unit
// 0.0011860437 rad/s, ramp step 50 * 0.0116 / 0.1 = 5.8 rad/s per cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "DriveControl.h"
#include "RecordingServo.h"
#include "RobotDriveParameters.h"

using vemmet::DriveControl;
using vemmet::DriveParameters;
using vemmet::StopGoRequests;
using vemmet::testing::RecordingLog;

namespace {

// Acceleration limit handed to command() in most tests here. Its step of 5.8 rad/s means that a
// wheel of 0.1 m reaches 5 rad/s from rest in one cycle but needs two for 10 rad/s, and the
// expected commands below rest on that.
constexpr double kAccel = 50.0;
// Both wheels with the default values. The records are const, so a test that needs other radii
// changes a copy of the parameters and builds its own records.
const auto kWheels = vemmet::makeWheelRecords(vemmet::testing::robotDriveParameters());

// One row of the table: the two inputs of wheelSpeeds(), then the speeds in rad/s it must give for
// the left and the right wheel.
struct SpeedCase {
  const char* name;
  double vx, w, left, right;
};

class WheelSpeeds : public ::testing::TestWithParam<SpeedCase> {};

// Index 0 is the left wheel and index 1 the right one, an order that the records, wanted speeds,
// ramp memory and commands share.
TEST_P(WheelSpeeds, follow_the_turning_radius) {
  const SpeedCase c = GetParam();
  const auto s = vemmet::wheelSpeeds(c.vx, c.w, kWheels);
  EXPECT_NEAR(s[0], c.left, 1e-12);
  EXPECT_NEAR(s[1], c.right, 1e-12);
}

// For the left turn the wheels get (0.2 - 0.5 * 0.2205) / 0.1 = 0.8975 and (0.2 + 0.5 * 0.2205) /
// 0.1 = 3.1025 rad/s. The rows with a zero second input have no finite turning radius, and turning
// on the spot has a radius of zero, so both ends of that calculation are covered.
INSTANTIATE_TEST_SUITE_P(Table, WheelSpeeds,
                         ::testing::Values(SpeedCase{"straight", 0.5, 0.0, 5.0, 5.0},
                                           // right wheel faster
                                           SpeedCase{"left_turn", 0.2, 0.5, 0.8975, 3.1025},
                                           SpeedCase{"right_turn", 0.2, -0.5, 3.1025, 0.8975},
                                           SpeedCase{"turn_on_the_spot", 0.0, 1.0, -2.205, 2.205},
                                           SpeedCase{"backward", -0.3, 0.0, -3.0, -3.0}),
                         [](const ::testing::TestParamInfo<SpeedCase>& p) { return std::string(p.param.name); });

// Equal radii would hide a mix-up of the two records, so the right one is doubled: 0.4 / 0.1 = 4
// and 0.4 / 0.2 = 2 rad/s. A plain TEST can share the name WheelSpeeds because the table's cases
// run under the prefix Table/.
TEST(WheelSpeeds, each_wheel_uses_its_own_radius) {
  DriveParameters p = vemmet::testing::robotDriveParameters();
  p.WheelRadiusRight = 0.2;
  const auto s = vemmet::wheelSpeeds(0.4, 0.0, vemmet::makeWheelRecords(p));
  EXPECT_DOUBLE_EQ(s[0], 4.0);
  EXPECT_DOUBLE_EQ(s[1], 2.0);
}

struct RampCase {
  const char* name;
  // The memory is the speed the ramp starts from, and the result may differ from it by no more
  // than the size of the step.
  double wanted, memory, step, result;
  bool limited;
};

class Ramp : public ::testing::TestWithParam<RampCase> {};

// The flag starts as the opposite of what is expected, so a rampWheel() that left it unwritten
// would fail in limited and unlimited rows alike.
TEST_P(Ramp, limits_the_change_per_cycle_to_the_step) {
  const RampCase c = GetParam();
  bool limited = !c.limited;
  EXPECT_DOUBLE_EQ(vemmet::rampWheel(c.wanted, c.memory, c.step, &limited), c.result);
  EXPECT_EQ(limited, c.limited);
}

// A change equal to the step is not limited, so no limitation is reported for it. Slowing down is
// bounded just like speeding up: from 10 toward 0 gives 10 - 5.8 = 4.2. A wanted speed that is not
// a number returns the memory of 3 and does not count as limited.
INSTANTIATE_TEST_SUITE_P(Table, Ramp,
                         ::testing::Values(RampCase{"speeding_up", 10.0, 0.0, 5.8, 5.8, true},
                                           RampCase{"within_the_step", 5.0, 0.0, 5.8, 5.0, false},
                                           RampCase{"exactly_the_step_passes", 5.8, 0.0, 5.8, 5.8, false},
                                           RampCase{"slowing_down", 0.0, 10.0, 5.8, 4.2, true},
                                           RampCase{"backward", -10.0, 0.0, 5.8, -5.8, true},
                                           // by its size
                                           RampCase{"negative_limit", 10.0, 0.0, -5.8, 5.8, true},
                                           // keeps the memory
                                           RampCase{"not_a_number", std::nan(""), 3.0, 5.8, 3.0, false}),
                         [](const ::testing::TestParamInfo<RampCase>& p) { return std::string(p.param.name); });

// One cycle from a standstill with wheels of different radii: each wheel's
// ramp step is Acceleration_limit * 0.0116 over its own radius.
struct OwnRadiusCase {
  const char* name;
  double radius_left, radius_right;  // m
  double vx, w, acceleration_limit;
  double left, right;               // wanted wheel speeds, rad/s
  int command_left, command_right;  // servo units of 0.0011860437 rad/s, truncated
};
// gtest finds this overload through the type's namespace and prints the row's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const OwnRadiusCase& c, std::ostream* os) { *os << c.name; }

class RampOwnRadius : public ::testing::TestWithParam<OwnRadiusCase> {};

// The control is configured but never reset, so the ramp starts from the zero memory of a new
// object. Checking wanted() as well as commands() separates an error in the ramp from one in the
// conversion to servo units.
TEST_P(RampOwnRadius, steps_each_wheel_by_the_limit_over_its_own_radius) {
  const OwnRadiusCase c = GetParam();
  DriveParameters p = vemmet::testing::robotDriveParameters();
  p.WheelRadiusLeft = c.radius_left;
  p.WheelRadiusRight = c.radius_right;
  DriveControl control;
  control.configure(vemmet::makeWheelRecords(p));
  RecordingLog log;
  control.intake(true, c.vx, c.w, log);
  control.command({}, c.acceleration_limit, log);
  EXPECT_NEAR(control.wanted()[0], c.left, 1e-12);
  EXPECT_NEAR(control.wanted()[1], c.right, 1e-12);
  EXPECT_EQ(control.commands()[0], c.command_left);
  EXPECT_EQ(control.commands()[1], c.command_right);
}

// The expected commands are the limited speeds over the velocity unit with the fraction cut off:
// 1.856 / 0.0011860437 = 1564.9 gives 1564, and -6.25 / 0.0011860437 = -5269.6 gives -5269.
INSTANTIATE_TEST_SUITE_P(
    Table, RampOwnRadius,
    ::testing::Values(
        // 1 m/s: 10 and 5 rad/s wanted; steps 50 * 0.0116 / 0.1 = 5.8 and
        // 50 * 0.0116 / 0.2 = 2.9 rad/s limit both.
        OwnRadiusCase{"larger_right_wheel_takes_the_smaller_step", 0.1, 0.2, 1.0, 0.0, 50.0, 5.8, 2.9, 4890, 2445},
        OwnRadiusCase{"larger_left_wheel_takes_the_smaller_step", 0.2, 0.1, 1.0, 0.0, 50.0, 2.9, 5.8, 2445, 4890},
        // Turning radius 0.5 m: (0.5 - 0.2205) / 0.1 = 2.795 and
        // (0.5 + 0.2205) / 0.125 = 5.764 rad/s wanted; steps
        // 20 * 0.0116 / 0.1 = 2.32 and 20 * 0.0116 / 0.125 = 1.856 rad/s.
        OwnRadiusCase{"turning_each_wheel_limited_by_its_own_step", 0.1, 0.125, 0.5, 1.0, 20.0, 2.32, 1.856, 1956,
                      1564},
        // -0.5 m/s: -6.25 and -5 rad/s wanted, within the steps of
        // 50 * 0.0116 / 0.08 = 7.25 and 5.8 rad/s: neither is limited.
        OwnRadiusCase{"the_small_wheels_larger_step_lets_its_speed_through", 0.08, 0.1, -0.5, 0.0, 50.0, -6.25, -5.0,
                      -5269, -4215}),
    [](const ::testing::TestParamInfo<OwnRadiusCase>& param_info) { return std::string(param_info.param.name); });

// A control that has driven at `vx` long enough to run at its speed.
DriveControl cruising(double vx) {
  // Three steps of 5.8 rad/s cover 17.4 rad/s, so speeds up to 1.74 m/s settle here. At 1 m/s the
  // wheels go 5.8, 10, 10. A caller asking for more would get a control that is still ramping.
  DriveControl c;
  c.configure(kWheels);
  c.reset();
  RecordingLog log;
  for (int i = 0; i < 3; ++i) {
    // intake() comes before command() in each cycle: it takes in the target and counts missed
    // cycles, and command() then ramps toward that target. The last cycle here has a command, so
    // callers start with no missed cycles.
    c.intake(true, vx, 0.0, log);
    c.command({}, kAccel, log);
  }
  return c;
}

}  // namespace

// The second command changes the left wheel by 5 - 0.8975 = 4.1025 rad/s, within one step, so the
// ramp does not show in the numbers.
TEST(DriveControl, converts_wheel_speeds_into_servo_units_truncating_toward_zero) {
  RecordingLog log;
  DriveControl c;
  c.configure(kWheels);
  c.intake(true, 0.2, 0.5, log);
  c.command({}, kAccel, log);
  EXPECT_EQ(c.commands()[0], 756);
  EXPECT_EQ(c.commands()[1], 2615);
  c.intake(true, 0.5, 0.0, log);
  c.command({}, kAccel, log);
  EXPECT_EQ(c.commands()[0], 4215);
  EXPECT_EQ(c.commands()[1], 4215);
  c.intake(true, -0.5, 0.0, log);
  // Going from 5 to -5 rad/s in one cycle needs a step of at least 10. A limit of 1000 gives 1000
  // * 0.0116 / 0.1 = 116 rad/s; with kAccel the wheel would only get to 5 - 5.8 = -0.8.
  c.command({}, 1000.0, log);
  EXPECT_EQ(c.commands()[0], -4215);
  EXPECT_EQ(c.commands()[1], -4215);
}

TEST(DriveControl, wheel_speeds_beyond_the_16_bit_range_saturate_instead_of_reversing) {
  RecordingLog log;
  DriveControl c;
  c.configure(kWheels);
  // 5 m/s is 50 rad/s, about 42157 units: a wrap would give -23379.
  c.intake(true, 5.0, 0.0, log);
  // The huge limit takes the ramp out of play, so the full 50 rad/s reaches the conversion.
  c.command({}, 1e6, log);
  EXPECT_EQ(c.commands()[0], 32767);
  EXPECT_EQ(c.commands()[1], 32767);
  c.intake(true, -5.0, 0.0, log);
  c.command({}, 1e6, log);
  EXPECT_EQ(c.commands()[0], -32768);
}

// The first cycle goes from 0 to 5.8 rad/s, and the remaining 4.2 fit into the second. The
// limitation is logged per wheel, with the speed before and after it.
TEST(DriveControl, one_metre_per_second_from_standstill_takes_two_cycles) {
  RecordingLog log;
  DriveControl c;
  c.configure(kWheels);
  c.intake(true, 1.0, 0.0, log);
  c.command({}, kAccel, log);
  EXPECT_DOUBLE_EQ(c.wanted()[0], 5.8);
  EXPECT_EQ(c.commands()[0], 4890);
  EXPECT_TRUE(log.has(vemmet::kLogInfo, "Limitation No.0 :WheelAngularVel [10.000000] -> [5.800000]"));
  EXPECT_TRUE(log.has(vemmet::kLogInfo, "Limitation No.1 :WheelAngularVel [10.000000] -> [5.800000]"));
  c.intake(true, 1.0, 0.0, log);
  c.command({}, kAccel, log);
  EXPECT_DOUBLE_EQ(c.wanted()[1], 10.0);
  EXPECT_EQ(c.commands()[0], 8431);
  EXPECT_EQ(c.commands()[1], 8431);
}

// The count starts after the last command. For nine cycles the old target stays in force, so a
// short gap between commands does not make the base jerk; the tenth stops it.
TEST(DriveControl, the_tenth_cycle_without_a_command_stops_the_base) {
  DriveControl c = cruising(0.5);
  RecordingLog log;
  for (int cycle = 1; cycle <= 9; ++cycle) {
    c.intake(false, 0.0, 0.0, log);
    c.command({}, kAccel, log);
    EXPECT_FALSE(c.stopped()) << "cycle " << cycle;
    EXPECT_EQ(c.commands()[0], 4215) << "the last command stays in force";
  }
  EXPECT_FALSE(log.has(vemmet::kLogWarn, " WheelVelocity zero"));
  c.intake(false, 0.0, 0.0, log);
  c.command({}, kAccel, log);
  EXPECT_TRUE(c.stopped());
  EXPECT_EQ(c.commands()[0], 0);
  EXPECT_EQ(c.commands()[1], 0);
  EXPECT_TRUE(log.has(vemmet::kLogWarn, " WheelVelocity zero"));
  log.lines.clear();
  // intake() is called without command() here, which shows that the warning comes from intake()
  // itself.
  c.intake(false, 0.0, 0.0, log);
  EXPECT_TRUE(log.has(vemmet::kLogWarn, " WheelVelocity zero")) << "repeated in every further cycle";
  EXPECT_DOUBLE_EQ(c.rampMemory()[0], 5.0) << "a stop bypasses the ramp and keeps its memory";
}

// With no command since the reset the target is zero, so zero goes out although the count of
// missed cycles is only 1 and the stop has not yet set in.
TEST(DriveControl, a_first_activation_without_commands_sends_zero) {
  DriveControl c;
  c.configure(kWheels);
  c.reset();
  RecordingLog log;
  c.intake(false, 0.0, 0.0, log);
  c.command({}, kAccel, log);
  EXPECT_EQ(c.commands()[0], 0);
  EXPECT_EQ(c.missedCycles(), 1);
  EXPECT_TRUE(log.has(vemmet::kLogInfo, " not get Velocity data"));
}

struct StopGoCase {
  const char* name;
  bool sample;  // a command of 0.5 m/s arrives in this cycle
  // The order is bumper stop, panel stop, panel go, as the row names of the table show.
  StopGoRequests requests;
  int command;  // both wheels
  bool stopped;
};

class StopGo : public ::testing::TestWithParam<StopGoCase> {};

// From a base cruising at 1 m/s (10 rad/s per wheel, command 8431).
TEST_P(StopGo, matrix_from_cruising_at_one_metre_per_second) {
  const StopGoCase c = GetParam();
  // Starting at speed makes three outcomes distinct: 8431 is kept, 0 is an immediate stop and 3541
  // is a ramped slow-down.
  DriveControl control = cruising(1.0);
  ASSERT_EQ(control.commands()[0], 8431);
  RecordingLog log;
  // The 0.5 is passed in every row, but without a sample it must be ignored, as the row "nothing"
  // shows by staying at 8431. A stop together with a go sets the target to zero and ramps down to
  // it, while a go without a stop changes nothing.
  control.intake(c.sample, 0.5, 0.0, log);
  control.command(c.requests, kAccel, log);
  EXPECT_EQ(control.commands()[0], c.command);
  EXPECT_EQ(control.commands()[1], c.command);
  EXPECT_EQ(control.stopped(), c.stopped);
}

// 3541: the ramp from 10 rad/s toward a zero target, 10 - 5.8 = 4.2 rad/s.
// 4215: 5 rad/s, within one step of 10.
INSTANTIATE_TEST_SUITE_P(Table, StopGo,
                         ::testing::Values(StopGoCase{"nothing", false, {false, false, false}, 8431, false},
                                           StopGoCase{"bumper_stop", false, {true, false, false}, 0, true},
                                           StopGoCase{"panel_stop", false, {false, true, false}, 0, true},
                                           StopGoCase{"panel_go_alone", false, {false, false, true}, 8431, false},
                                           StopGoCase{"panel_stop_and_go", false, {false, true, true}, 3541, false},
                                           StopGoCase{"bumper_stop_panel_go", false, {true, false, true}, 3541, false},
                                           StopGoCase{"command_only", true, {false, false, false}, 4215, false},
                                           StopGoCase{"stop_beats_command", true, {true, false, false}, 0, true},
                                           StopGoCase{"command_and_go", true, {false, false, true}, 4215, false}),
                         [](const ::testing::TestParamInfo<StopGoCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A stop sends zero at once but leaves the ramp memory at 10 rad/s. It also outlasts the request:
// the cycle with no request still sends zero, and it takes a new command to release it. That
// command asks for standstill, yet the wheels first get 10 - 5.8 = 4.2 rad/s, which is 3541 units.
TEST(DriveControl, after_a_stop_the_release_ramps_from_the_speed_before_the_stop) {
  DriveControl c = cruising(1.0);
  RecordingLog log;
  c.intake(false, 0.0, 0.0, log);
  c.command({true, false, false}, kAccel, log);
  ASSERT_EQ(c.commands()[0], 0);
  // Nothing releases it yet.
  c.intake(false, 0.0, 0.0, log);
  c.command({false, false, false}, kAccel, log);
  EXPECT_EQ(c.commands()[0], 0);
  c.intake(true, 0.0, 0.0, log);  // a new command (stand still) releases
  c.command({}, kAccel, log);
  EXPECT_FALSE(c.stopped());
  EXPECT_EQ(c.commands()[0], 3541);
  EXPECT_DOUBLE_EQ(c.rampMemory()[0], 10.0 - 5.8);
}

// The bad command leaves the target at 0.5 and counts as a missed cycle. Its arrival is logged
// before the check for finite values, hence two lines in that order.
TEST(DriveControl, a_non_finite_command_is_no_command) {
  DriveControl c = cruising(0.5);
  RecordingLog log;
  const double inf = std::numeric_limits<double>::infinity();
  c.intake(true, std::nan(""), 0.0, log);
  c.command({}, kAccel, log);
  EXPECT_DOUBLE_EQ(c.targetVx(), 0.5);
  EXPECT_DOUBLE_EQ(c.rampMemory()[0], 5.0);
  EXPECT_EQ(c.commands()[0], 4215);
  EXPECT_EQ(c.missedCycles(), 1);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].level, vemmet::kLogInfo);
  EXPECT_EQ(log.lines[0].text, " get Velocity data");
  EXPECT_EQ(log.lines[1].level, vemmet::kLogWarn);
  EXPECT_EQ(log.lines[1].text, " Velocity command not finite (vx:nan w:0.000000): ignored");
  // One infinite value spoils the command even though the other is usable. With the missed cycle
  // above, these nine make ten, and the stop sets in within intake().
  for (int i = 0; i < 9; ++i) c.intake(true, 0.1, inf, log);
  EXPECT_TRUE(c.stopped()) << "ten cycles without a usable command stop the base";
}

// reset() clears the target, the wanted speeds, the ramp memory and the missed cycles. A stop
// therefore survives it, and a base that was stopped does not come out of the reset released.
TEST(DriveControl, reset_keeps_the_stopped_flag_and_the_commands) {
  DriveControl c = cruising(1.0);
  RecordingLog log;
  c.intake(false, 0.0, 0.0, log);
  c.command({true, false, false}, kAccel, log);
  c.reset();
  EXPECT_TRUE(c.stopped());
  EXPECT_EQ(c.commands()[0], 0);
  EXPECT_DOUBLE_EQ(c.targetVx(), 0.0);
  EXPECT_DOUBLE_EQ(c.wanted()[0], 0.0);
  EXPECT_DOUBLE_EQ(c.rampMemory()[1], 0.0);
  EXPECT_EQ(c.missedCycles(), 0);
}
