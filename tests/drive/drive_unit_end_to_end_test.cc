// The drive unit end to end: the module VemmetVt2 in a manager process,
// the simulated servo controller on a pseudo-terminal, and this process
// writing commands, reading the wheel angles and calling the go/stop
// service through the ORB. What the wheels really did comes from the
// controller's motion log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <regex>
#include <sstream>
#include <thread>

#include "drive_rig.h"
#include "run_program.h"
#include "system_fixture.h"

namespace {

using drive_test::Collector;
using drive_test::Cycle;
using drive_test::DriveRig;
using drive_test::MotionLine;
using drive_test::WheelAngles;
using morlet::control::PortReader;
using morlet::control::PortWriter;

constexpr double kCountsPerRad = drive_test::kCountsPerRad;
// The controller reports the true travel rounded to a whole count; its log
// gives the true travel with three decimals.
constexpr double kCountMatch = 0.5 + 0.0005 + 1e-6;

bool commandIs(const MotionLine* line, int left, int right) {
  return line != nullptr && line->command[0] == left && line->command[1] == right;
}

// Seconds of controller time for which the cycles up to the last one have
// sent (left, right) without a break; 0 when the last cycle sent another.
double secondsUnbroken(const std::vector<Cycle>& cycles, int left, int right) {
  std::size_t first = cycles.size();
  while (first > 0 && commandIs(cycles[first - 1].command, left, right)) --first;
  if (first == cycles.size()) return 0.0;
  return cycles.back().command->time_s - cycles[first].command->time_s;
}

std::size_t countCommands(const std::vector<MotionLine>& lines, int left, int right) {
  std::size_t n = 0;
  for (const auto& l : lines) {
    if (l.event == "set_veloc" && l.command[0] == left && l.command[1] == right) ++n;
  }
  return n;
}

bool readMatches(const Cycle& cycle, const WheelAngles& a) {
  return std::fabs(a.left_rad * kCountsPerRad - cycle.read->counts[0]) <= kCountMatch &&
         std::fabs(a.right_rad * kCountsPerRad - cycle.read->counts[1]) <= kCountMatch;
}

// Pairs each published sample with the cycle whose encoder read it came
// from. The drive unit publishes once per read, so from the first sample
// that shows motion (whose counts no other read has) the samples must
// follow the reads one for one, each with the counts the controller
// reported. Empty, with `message` set, when they do not. The newest samples,
// whose cycles are not complete in the log yet, stay unpaired.
std::vector<std::size_t> pairWithReads(const std::vector<WheelAngles>& samples, const std::vector<Cycle>& cycles,
                                       std::string* message) {
  std::size_t moving = 0;
  while (moving < samples.size() && std::fabs((samples[moving].left_rad - samples[0].left_rad) * kCountsPerRad) < 2.0) {
    ++moving;
  }
  if (moving == samples.size()) {
    *message = "no published sample shows motion";
    return {};
  }
  std::size_t read = 0;
  while (read < cycles.size() && !readMatches(cycles[read], samples[moving])) ++read;
  if (read == cycles.size() || read < moving) {
    *message = "no encoder read matches the first moving sample";
    return {};
  }
  std::vector<std::size_t> pairs;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const std::size_t c = read - moving + k;
    // The newest samples may belong to cycles whose command is not logged yet.
    if (c >= cycles.size()) break;
    if (!readMatches(cycles[c], samples[k])) {
      std::ostringstream s;
      s << "sample " << k << " of " << samples.size() << " (" << samples[k].left_rad * kCountsPerRad << ", "
        << samples[k].right_rad * kCountsPerRad << " counts) is not the read of cycle " << c;
      if (c < cycles.size()) s << " (" << cycles[c].read->counts[0] << ", " << cycles[c].read->counts[1] << ")";
      *message = s.str();
      return {};
    }
    pairs.push_back(c);
  }
  return pairs;
}

// The cycle of the first sample stamped after `t_s`.
std::size_t firstCycleAfter(const std::vector<WheelAngles>& samples, const std::vector<std::size_t>& pairs,
                            double t_s) {
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (samples[k].t_s > t_s) return pairs[k];
  }
  return pairs.empty() ? 0 : pairs.back() + 1;
}

class DriveUnitEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    started_s_ = drive_test::hostNow();
    rig_.startDriveUnit();
    reader_ = std::make_unique<PortReader>(rig_.control(), "VemmetVt20.OutWheelAngle", angles_.handler());
    ASSERT_EQ(rig_.control().activate("VemmetVt20"), "ACTIVE");
    commands_ = std::make_unique<PortWriter>(rig_.control(), "VemmetVt20.InTargetVelocity");
  }

  // Ends the run of commands and waits until the controller got the zero
  // command.
  ::testing::AssertionResult stopCommanding() {
    const std::size_t after = rig_.motion().poll().size();
    rig_.stopCommanding(commands_);
    return drive_test::waitForMotion(
        rig_.motion(), "the zero command at the controller", [&](const std::vector<MotionLine>& lines) {
          for (std::size_t i = after; i < lines.size(); ++i) {
            if (lines[i].event == "set_veloc" && lines[i].command[0] == 0 && lines[i].command[1] == 0) {
              return true;
            }
          }
          return false;
        });
  }

  DriveRig rig_;
  Collector<WheelAngles> angles_{drive_test::decodeWheelAngles};
  std::unique_ptr<PortReader> reader_;
  std::unique_ptr<PortWriter> commands_;
  double started_s_ = 0.0;
};

TEST_F(DriveUnitEndToEnd, a_velocity_command_turns_the_wheels_at_the_commanded_rate_and_the_angles_follow_the_counts) {
  // 0.5 m/s on wheels of 0.1 m: 5 rad/s, within one ramp step of a
  // standstill, so the first cycle sends it in full.
  const int units = drive_test::servoUnits(0.5 / drive_test::kWheelRadius_m);
  ASSERT_EQ(units, 4215);
  // A stall of this thread longer than its commands queued ahead lets the
  // drive unit stop the base by itself (ten cycles without a command): the
  // test drives on until one unbroken run of the command has lasted 0.5 s,
  // and judges that run.
  ASSERT_TRUE(drive_test::commandUntil(
      *commands_, rig_.motion(), 0.5, 0.0,
      [&](const std::vector<MotionLine>& lines) {
        return secondsUnbroken(drive_test::cyclesOf(lines), units, units) >= 0.5;
      },
      10.0));
  ASSERT_TRUE(stopCommanding());

  const std::vector<MotionLine> lines = rig_.motion().poll();
  const std::vector<Cycle> cycles = drive_test::cyclesOf(lines);
  // The last run of the commanded speed, which the test's stop ended.
  std::size_t end = cycles.size();
  while (end > 0 && !commandIs(cycles[end - 1].command, units, units)) --end;
  ASSERT_GT(end, 0u) << "no cycle sent the command";
  std::size_t first = end - 1;
  while (first > 0 && commandIs(cycles[first - 1].command, units, units)) --first;
  ASSERT_LT(end, cycles.size());
  // The run is one block of the commanded speed that ends with the stop
  // command, both wheels turning at it as the controller applied it.
  ASSERT_GE(cycles[end].command->time_s - cycles[first].command->time_s, 0.5);
  EXPECT_TRUE(commandIs(cycles[end].command, 0, 0));
  for (std::size_t c = first; c < end; ++c) {
    ASSERT_EQ(cycles[c].command->veloc[0], units) << "cycle " << c;
    ASSERT_EQ(cycles[c].command->veloc[1], units) << "cycle " << c;
  }

  // The true travel between two reads of the run, over the controller's
  // own clock, is the commanded speed less what the truncation to whole
  // servo units loses (under one unit, 0.00012 m/s). The log's rounding
  // (a microsecond over half a second, a thousandth of a count) is about
  // 1e-6 m/s here.
  const MotionLine& a = *cycles[first + 1].read;
  const MotionLine& b = *cycles[end].read;
  for (int wheel = 0; wheel < 2; ++wheel) {
    const double speed_mps =
        (b.counts[wheel] - a.counts[wheel]) / (b.time_s - a.time_s) / kCountsPerRad * drive_test::kWheelRadius_m;
    EXPECT_NEAR(speed_mps, units * drive_test::kVelocityUnit_radps * drive_test::kWheelRadius_m, 5e-6)
        << "wheel " << wheel;
    EXPECT_LT(0.5 - speed_mps, drive_test::kVelocityUnit_radps * drive_test::kWheelRadius_m) << "wheel " << wheel;
    EXPECT_GE(0.5 - speed_mps, 0.0) << "wheel " << wheel;
  }

  // Every published pair of angles is one encoder read, in order, none
  // left out: the counts the controller reported over counts per radian,
  // stamped with the host's clock. The sample of the stop's cycle may
  // still be on its way to this process.
  std::vector<WheelAngles> samples;
  std::vector<std::size_t> pairs;
  std::string why;
  EXPECT_TRUE(test_support::eventually(
      "the sample of the stop's cycle",
      [&] {
        samples = angles_.records();
        pairs = pairWithReads(samples, cycles, &why);
        return pairs.empty() || pairs.back() >= end;
      },
      10.0));
  const double now_s = drive_test::hostNow();
  ASSERT_FALSE(pairs.empty()) << why;
  EXPECT_LE(pairs.front(), first) << "the samples span the whole run";
  EXPECT_GE(pairs.back(), end);
  EXPECT_GT(samples.front().t_s, started_s_);
  EXPECT_LT(samples.back().t_s, now_s);
  for (std::size_t k = 1; k < samples.size(); ++k) {
    ASSERT_GT(samples[k].t_s, samples[k - 1].t_s) << "stamps rise, sample " << k;
  }
}

TEST_F(DriveUnitEndToEnd, a_bumper_stop_stops_the_wheels_within_one_cycle_and_the_panel_go_releases_them) {
  Vemmet_var bumper = rig_.provider("BumpProv");
  Vemmet_var panel = rig_.provider("PexlorGUIProv");
  // 1 m/s: 10 rad/s per wheel, reached in the second cycle.
  const int full = drive_test::servoUnits(10.0);
  ASSERT_EQ(full, 8431);
  ASSERT_TRUE(drive_test::commandUntil(
      *commands_, rig_.motion(), 1.0, 0.0,
      [&](const std::vector<MotionLine>& lines) { return countCommands(lines, full, full) >= 100; }, 10.0));

  // The bumper's stop while commands keep coming: the cycle that runs when
  // the call returns, or the next one, sends zero; the next command taken
  // releases the base, back at full speed at once since the ramp starts
  // from the speed before the stop.
  const double before_s = drive_test::hostNow();
  bumper->Stop();
  const double returned_s = drive_test::hostNow();
  const std::size_t full_at_stop = countCommands(rig_.motion().poll(), full, full);
  ASSERT_TRUE(drive_test::commandUntil(
      *commands_, rig_.motion(), 1.0, 0.0,
      [&](const std::vector<MotionLine>& lines) { return countCommands(lines, full, full) >= full_at_stop + 100; },
      10.0));
  {
    const std::vector<MotionLine> lines = rig_.motion().poll();
    const std::vector<Cycle> cycles = drive_test::cyclesOf(lines);
    const std::vector<WheelAngles> samples = angles_.records();
    std::string why;
    const std::vector<std::size_t> pairs = pairWithReads(samples, cycles, &why);
    ASSERT_FALSE(pairs.empty()) << why;
    // A cycle stamped before the call began may still take the request if
    // it reached the go/stop flags after the stamp. The stop is the first
    // zero from that cycle on: a stall of this test before the call may
    // have let the drive unit stop the base by itself (ten cycles without
    // a command) earlier, which is not the bumper's.
    const std::size_t earliest = firstCycleAfter(samples, pairs, before_s);
    const std::size_t latest = firstCycleAfter(samples, pairs, returned_s);
    ASSERT_GT(earliest, 0u);
    std::size_t stop = earliest - 1;
    while (stop < cycles.size() && !commandIs(cycles[stop].command, 0, 0)) ++stop;
    ASSERT_LT(stop, cycles.size());
    EXPECT_TRUE(commandIs(cycles[stop - 1].command, full, full)) << "driving at full speed until the stop";
    EXPECT_EQ(cycles[stop].command->veloc[0], 0.0) << "the wheels stand";
    EXPECT_EQ(cycles[stop].command->veloc[1], 0.0);
    EXPECT_LE(stop, latest) << "stopped " << stop - latest << " cycles late";
    std::size_t released = stop;
    while (released < cycles.size() && commandIs(cycles[released].command, 0, 0)) ++released;
    ASSERT_LT(released, cycles.size());
    EXPECT_TRUE(commandIs(cycles[released].command, full, full))
        << "released at " << cycles[released].command->command[0] << ", not at full speed";
  }

  // No more commands: the tenth cycle without one stops the base, at once.
  std::size_t stream_end = 0;
  ASSERT_TRUE(drive_test::waitForMotion(rig_.motion(), "20 stopped cycles", [&](const std::vector<MotionLine>& lines) {
    const auto cycles = drive_test::cyclesOf(lines);
    std::size_t zeros = 0;
    while (zeros < cycles.size() && commandIs(cycles[cycles.size() - 1 - zeros].command, 0, 0)) ++zeros;
    stream_end = cycles.size() - zeros;
    return zeros >= 20;
  }));
  {
    const auto cycles = drive_test::cyclesOf(rig_.motion().lines());
    ASSERT_GT(stream_end, 0u);
    EXPECT_TRUE(commandIs(cycles[stream_end - 1].command, full, full)) << "no ramp down into the stop";
  }

  // The bumper's go does not release the base.
  bumper->Go();
  const std::size_t at_bumper_go = drive_test::cyclesOf(rig_.motion().poll()).size();
  ASSERT_TRUE(drive_test::waitForMotion(
      rig_.motion(), "50 cycles after the bumper's go",
      [&](const std::vector<MotionLine>& lines) { return drive_test::cyclesOf(lines).size() >= at_bumper_go + 50; }));
  {
    const auto cycles = drive_test::cyclesOf(rig_.motion().lines());
    for (std::size_t c = stream_end; c < cycles.size(); ++c) {
      ASSERT_TRUE(commandIs(cycles[c].command, 0, 0)) << "cycle " << c << " after the bumper's go";
    }
  }

  // The panel's go releases it within one cycle: the target is zero since
  // the stop, so the wheels ramp down from the 10 rad/s kept in the ramp
  // memory by one step, and the next cycle without a command stops them
  // again.
  const int ramped = drive_test::servoUnits(10.0 - drive_test::kRampStep_radps);
  ASSERT_EQ(ramped, 3541);
  const double go_before_s = drive_test::hostNow();
  panel->Go();
  const double go_returned_s = drive_test::hostNow();
  std::size_t go_cycle = 0;
  ASSERT_TRUE(drive_test::waitForMotion(rig_.motion(), "the panel's go and 20 cycles after it",
                                        [&](const std::vector<MotionLine>& lines) {
                                          const auto cycles = drive_test::cyclesOf(lines);
                                          for (go_cycle = stream_end; go_cycle < cycles.size(); ++go_cycle) {
                                            if (!commandIs(cycles[go_cycle].command, 0, 0))
                                              return cycles.size() >= go_cycle + 20;
                                          }
                                          return false;
                                        }));
  const std::vector<MotionLine> lines = rig_.motion().poll();
  const std::vector<Cycle> cycles = drive_test::cyclesOf(lines);
  EXPECT_TRUE(commandIs(cycles[go_cycle].command, ramped, ramped))
      << cycles[go_cycle].command->command[0] << ", " << cycles[go_cycle].command->command[1];
  EXPECT_EQ(cycles[go_cycle].command->veloc[0], ramped) << "the wheels turn";
  for (std::size_t c = go_cycle + 1; c < cycles.size(); ++c) {
    ASSERT_TRUE(commandIs(cycles[c].command, 0, 0)) << "cycle " << c;
  }
  const std::vector<WheelAngles> samples = angles_.records();
  std::string why;
  const std::vector<std::size_t> pairs = pairWithReads(samples, cycles, &why);
  ASSERT_FALSE(pairs.empty()) << why;
  EXPECT_GE(go_cycle + 1, firstCycleAfter(samples, pairs, go_before_s)) << "released before the call";
  EXPECT_LE(go_cycle, firstCycleAfter(samples, pairs, go_returned_s)) << "released late";
}

TEST_F(DriveUnitEndToEnd, a_killed_controller_is_reported_and_the_drive_unit_lives_on) {
  const int units = drive_test::servoUnits(0.5 / drive_test::kWheelRadius_m);
  ASSERT_TRUE(drive_test::commandUntil(
      *commands_, rig_.motion(), 0.5, 0.0,
      [&](const std::vector<MotionLine>& lines) { return countCommands(lines, units, units) >= 50; }, 10.0));
  rig_.sim().kill();

  // The next servo call fails: the cycle reports it once, then the lost
  // device in every cycle (rate-limited in the log).
  ASSERT_TRUE(test_support::eventually(
      "the drive unit's report of the lost controller",
      [&] {
        const std::string log = rig_.log("drive");
        return (log.find(" not get Wheel Angle data") != std::string::npos ||
                log.find(" Velocity set error") != std::string::npos) &&
               log.find(" Device error") != std::string::npos;
      },
      10.0))
      << rig_.log("drive");
  // Samples read before the loss may still be on their way to this
  // process; none may be read after it.
  const double lost_s = drive_test::hostNow();

  // The process lives, active, and answers the control tool.
  EXPECT_TRUE(rig_.manager("drive").running());
  const auto state = test_support::runProgram(
      {std::string(TEST_BIN_DIR) + "/morletctl", "-n", rig_.naming(), "state", "VemmetVt20"}, 30.0, true);
  EXPECT_EQ(state.exit_code, 0) << state.out;
  EXPECT_EQ(state.out, "VemmetVt20 ACTIVE\n");
  // Without its device it publishes no wheel angles: the control tool's
  // round trip spans many cycles, and every sample that came was read
  // before the loss was reported.
  const std::vector<WheelAngles> samples = angles_.records();
  ASSERT_FALSE(samples.empty());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_LT(samples[i].t_s, lost_s) << "wheel angles read after the loss of the device";
    if (i > 0) {
      EXPECT_GT(samples[i].t_s, samples[i - 1].t_s) << "a sample published twice";
    }
  }

  const auto deactivate = test_support::runProgram(
      {std::string(TEST_BIN_DIR) + "/morletctl", "-n", rig_.naming(), "deactivate", "VemmetVt20"}, 30.0, true);
  EXPECT_EQ(deactivate.exit_code, 0) << deactivate.out;
  EXPECT_EQ(rig_.control().state("VemmetVt20"), "INACTIVE");
  EXPECT_TRUE(rig_.manager("drive").running());
  // The rig shuts the manager down and requires a clean exit.
}

// A controller that answers every call in 10 ms, well within the servo
// library's time-out (the rig's 500 ms: a loaded machine adds to the
// delay, and one reply later than the time-out loses the link): each cycle takes two
// calls, so the 1000 Hz cycle runs at 50 Hz at most and of the commands at
// 100 a second each cycle takes the newest and drops the rest as stale. The
// drive unit says so in its log, the control tool's show tells the slow
// cycles, and no commands queue in the in-port.
TEST(DriveUnitSlowController, late_cycles_and_dropped_commands_are_logged_and_shown) {
  DriveRig rig({"--delay-ms", "10"});
  rig.startDriveUnit();
  ASSERT_EQ(rig.control().activate("VemmetVt20"), "ACTIVE");

  std::atomic<bool> writing{true};
  std::thread writer([&] {
    PortWriter commands(rig.control(), "VemmetVt20.InTargetVelocity");
    while (writing) {
      commands.write(drive_test::velocityRecord(0.1, 0.0), omni::myByteOrder != 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Two warnings of each kind: two seconds of slow cycles have passed, so
  // the last full second that the control tool reports is all slow.
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const bool warned = test_support::eventually(
      "two warnings each of overrun cycles and dropped commands",
      [&] {
        const std::string log = rig.log("drive");
        return count(log, "WARN VemmetVt20:  cycles overran their period: ") >= 2 &&
               count(log, " stale commands dropped; the newest was taken") >= 2;
      },
      30.0);
  const auto show = test_support::runProgram(
      {std::string(TEST_BIN_DIR) + "/morletctl", "-n", rig.naming(), "show", "VemmetVt20"}, 30.0, true);
  writing = false;
  writer.join();
  EXPECT_TRUE(warned) << "waited 30 s for two warnings of each kind in the drive unit's log:\n" << rig.log("drive");

  ASSERT_EQ(show.exit_code, 0) << show.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(show.out, m,
                                std::regex(R"(  cycles: 1000 Hz set, ([0-9.]+) Hz over the last second; ([0-9]+) of )"
                                           R"(([0-9]+) overran the 1 ms period \(longest ([0-9.]+) ms\))")))
      << show.out;
  EXPECT_LE(std::stod(m[1]), 50.0) << "two 10 ms calls a cycle: 50 cycles a second at most";
  EXPECT_GE(std::stoull(m[2]), 40u) << "a second of overrunning cycles";
  EXPECT_GE(std::stod(m[4]), 20.0);
  // The in-port's connection from the writer: read to the newest in every
  // cycle, its buffer never fills, so it never pushed a command out.
  ASSERT_TRUE(std::regex_search(show.out, m, std::regex(R"(<- tool\S* +\[[^\]]*\] unread [0-9]+([^\n]*))")))
      << show.out;
  EXPECT_EQ(m[1].str().find("dropped"), std::string::npos) << show.out;
}

}  // namespace
