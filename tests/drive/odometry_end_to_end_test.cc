// The odometry end to end behind the drive unit: VemmetVt2 and Odometry in
// manager processes of their own, the wheel angles flowing from one to the
// other, the simulated servo controller turning the wheels. The test seeds
// the odometry with a localised pose, drives the base and compares the
// integrated pose with the true motion from the controller's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "drive_rig.h"
#include "system_fixture.h"

namespace {

using drive_test::Collector;
using drive_test::DriveRig;
using drive_test::MotionLine;
using drive_test::Pose;
using drive_test::WheelAngles;
using morlet::control::PortReader;
using morlet::control::PortWriter;

constexpr double kR = drive_test::kWheelRadius_m;

// A run at one velocity command as the controller's log shows it. A stall
// of the test longer than its commands queued ahead lets the drive unit
// stop the base by itself (ten cycles without a command) in the middle of
// the run, and the controller's watchdog may do the same when the drive
// unit stalls: the run then holds such stops, and its time at speed counts
// only the time its command was in force.
struct DriveRun {
  double start_s = 0.0;                  // controller time of the first command of the run
  double end_s = 0.0;                    // of the stop that the test's stop command kept standing
  double at_speed_s = 0.0;               // time the run's command was in force, start to end
  int speed_changes = 0;                 // changes of the command in force, start to end (2 without a stall)
  double seen_s = 0.0;                   // controller time of the last line when the test saw enough
  double seen_at_speed_s = 0.0;          // and the time at speed it saw then
  double counts_before[2] = {0.0, 0.0};  // true travel of each wheel before the run
  double counts_after[2] = {0.0, 0.0};   // and after it, once they stood again
};

bool commandIs(const MotionLine& line, int left, int right) {
  return line.command[0] == left && line.command[1] == right;
}

// Seconds of the log so far in which (left, right) was the command in force.
double secondsAt(const std::vector<MotionLine>& lines, int left, int right) {
  double seconds = 0.0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (commandIs(lines[i], left, right)) seconds += lines[i + 1].time_s - lines[i].time_s;
  }
  return seconds;
}

// The run of the command (left, right) that the test ended by its stop,
// which it sent when the log held `stop_line` lines. The run starts at the
// first (left, right) command. It ends where the wheels stopped for good:
// at the first line of the stretch of zero commands that closes the log,
// once that stretch has gone on for 20 encoder reads since the test's stop
// (so no command read before the stop can follow it) and the controller
// has read the encoders after it.
bool findRun(const std::vector<MotionLine>& lines, int left, int right, std::size_t stop_line, DriveRun* run) {
  std::size_t start = 0;
  const MotionLine* before = nullptr;
  for (; start < lines.size(); ++start) {
    if (lines[start].event == "get_posit") before = &lines[start];
    if (lines[start].event == "set_veloc" && commandIs(lines[start], left, right)) break;
  }
  if (start == lines.size() || before == nullptr) return false;
  std::size_t end = lines.size();
  while (end > start && commandIs(lines[end - 1], 0, 0)) --end;
  int reads_since_stop = 0;
  const MotionLine* after = nullptr;
  for (std::size_t i = end; i < lines.size(); ++i) {
    if (lines[i].event != "get_posit") continue;
    if (after == nullptr) after = &lines[i];
    if (i >= stop_line) ++reads_since_stop;
  }
  if (end == lines.size() || after == nullptr || reads_since_stop < 20) return false;

  run->start_s = lines[start].time_s;
  run->end_s = lines[end].time_s;
  run->at_speed_s = 0.0;
  run->speed_changes = 0;
  for (std::size_t i = start; i < end; ++i) {
    if (commandIs(lines[i], left, right)) run->at_speed_s += lines[i + 1].time_s - lines[i].time_s;
    if (!commandIs(lines[i + 1], lines[i].command[0], lines[i].command[1])) ++run->speed_changes;
  }
  ++run->speed_changes;  // the start
  for (int wheel = 0; wheel < 2; ++wheel) {
    run->counts_before[wheel] = before->counts[wheel];
    run->counts_after[wheel] = after->counts[wheel];
  }
  return true;
}

double travel_m(const DriveRun& run, int wheel) {
  return (run.counts_after[wheel] - run.counts_before[wheel]) / drive_test::kCountsPerRad * kR;
}

// The heading difference a - b within (-pi, pi].
double angleBetween(double a, double b) { return std::remainder(a - b, drive_test::kTwoPi); }

class OdometryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.startDriveUnit();
    rig_.startOdometry();
    auto& control = rig_.control();
    control.connect("VemmetVt20.OutWheelAngle", "Odometry0.CurrentWheelAngle", "", nullptr);
    ASSERT_EQ(control.activate("VemmetVt20"), "ACTIVE");
    ASSERT_EQ(control.activate("Odometry0"), "ACTIVE");
    reader_ = std::make_unique<PortReader>(control, "Odometry0.OdometryPosition", poses_.handler());
    angle_reader_ = std::make_unique<PortReader>(control, "VemmetVt20.OutWheelAngle", angles_.handler());
    seeder_ = std::make_unique<PortWriter>(control, "Odometry0.LocalizedPosition");
    commands_ = std::make_unique<PortWriter>(control, "VemmetVt20.InTargetVelocity");
  }

  // Seeds the odometry with a localised pose; the first wheel sample it
  // then takes moves nothing, so its first pose is the seed itself.
  void seed(double x, double y, double heading) {
    seeder_->write(drive_test::poseRecord(x, y, heading), omni::myByteOrder != 0);
    ASSERT_TRUE(test_support::eventually("the seeded pose", [&] { return poses_.size() > 0; })) << rig_.log("odometry");
    const Pose first = poses_.records().front();
    EXPECT_DOUBLE_EQ(first.x_m, x);
    EXPECT_DOUBLE_EQ(first.y_m, y);
    EXPECT_DOUBLE_EQ(first.heading_rad, heading);
  }

  // Commands (vx, w) until the controller's log shows `seconds` at the
  // servo commands (left, right), then a stop, and waits until the odometry
  // has integrated samples read after the wheels stood. Returns the run.
  DriveRun drive(double vx, double w, int left, int right, double seconds) {
    DriveRun run;
    double seen_s = 0.0;
    double seen_at_speed_s = 0.0;
    run_begin_s_ = drive_test::hostNow();
    EXPECT_TRUE(drive_test::commandUntil(
        *commands_, rig_.motion(), vx, w,
        [&](const std::vector<MotionLine>& lines) {
          seen_at_speed_s = secondsAt(lines, left, right);
          seen_s = lines.empty() ? 0.0 : lines.back().time_s;
          return seen_at_speed_s >= seconds;
        },
        seconds + 10.0));
    const std::size_t stop_line = rig_.motion().lines().size();
    rig_.stopCommanding(commands_);
    EXPECT_TRUE(drive_test::waitForMotion(
        rig_.motion(), "the run's end in the controller's log",
        [&](const std::vector<MotionLine>& lines) { return findRun(lines, left, right, stop_line, &run); }));
    run.seen_s = seen_s;
    run.seen_at_speed_s = seen_at_speed_s;
    // The drive unit stamps each sample right after its encoder read, and
    // the odometry takes its samples in order, about 64 behind the newest
    // (its in-port buffer stays full: it takes one per 10 ms, 100 times
    // fewer than come). A sample stamped 50 ms after the stop was seen in
    // the log was read after it, with room for a preempted cycle.
    const double stood_s = drive_test::hostNow() + 0.05;
    EXPECT_TRUE(test_support::eventually("a pose from a wheel sample read after the wheels stood", [&] {
      return poses_.records().back().t_s > stood_s;
    })) << rig_.log("odometry");
    run_end_s_ = stood_s;
    return run;
  }

  // How far a straight run's integration may stray from the wheels' true
  // travel. The odometry moves by (v + v') / 2 * dt in a step of dt whose
  // wheel samples give the speed v, with v' the previous step's speed, or 0
  // after a step longer than 0.1 s (a pause of the samples). Over steps from
  // rest to rest the speeds times their steps add up to the true travel, so
  // the integration strays from it by the sum of (v' - v) / 2 * dt: at most
  // the sum of |v' - v| / 2 * dt. The speeds come from the wheel samples the
  // odometry took, found by their stamps among those the drive unit wrote;
  // stamps taken late on a loaded machine show there as changes of speed.
  double integrationBound_m() const {
    std::map<double, WheelAngles> by_stamp;
    for (const WheelAngles& a : angles_.records()) by_stamp[a.t_s] = a;
    const std::vector<Pose> poses = poses_.records();
    double bound_m = 0.0;
    double previous_mps = 0.0;
    double previous_dt_s = 0.0;
    for (std::size_t k = 1; k < poses.size(); ++k) {
      const auto from = by_stamp.find(poses[k - 1].t_s);
      const auto to = by_stamp.find(poses[k].t_s);
      if (from == by_stamp.end() || to == by_stamp.end()) {
        // Samples written before this test's reader was connected: the
        // base stood then.
        EXPECT_LT(poses[k].t_s, run_begin_s_) << "a wheel sample of the run that the drive unit did not write";
        continue;
      }
      const double dt_s = poses[k].t_s - poses[k - 1].t_s;
      const double turned_rad =
          ((to->second.left_rad - from->second.left_rad) + (to->second.right_rad - from->second.right_rad)) / 2.0;
      const double speed_mps = turned_rad * kR / dt_s;
      // A step over ten times the one before it starts the integration
      // afresh: it is not averaged with the speed before.
      const double averaged_mps = previous_dt_s > 0.0 && dt_s > 10.0 * previous_dt_s ? 0.0 : previous_mps;
      bound_m += std::fabs(averaged_mps - speed_mps) / 2.0 * dt_s;
      previous_mps = speed_mps;
      previous_dt_s = dt_s;
    }
    return bound_m;
  }

  DriveRig rig_;
  Collector<Pose> poses_{drive_test::decodePose};
  Collector<WheelAngles> angles_{drive_test::decodeWheelAngles};
  std::unique_ptr<PortReader> reader_;
  std::unique_ptr<PortReader> angle_reader_;
  std::unique_ptr<PortWriter> seeder_;
  std::unique_ptr<PortWriter> commands_;
  double run_begin_s_ = 0.0;
  double run_end_s_ = 0.0;
};

TEST_F(OdometryEndToEnd, a_straight_run_at_half_a_metre_a_second_for_two_seconds_lands_a_metre_ahead) {
  const double x0 = 1.5, y0 = -0.5, heading0 = 0.6;
  ASSERT_NO_FATAL_FAILURE(seed(x0, y0, heading0));
  const int units = drive_test::servoUnits(0.5 / kR);  // the same on both wheels
  const DriveRun run = drive(0.5, 0.0, units, units, 2.0);
  const Pose end = poses_.records().back();

  // The controller's truth: both wheels ran at the truncated command,
  // 0.49992 m/s, whenever it was in force. The test stops once it has seen
  // 2 s of that in the log; what ran on after that poll, until the wheels
  // stood, is at most the controller time from that poll to the run's end.
  const double speed_mps = units * drive_test::kVelocityUnit_radps * kR;
  const double ran_on_s = std::max(0.0, run.end_s - run.seen_s);
  EXPECT_GE(run.at_speed_s, 2.0);
  EXPECT_LE(run.at_speed_s, run.seen_at_speed_s + ran_on_s);
  for (int wheel = 0; wheel < 2; ++wheel) {
    EXPECT_NEAR(travel_m(run, wheel), speed_mps * run.at_speed_s, 1e-5) << "wheel " << wheel;
  }
  const double true_m = (travel_m(run, 0) + travel_m(run, 1)) / 2.0;

  // Equal counts on both wheels: no turn, the heading stays and the base
  // moves along it. A count of difference would turn it by 3e-6 rad.
  EXPECT_NEAR(angleBetween(end.heading_rad, heading0), 0.0, 1e-5);
  const double ahead_m = (end.x_m - x0) * std::cos(heading0) + (end.y_m - y0) * std::sin(heading0);
  const double aside_m = -(end.x_m - x0) * std::sin(heading0) + (end.y_m - y0) * std::cos(heading0);
  EXPECT_NEAR(aside_m, 0.0, 1e-5);

  // The integration strays from the true travel by no more than its
  // averaging of the speeds allows, and a tenth of a millimetre for the
  // rounding of the log and the angles.
  const double integration_m = integrationBound_m() + 0.0001;
  EXPECT_NEAR(ahead_m, true_m, integration_m) << run.speed_changes << " changes of the commanded speed";

  // So it lands a metre ahead, give or take what ran on after the test saw
  // its 2 s, the truncated command (0.2 mm short) and the integration.
  EXPECT_NEAR(ahead_m, 1.0, speed_mps * (run.at_speed_s - 2.0) + 0.0002 + integration_m);
}

TEST_F(OdometryEndToEnd, a_spin_in_place_turns_by_the_turn_factor_times_the_true_rotation) {
  // Heading 2.5 rad: a turn of 1.5 rad to the left takes it across pi.
  const double x0 = 0.3, y0 = -0.2, heading0 = 2.5;
  ASSERT_NO_FATAL_FAILURE(seed(x0, y0, heading0));
  // 1 rad/s in place: the wheels at -/+ half the tread times w over the radius.
  const double wheel_radps = drive_test::kTread_m / 2.0 * 1.0 / kR;
  const int left = drive_test::servoUnits(-wheel_radps), right = drive_test::servoUnits(wheel_radps);
  ASSERT_EQ(right, 1859);
  ASSERT_EQ(left, -right);
  const DriveRun run = drive(0.0, 1.0, left, right, 1.5);
  const Pose end = poses_.records().back();

  // The true rotation, from the wheels' true travel and the tread: the
  // truncated commands' rate, 0.99995 rad/s, over the run, give or take the
  // log's rounding (a microsecond, a thousandth of a count).
  const double true_rad = (travel_m(run, 1) - travel_m(run, 0)) / drive_test::kTread_m;
  const double rate_radps = 2.0 * right * drive_test::kVelocityUnit_radps * kR / drive_test::kTread_m;
  EXPECT_GE(run.at_speed_s, 1.5);
  EXPECT_LE(run.at_speed_s, run.seen_at_speed_s + std::max(0.0, run.end_s - run.seen_s));
  EXPECT_NEAR(true_rad, rate_radps * run.at_speed_s, 1e-5);

  // The heading sums every step's change, so the wheels' reads between
  // two standstills fix it exactly, scaled by the turn factor; what is
  // left is each read's rounding to a whole count (half a count per
  // wheel: 3e-6 rad of turn).
  const double expected = std::remainder(heading0 + drive_test::kTurnFactor * true_rad, drive_test::kTwoPi);
  ASSERT_LT(expected, 0.0) << "the turn crosses pi";
  EXPECT_NEAR(angleBetween(end.heading_rad, expected), 0.0, 1e-5)
      << "odometry " << end.heading_rad << ", true turn " << true_rad;
  EXPECT_GT(std::fabs(angleBetween(end.heading_rad, heading0 + true_rad)), 0.04) << "the turn factor is applied";

  // Equal and opposite counts make a turn radius of 0: the base stays
  // where it was. A count of rounding between the wheels in a step of
  // about 3700 counts of difference would make a radius of 0.06 mm.
  EXPECT_NEAR(end.x_m, x0, 2e-4);
  EXPECT_NEAR(end.y_m, y0, 2e-4);
}

}  // namespace
