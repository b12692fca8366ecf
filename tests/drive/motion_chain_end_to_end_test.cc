// The wheeled-motion chain end to end, every component in a process of its
// own: the goal seeker (module in a manager) feeds the velocity selector
// (the program VelocitySelectorComp), whose choice drives the drive unit
// (module in a manager) with the simulated servo controller behind it. The
// test gives the goal seeker its pose and target, speaks as a joystick
// into the selector, and judges by the controller's motion log, which
// holds every command the wheels got and their true speeds, by the times
// the selector logs for the commands it forwards, and by a tap on the goal
// seeker's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drive_rig.h"
#include "morlet/cdr_input.h"

namespace {

using drive_test::Collector;
using drive_test::Cycle;
using drive_test::DriveRig;
using drive_test::MotionLine;
using morlet::control::PortReader;
using morlet::control::PortWriter;

// What the timing checks are built from.
// The goal seeker pauses 100 ms at the end of every cycle: it writes a
// command at most once every 100 ms, plus its cycle's own work.
constexpr double kGoalSeekerPeriod_s = 0.1;
// The selector passes an autonomous command only when it reads it more than
// 500,000 us after it read the last joystick command.
constexpr std::int64_t kJoystickHold_us = 500000;
constexpr double kJoystickHold_s = 0.5;
// A command that waits in a selector buffer is read within a cycle or two
// (1 ms pause each), and the goal seeker's cycle work adds to its 100 ms;
// 20 ms covers both on a loaded machine.
constexpr double kReadSlack_s = 0.02;
// From the selector's read to the controller's log: one two-way call into
// the drive unit's process, up to one drive cycle (1 ms) and the servo
// request. 63 ms was seen with eight busy loops beside the whole suite;
// 100 ms covers a loaded machine and still tells a held command (half a
// second) from one passed at once.
constexpr double kDeliverySlack_s = 0.1;
// The drive unit takes a command in one cycle, keeps it through nine
// cycles without one and stops the base in the tenth. The rule counts
// cycles, not time: how many cycles pass between two commands depends on
// how fast the drive unit cycles, which a loaded machine slows.
constexpr std::size_t kCyclesPerCommand = 10;

// The goal seeker's run: from (1, 2), heading 0.1 rad to the right of the x
// axis, to a goal 10 m further along the axis, forwards, with no turn
// first or last. The pose is never updated, so the command stays that of
// the start: the distance is capped at 0.5 m/s, twice the heading error
// gives 0.2 rad/s, and the soft start scales both by n/12 in its n-th drive
// cycle up to the eleventh.
constexpr double kStartX_m = 1.0;
constexpr double kStartY_m = 2.0;
constexpr double kStartTheta_rad = -0.1;
const std::vector<double> kTarget = {1.0, 11.0, 2.0, 0.0, 0.0, 0.0};
constexpr double kAutoVx_mps = 0.5;
constexpr double kAutoW_radps = 0.2;
constexpr int kSoftStartSteps = 12;

// The joystick: slower and turning right, so that its wheels turn the other
// way round from the goal seeker's (left faster than right).
constexpr double kJoyVx_mps = 0.2;
constexpr double kJoyW_radps = -0.4;
// Faster than the drive unit's ten-cycle stop rule, so the wheels follow
// the stick without pauses; a joystick speaks at a pace of its own.
constexpr std::chrono::milliseconds kJoystickPace{4};
constexpr double kJoystickSpeaks_s = 1.5;

struct WheelCommand {
  int left = 0;
  int right = 0;
  bool operator==(const WheelCommand& o) const { return left == o.left && right == o.right; }
  bool operator!=(const WheelCommand& o) const { return !(*this == o); }
  bool zero() const { return left == 0 && right == 0; }
};

std::ostream& operator<<(std::ostream& os, const WheelCommand& c) {
  return os << "(" << c.left << ", " << c.right << ")";
}

// The servo command the drive unit makes of a body velocity: each wheel's
// speed through the turning radius, truncated to whole servo units.
WheelCommand wheelCommand(double vx_mps, double w_radps) {
  if (w_radps == 0.0) {
    const int both = drive_test::servoUnits(vx_mps / drive_test::kWheelRadius_m);
    return {both, both};
  }
  const double radius_m = vx_mps / w_radps;
  const double half_tread_m = drive_test::kTread_m / 2.0;
  return {drive_test::servoUnits((radius_m - half_tread_m) * w_radps / drive_test::kWheelRadius_m),
          drive_test::servoUnits((radius_m + half_tread_m) * w_radps / drive_test::kWheelRadius_m)};
}

// The goal seeker's n-th command (n from 1) as the wheels get it.
WheelCommand autonomousCommand(int n) {
  const int k = std::min(n, kSoftStartSteps);
  return wheelCommand(k * kAutoVx_mps / kSoftStartSteps, k * kAutoW_radps / kSoftStartSteps);
}

const WheelCommand kJoystickWheels = wheelCommand(kJoyVx_mps, kJoyW_radps);
const WheelCommand kAutonomousWheels = autonomousCommand(kSoftStartSteps);

// Whether the drive unit's ramp lets the change from `a` to `b` through in
// one cycle.
bool withinOneRampStep(const WheelCommand& a, const WheelCommand& b) {
  return std::abs(a.left - b.left) * drive_test::kVelocityUnit_radps < drive_test::kRampStep_radps &&
         std::abs(a.right - b.right) * drive_test::kVelocityUnit_radps < drive_test::kRampStep_radps;
}

WheelCommand commandOf(const Cycle& c) { return {c.command->command[0], c.command->command[1]}; }

// A stretch of consecutive cycles that sent one command: [first, end).
struct CommandRun {
  std::size_t first = 0;
  std::size_t end = 0;
  WheelCommand command;
  std::size_t length() const { return end - first; }
};

std::vector<CommandRun> runsOf(const std::vector<Cycle>& cycles) {
  std::vector<CommandRun> runs;
  for (std::size_t c = 0; c < cycles.size(); ++c) {
    const WheelCommand command = commandOf(cycles[c]);
    if (runs.empty() || runs.back().command != command) runs.push_back(CommandRun{c, c, command});
    runs.back().end = c + 1;
  }
  return runs;
}

// The commands the wheels got one after the other in runs [from, to), each
// once however often it came again, stops left out.
std::vector<WheelCommand> commandsInOrder(const std::vector<CommandRun>& runs, std::size_t from, std::size_t to) {
  std::vector<WheelCommand> out;
  for (std::size_t r = from; r < to && r < runs.size(); ++r) {
    if (!runs[r].command.zero() && (out.empty() || out.back() != runs[r].command)) out.push_back(runs[r].command);
  }
  return out;
}

// The run `r`, followed by run r + 1, as the ten-cycle rule makes it
// whatever the pace of the commands. A command written once lasts ten
// cycles when the stop follows it, and at most ten when the next command
// does; a command written again and again lasts at least ten cycles before
// a stop; a stop never comes sooner.
::testing::AssertionResult followsTheTenCycleRule(const std::vector<CommandRun>& runs, std::size_t r,
                                                  bool written_once) {
  const CommandRun& run = runs[r];
  const bool stopped = runs[r + 1].command.zero();
  const bool fits = stopped ? (written_once ? run.length() == kCyclesPerCommand : run.length() >= kCyclesPerCommand)
                            : (!written_once || run.length() <= kCyclesPerCommand);
  if (fits) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the run of " << run.command << " in cycles " << run.first << " to "
                                       << run.end << " lasted " << run.length() << " cycles before "
                                       << (stopped ? "the stop" : "the next command");
}

// Every cycle of the run had the wheels truly turning at its command.
::testing::AssertionResult wheelsTurnAtCommand(const std::vector<Cycle>& cycles, const CommandRun& run) {
  for (std::size_t c = run.first; c < run.end; ++c) {
    const MotionLine& l = *cycles[c].command;
    if (l.veloc[0] != l.command[0] || l.veloc[1] != l.command[1]) {
      return ::testing::AssertionFailure() << "cycle " << c << " commanded " << run.command
                                           << " but the wheels ran at (" << l.veloc[0] << ", " << l.veloc[1] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

double commandTime(const std::vector<Cycle>& cycles, std::size_t c) { return cycles[c].command->time_s; }

// A command the selector forwarded, from its log at information level: the
// host time at which it read it.
struct Forwarded {
  bool joystick = false;
  std::int64_t read_us = 0;
  double read_s() const { return static_cast<double>(read_us) * 1e-6; }
};

std::vector<Forwarded> forwardedIn(const std::string& log) {
  std::vector<Forwarded> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const bool joystick = line.find("JoyStick vx:") != std::string::npos;
    if (!joystick && line.find("AUTO  vx:") == std::string::npos) continue;
    const std::size_t at = line.find("TimeStamp: ");
    long long sec = 0;
    long long usec = 0;
    if (at == std::string::npos || std::sscanf(line.c_str() + at, "TimeStamp: %lld[s] %lld[usec]", &sec, &usec) != 2) {
      ADD_FAILURE() << "a forwarded command's line without its read time: " << line;
      continue;
    }
    out.push_back(Forwarded{joystick, static_cast<std::int64_t>(sec) * 1000000 + usec});
  }
  return out;
}

// The commands at the wheels, run by run, for a failure message.
std::string describeRuns(const std::vector<CommandRun>& runs) {
  std::ostringstream out;
  for (const CommandRun& run : runs) out << " " << run.command << "x" << run.length();
  return out.str();
}

// How many autonomous commands the selector forwarded after the line of its
// log at `from`.
std::size_t autonomousForwarded(const std::vector<Forwarded>& forwarded, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t i = from; i < forwarded.size(); ++i) n += !forwarded[i].joystick;
  return n;
}

// A command the goal seeker wrote, as the tap on its output received it.
struct Written {
  double received_s = 0.0;
  double vx_mps = 0.0;
  double w_radps = 0.0;
};

Written decodeWritten(const unsigned char* data, std::size_t size, bool little_endian) {
  Ulx::TimedVelocity record;
  morlet::CdrInput in(data, size, little_endian);
  record <<= in;
  return Written{drive_test::hostNow(), record.vx, record.w};
}

// Speaks as a joystick for `duration_s`; returns how many commands it gave.
// After a stall of this thread it carries on at its pace from then, as a
// device would, without making up for the commands missed.
std::size_t speak(PortWriter& joystick, double duration_s) {
  using Clock = std::chrono::steady_clock;
  const bool le = omni::myByteOrder != 0;
  const auto end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration_s));
  std::size_t spoken = 0;
  for (auto next = Clock::now(); next < end;) {
    joystick.write(drive_test::velocityRecord(kJoyVx_mps, kJoyW_radps), le);
    ++spoken;
    next = std::max(next + kJoystickPace, Clock::now());
    std::this_thread::sleep_until(next);
  }
  return spoken;
}

TEST(MotionChainEndToEnd,
     goal_seeker_drives_the_wheels_until_the_joystick_takes_over_and_again_after_half_a_second_of_its_silence) {
  // Every change of command in this test must reach the wheels in full in
  // one cycle, so that each run in the log shows its command undistorted.
  for (int n = 1; n < kSoftStartSteps; ++n) {
    ASSERT_TRUE(withinOneRampStep(autonomousCommand(n), autonomousCommand(n + 1))) << n;
  }
  ASSERT_TRUE(withinOneRampStep(WheelCommand{}, autonomousCommand(1)));
  ASSERT_TRUE(withinOneRampStep(kAutonomousWheels, kJoystickWheels));
  ASSERT_NE(kAutonomousWheels, kJoystickWheels);
  ASSERT_LT(kJoystickWheels.right, kJoystickWheels.left);
  ASSERT_GT(kAutonomousWheels.right, kAutonomousWheels.left);

  DriveRig rig;
  rig.startDriveUnit();
  rig.startVelocitySelector({"logger.level=INFO"});
  rig.startGoalSeeker();
  morlet::control::Control& control = rig.control();
  std::vector<std::string> warnings;
  control.connect("GoalSeeker0.velocity", "VelocitySelector0.inVelAuto", "autonomous", &warnings);
  control.connect("VelocitySelector0.outVel", "VemmetVt20.InTargetVelocity", "selected", &warnings);
  EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings.front());
  Collector<Written> written(decodeWritten);
  PortReader tap(control, "GoalSeeker0.velocity", written.handler());
  for (const char* component : {"VemmetVt20", "VelocitySelector0", "GoalSeeker0"}) {
    ASSERT_EQ(control.activate(component), "ACTIVE") << component;
  }

  // The pose first: the goal seeker drains its poses before it takes a
  // target, so its first step already starts from this one.
  const bool le = omni::myByteOrder != 0;
  PortWriter pose(control, "GoalSeeker0.currentPos");
  PortWriter target(control, "GoalSeeker0.targetPos");
  PortWriter joystick(control, "VelocitySelector0.inVelJoy");
  const double target_written_s = drive_test::hostNow();
  pose.write(drive_test::positionRecord(kStartX_m, kStartY_m, kStartTheta_rad), le);
  target.write(drive_test::doubleSeqRecord(kTarget), le);

  // The goal seeker alone: its whole soft start at the wheels, and the
  // full command forwarded a second time.
  ASSERT_TRUE(drive_test::waitForMotion(
      rig.motion(), "the soft start at the wheels and a second full command forwarded",
      [&](const std::vector<MotionLine>& lines) {
        const std::vector<CommandRun> runs = runsOf(drive_test::cyclesOf(lines));
        return commandsInOrder(runs, 0, runs.size()).size() >= static_cast<std::size_t>(kSoftStartSteps) &&
               autonomousForwarded(forwardedIn(rig.log("selector"))) >= kSoftStartSteps + 1u;
      },
      15.0))
      << "runs at the wheels:" << describeRuns(runsOf(drive_test::cyclesOf(rig.motion().poll()))) << "\ndrive unit:\n"
      << rig.log("drive") << "selector:\n"
      << rig.log("selector") << "seeker:\n"
      << rig.log("seeker");
  {
    // The goal seeker writes only every 100 ms and the selector forwards
    // what it gets. The drive unit takes each command, keeps it through
    // nine cycles without one and stops the base in the tenth, unless the
    // next command comes first.
    const std::vector<MotionLine> lines = rig.motion().poll();
    const std::vector<Cycle> cycles = drive_test::cyclesOf(lines);
    const std::vector<CommandRun> runs = runsOf(cycles);
    ASSERT_TRUE(runs.front().command.zero()) << "the wheels turned before the goal seeker had a target";
    // Every command of the soft start, in order, none lost on the way.
    const std::vector<WheelCommand> taken = commandsInOrder(runs, 0, runs.size());
    ASSERT_GE(taken.size(), static_cast<std::size_t>(kSoftStartSteps));
    for (int n = 1; n <= kSoftStartSteps; ++n) EXPECT_EQ(taken[n - 1], autonomousCommand(n)) << "command " << n;
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kSoftStartSteps)) << "only the full command after the soft start";
    // The last run may still grow.
    for (std::size_t r = 1; r + 1 < runs.size(); ++r) {
      if (runs[r].command.zero()) continue;
      EXPECT_TRUE(followsTheTenCycleRule(runs, r, runs[r].command != kAutonomousWheels));
      EXPECT_TRUE(wheelsTurnAtCommand(cycles, runs[r]));
    }
  }

  // The joystick speaks, then falls silent.
  const std::size_t spoken = speak(joystick, kJoystickSpeaks_s);
  ASSERT_GT(spoken, 0u);

  // Autonomous commands at the wheels again: the full command after the
  // joystick's last one, and three of them forwarded.
  const auto joystick_done = [](const std::vector<CommandRun>& runs) {
    std::size_t last = runs.size();
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (runs[r].command == kJoystickWheels) last = r;
    }
    return last;
  };
  const auto last_joystick_line = [](const std::vector<Forwarded>& forwarded) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < forwarded.size(); ++i) {
      if (forwarded[i].joystick) last = i;
    }
    return last;
  };
  ASSERT_TRUE(drive_test::waitForMotion(
      rig.motion(), "the goal seeker's command at the wheels again and three forwarded after the joystick's",
      [&](const std::vector<MotionLine>& lines) {
        const std::vector<CommandRun> runs = runsOf(drive_test::cyclesOf(lines));
        const std::size_t last = joystick_done(runs);
        const std::vector<Forwarded> forwarded = forwardedIn(rig.log("selector"));
        return last < runs.size() && !commandsInOrder(runs, last + 1, runs.size()).empty() &&
               autonomousForwarded(forwarded, last_joystick_line(forwarded)) >= 3;
      },
      10.0))
      << "selector:\n"
      << rig.log("selector");

  const std::vector<MotionLine> lines = rig.motion().poll();
  const std::vector<Cycle> cycles = drive_test::cyclesOf(lines);
  const std::vector<CommandRun> runs = runsOf(cycles);
  std::size_t first_joy = 0;
  while (first_joy < runs.size() && runs[first_joy].command != kJoystickWheels) ++first_joy;
  const std::size_t last_joy = joystick_done(runs);
  ASSERT_LT(first_joy, runs.size());
  ASSERT_LT(last_joy + 2, runs.size());

  // While the joystick speaks the wheels follow it and nothing else: no
  // autonomous command comes through. The joystick speaks far faster than
  // the drive unit's ten-cycle stop rule, but a loaded machine may still
  // hold its commands back for ten drive cycles now and then; the drive
  // unit then stops the base until the next one comes, as it must. So a
  // cycle of the joystick's time sends either the joystick's command or,
  // only after ten cycles of it, the stop. That the selector forwarded
  // every joystick command is checked on its log below.
  std::size_t joystick_cycles = 0;
  std::size_t stop_cycles = 0;
  for (std::size_t r = first_joy; r <= last_joy; ++r) {
    if (runs[r].command.zero()) {
      EXPECT_GE(runs[r - 1].length(), kCyclesPerCommand) << "stopped early in cycle " << runs[r].first;
      stop_cycles += runs[r].length();
      continue;
    }
    EXPECT_EQ(runs[r].command, kJoystickWheels) << "cycles " << runs[r].first << " to " << runs[r].end;
    EXPECT_TRUE(wheelsTurnAtCommand(cycles, runs[r]));
    joystick_cycles += runs[r].length();
  }
  // The joystick's last command, like every other, is kept for nine cycles
  // and the base stops in the tenth without one: the run ends exactly so.
  // That fixes the cycle that took the last joystick command.
  EXPECT_GE(runs[last_joy].length(), kCyclesPerCommand);
  const std::size_t last_joy_taken = runs[last_joy].end - kCyclesPerCommand;
  EXPECT_TRUE(runs[last_joy + 1].command.zero()) << "the joystick's last command did not end in the stop";
  // Then the autonomous commands come back, by the ten-cycle rule as
  // before; the last run may still grow.
  const std::size_t back = last_joy + 2;
  EXPECT_EQ(runs[back].command, kAutonomousWheels);
  for (std::size_t r = back; r + 1 < runs.size(); ++r) {
    if (runs[r].command.zero()) continue;
    EXPECT_EQ(runs[r].command, kAutonomousWheels) << "cycles " << runs[r].first << " to " << runs[r].end;
    EXPECT_TRUE(followsTheTenCycleRule(runs, r, false));
    EXPECT_TRUE(wheelsTurnAtCommand(cycles, runs[r]));
  }

  // The selector's own account, in host time: every joystick command
  // forwarded, no autonomous one from the joystick's first to its last,
  // and the first one after it read more than 500,000 us after the last
  // joystick command.
  const std::vector<Forwarded> forwarded = forwardedIn(rig.log("selector"));
  std::size_t first_joy_line = forwarded.size();
  std::size_t last_joy_line = forwarded.size();
  std::size_t joystick_lines = 0;
  for (std::size_t i = 0; i < forwarded.size(); ++i) {
    if (!forwarded[i].joystick) continue;
    if (first_joy_line == forwarded.size()) first_joy_line = i;
    last_joy_line = i;
    ++joystick_lines;
  }
  ASSERT_LT(last_joy_line + 1, forwarded.size()) << "no autonomous command forwarded after the joystick";
  EXPECT_EQ(joystick_lines, spoken);
  EXPECT_EQ(last_joy_line - first_joy_line + 1, joystick_lines) << "an autonomous command passed the joystick";
  EXPECT_GE(first_joy_line, static_cast<std::size_t>(kSoftStartSteps + 1))
      << "fewer autonomous commands forwarded before the joystick than the wheels got";
  const Forwarded& joy_read = forwarded[last_joy_line];
  const Forwarded& auto_read = forwarded[last_joy_line + 1];
  ASSERT_FALSE(auto_read.joystick);
  // When autonomous commands pass again. Let J be the host time at which
  // the selector read the last joystick command. It drops every autonomous
  // command it reads up to J + 500,000 us, and passes the first one after:
  // the goal seeker writes one every 100 ms (plus its cycle's work) and the
  // selector reads each within a cycle or two of its arrival, so the first
  // one passed is read in (J + 0.5 s, J + 0.5 s + 100 ms + kReadSlack_s].
  const std::int64_t selector_gap_us = auto_read.read_us - joy_read.read_us;
  EXPECT_GT(selector_gap_us, kJoystickHold_us);
  EXPECT_LT(selector_gap_us * 1e-6, kJoystickHold_s + kGoalSeekerPeriod_s + kReadSlack_s);

  // The goal seeker never stopped writing meanwhile: its commands were held
  // back, not missing. Of those written in the joystick's time and the hold
  // after it, at 10 a second, none passed; and none written after the hold
  // was dropped.
  const double hold_end_s = joy_read.read_s() + kJoystickHold_s;
  std::size_t held_back = 0;
  for (const Written& w : written.records()) {
    if (w.received_s > forwarded[first_joy_line].read_s() && w.received_s < hold_end_s) ++held_back;
    EXPECT_FALSE(w.received_s > hold_end_s + kReadSlack_s && w.received_s < auto_read.read_s() - kReadSlack_s)
        << "written " << w.received_s - joy_read.read_s() << " s after the last joystick command and dropped";
  }
  EXPECT_GE(held_back, static_cast<std::size_t>((kJoystickSpeaks_s + kJoystickHold_s) / kGoalSeekerPeriod_s * 0.8));

  // At the wheels, in the controller's time: from the cycle that took the
  // last joystick command to the one that took the first autonomous one.
  // Each of the two reaches the wheels later than the selector read it by
  // its delivery (a two-way call into the drive unit's process, the wait for
  // the drive unit's next cycle, the servo request), between 0 and
  // kDeliverySlack_s; so the gap there is the selector's within that slack,
  // and may even come out a little under half a second.
  const double wheel_gap_s = commandTime(cycles, runs[back].first) - commandTime(cycles, last_joy_taken);
  EXPECT_GT(wheel_gap_s, kJoystickHold_s - kDeliverySlack_s);
  EXPECT_LT(wheel_gap_s, kJoystickHold_s + kGoalSeekerPeriod_s + kReadSlack_s + kDeliverySlack_s);
  EXPECT_NEAR(wheel_gap_s, selector_gap_us * 1e-6, kDeliverySlack_s);
  // The wheels took the joystick's commands for as long as it spoke: from
  // its first command to its last, which came within one pace of the end,
  // give or take the difference of two deliveries.
  const double followed_s = commandTime(cycles, last_joy_taken) - commandTime(cycles, runs[first_joy].first);
  EXPECT_NEAR(followed_s, kJoystickSpeaks_s, kDeliverySlack_s + std::chrono::duration<double>(kJoystickPace).count());

  // The goal seeker pauses 100 ms in every cycle: since it got its target
  // it cannot have written more than one command per 100 ms.
  const double seeker_ran_s = drive_test::hostNow() - target_written_s;
  EXPECT_LE(written.size(), static_cast<std::size_t>(seeker_ran_s / kGoalSeekerPeriod_s) + 1)
      << "in " << seeker_ran_s << " s";

  std::printf(
      "joystick: %zu commands, %zu cycles at the wheels and %zu stopped over %.3f s; gap %.6f s at the "
      "selector, %.6f s at the wheels; %zu goal seeker commands held back\n",
      spoken, joystick_cycles, stop_cycles, followed_s, selector_gap_us * 1e-6, wheel_gap_s, held_back);
}

}  // namespace
