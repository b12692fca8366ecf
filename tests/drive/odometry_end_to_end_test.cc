// The odometry end to end behind the drive unit: VemmetVt2 and Odometry in
// manager processes of their own, the wheel angles flowing from one to the
// other, the simulated servo controller turning the wheels. The test seeds
// the odometry with a localised pose, drives the base and compares the
// integrated pose with the true motion from the controller's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "drive_rig.h"
#include "system_fixture.h"

namespace {

using drive_test::Collector;
using drive_test::DriveRig;
using drive_test::MotionLine;
using drive_test::Pose;
using morlet::control::PortReader;
using morlet::control::PortWriter;

constexpr double kR = drive_test::kWheelRadius_m;

// A run at one velocity command as the controller's log shows it.
struct DriveRun {
  double start_s = 0.0;                  // controller time of the first command of the run
  double end_s = 0.0;                    // of the command that stopped the wheels
  double counts_before[2] = {0.0, 0.0};  // true travel of each wheel before the run
  double counts_after[2] = {0.0, 0.0};   // and after it, once they stood again
};

// The run of the command (left, right) that ended with a zero command,
// once the controller has read the encoders after it.
bool findRun(const std::vector<MotionLine>& lines, int left, int right, DriveRun* run) {
  std::size_t i = 0;
  const MotionLine* before = nullptr;
  for (; i < lines.size(); ++i) {
    if (lines[i].event == "get_posit") before = &lines[i];
    if (lines[i].event == "set_veloc" && lines[i].command[0] == left && lines[i].command[1] == right) break;
  }
  if (i == lines.size() || before == nullptr) return false;
  run->start_s = lines[i].time_s;
  run->counts_before[0] = before->counts[0];
  run->counts_before[1] = before->counts[1];
  for (; i < lines.size(); ++i) {
    if (lines[i].event == "set_veloc" && lines[i].command[0] == 0 && lines[i].command[1] == 0) break;
  }
  if (i == lines.size()) return false;
  run->end_s = lines[i].time_s;
  for (; i < lines.size(); ++i) {
    if (lines[i].event == "get_posit") {
      run->counts_after[0] = lines[i].counts[0];
      run->counts_after[1] = lines[i].counts[1];
      return true;
    }
  }
  return false;
}

double secondsSince(const std::vector<MotionLine>& lines, int left, int right) {
  for (const auto& l : lines) {
    if (l.event == "set_veloc" && l.command[0] == left && l.command[1] == right) return lines.back().time_s - l.time_s;
  }
  return -1.0;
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
    seeder_ = std::make_unique<PortWriter>(control, "Odometry0.LocalizedPosition");
    commands_ = std::make_unique<PortWriter>(control, "VemmetVt20.InTargetVelocity");
  }

  // Seeds the odometry with a localised pose; the first wheel sample it
  // then takes moves nothing, so its first pose is the seed itself.
  void seed(double x, double y, double heading) {
    seeder_->write(drive_test::poseRecord(x, y, heading), omni::myByteOrder != 0);
    ASSERT_TRUE(test_system::eventually([&] { return poses_.size() > 0; }, 10.0)) << rig_.log("odometry");
    const Pose first = poses_.records().front();
    EXPECT_DOUBLE_EQ(first.x_m, x);
    EXPECT_DOUBLE_EQ(first.y_m, y);
    EXPECT_DOUBLE_EQ(first.heading_rad, heading);
  }

  // Commands (vx, w) for `seconds` of the controller's time at the servo
  // commands (left, right), then a stop, and waits until the odometry has
  // integrated samples read after the wheels stood. Returns the run.
  DriveRun drive(double vx, double w, int left, int right, double seconds) {
    DriveRun run;
    run_begin_s_ = drive_test::hostNow();
    EXPECT_TRUE(drive_test::commandUntil(
        *commands_, rig_.motion(), vx, w,
        [&](const std::vector<MotionLine>& lines) { return secondsSince(lines, left, right) >= seconds; },
        seconds + 10.0));
    rig_.stopCommanding(commands_);
    EXPECT_TRUE(drive_test::waitForMotion(
        rig_.motion(), [&](const std::vector<MotionLine>& lines) { return findRun(lines, left, right, &run); }));
    // The drive unit stamps each sample right after its encoder read, and
    // the odometry takes its samples in order, about 64 behind the newest
    // (its in-port buffer stays full: it takes one per 10 ms, 100 times
    // fewer than come). A sample stamped 50 ms after the stop was seen in
    // the log was read after it, with room for a preempted cycle.
    const double stood_s = drive_test::hostNow() + 0.05;
    EXPECT_TRUE(test_system::eventually([&] { return poses_.records().back().t_s > stood_s; }, 10.0));
    run_end_s_ = stood_s;
    return run;
  }

  // The longest step the odometry took while the base moved.
  double longestStep_s() const {
    const std::vector<Pose> poses = poses_.records();
    double longest = 0.0;
    for (std::size_t k = 1; k < poses.size(); ++k) {
      if (poses[k].t_s < run_begin_s_ || poses[k - 1].t_s > run_end_s_) continue;
      longest = std::max(longest, poses[k].t_s - poses[k - 1].t_s);
    }
    return longest;
  }

  DriveRig rig_;
  Collector<Pose> poses_{drive_test::decodePose};
  std::unique_ptr<PortReader> reader_;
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
  // 0.49992 m/s, for the run's length. The run ends when the test has seen
  // 2 s of it in the log (a poll round, 1 ms) and has dropped the queued
  // commands and written a zero (a few calls, some milliseconds with
  // sanitizers); without the zero the drive unit would stop by itself ten
  // cycles later. So it lasts from 2 s to 2.03 s.
  const double speed_mps = units * drive_test::kVelocityUnit_radps * kR;
  const double duration_s = run.end_s - run.start_s;
  EXPECT_GE(duration_s, 2.0);
  EXPECT_LE(duration_s, 2.03);
  for (int wheel = 0; wheel < 2; ++wheel) {
    EXPECT_NEAR(travel_m(run, wheel), speed_mps * duration_s, 1e-5) << "wheel " << wheel;
  }
  const double true_m = (travel_m(run, 0) + travel_m(run, 1)) / 2.0;

  // Equal counts on both wheels: no turn, the heading stays and the base
  // moves along it. A count of difference would turn it by 3e-6 rad.
  EXPECT_NEAR(angleBetween(end.heading_rad, heading0), 0.0, 1e-5);
  const double ahead_m = (end.x_m - x0) * std::cos(heading0) + (end.y_m - y0) * std::sin(heading0);
  const double aside_m = -(end.x_m - x0) * std::sin(heading0) + (end.y_m - y0) * std::cos(heading0);
  EXPECT_NEAR(aside_m, 0.0, 1e-5);

  // A straight step moves by the mean of its speed and the previous
  // step's. From rest to rest that loses up to half a step where the speed
  // rises and gains up to half a step where it falls: at most v times the
  // longest step. The stamps, taken right after each read, add a jitter
  // well under a millisecond (under 0.5 mm). A step over ten times the one
  // before it would not be averaged at all.
  const double step_s = longestStep_s();
  ASSERT_GT(step_s, 0.0);
  ASSERT_LT(step_s, 0.1);
  const double integration_m = speed_mps * step_s + 0.0005;
  EXPECT_NEAR(ahead_m, true_m, integration_m) << "longest step " << step_s << " s";

  // So it lands a metre ahead, give or take the run's end (up to 30 ms
  // late, 15 mm), the truncated command (0.2 mm short) and the
  // integration.
  EXPECT_NEAR(ahead_m, 1.0, 0.015 + 0.0002 + integration_m);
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
  EXPECT_GE(run.end_s - run.start_s, 1.5);
  EXPECT_NEAR(true_rad, rate_radps * (run.end_s - run.start_s), 1e-5);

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
