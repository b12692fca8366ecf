// The Odometry component, stepped by hand: which samples each cycle takes,
// what it writes and prints, and how activation starts it over.
#include "Odometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

namespace {

using Harness = morlet::testing::ComponentHarness<Odometry>;
constexpr double kPi = 3.141592653589793;

// Builds a wheel sample of any length, so that tests can also send ones that are too short or too
// long. A braced list as third argument, as in wheels(100, 0, {0.0, 0.0, 0.0}), selects this
// overload.
RTC::TimedDoubleSeq wheels(unsigned sec, unsigned nsec, std::vector<double> angles) {
  RTC::TimedDoubleSeq s;
  s.tm.sec = sec;
  s.tm.nsec = nsec;
  s.data.length(static_cast<CORBA::ULong>(angles.size()));
  for (std::size_t i = 0; i < angles.size(); ++i) s.data[static_cast<CORBA::ULong>(i)] = angles[i];
  return s;
}

RTC::TimedDoubleSeq wheels(unsigned sec, unsigned nsec, double left, double right) {
  return wheels(sec, nsec, std::vector<double>{left, right});
}

// The stamp is fixed at 1 s while the wheel samples are stamped from 99 s up. An output stamped
// 100 s therefore has its time from the wheel sample, not from the pose.
Ulx::TimedPose2D pose(double x, double y, double heading) {
  Ulx::TimedPose2D p;
  p.tm.sec = 1;
  p.tm.nsec = 0;
  p.data.position.x = x;
  p.data.position.y = y;
  p.data.heading = heading;
  return p;
}

// Standard output and the component log, captured for as long as it lives.
struct OutputCapture {
  // Swapping the buffer returns the previous one, which old_cout keeps for the destructor. Members
  // are built in declaration order, so out must stay declared above old_cout: its buffer is
  // already in use here.
  OutputCapture() : old_cout(std::cout.rdbuf(out.rdbuf())) {
    morlet::LogSettings::setSink(&log);
    morlet::LogSettings::setRepeatWindow(0.0);
  }
  // The body runs before the members are destroyed, so std::cout gets its own buffer back while
  // out still exists. Otherwise later prints would go through a dangling pointer.
  ~OutputCapture() {
    std::cout.rdbuf(old_cout);
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setRepeatWindow(1.0);
  }
  std::ostringstream out;
  std::ostringstream log;
  std::streambuf* old_cout;
};

// The component with its ports wired to the test, no pause before output,
// and what it prints and logs captured.
class OdometryComponent : public ::testing::Test {
 protected:
  // The initialisation output is read into init_printed_ straight away, which also empties the
  // capture, so tests do not find that line among their own.
  void SetUp() override {
    ASSERT_TRUE(h.initialize());
    init_printed_ = printed();
    h.component().setPauseBeforeOutput(std::chrono::microseconds(0));
    // The ports exist once the component is initialised.
    wheel_in_ = &h.feed<RTC::TimedDoubleSeq>("CurrentWheelAngle");
    pose_in_ = &h.feed<Ulx::TimedPose2D>("LocalizedPosition");
    pose_out_ = &h.tap<Ulx::TimedPose2D>("OdometryPosition");
  }

  // What was printed since the last call.
  std::string printed() {
    std::string s = capture_.out.str();
    capture_.out.str("");
    return s;
  }
  // Like printed(), reading empties the capture: a second call sees just what was logged after the
  // first.
  std::string logged() {
    std::string s = capture_.log.str();
    capture_.log.str("");
    return s;
  }

  // Activates; checks and drops the activation line.
  void activate() {
    // Drops whatever was printed earlier, so that the comparison below sees the activation line
    // alone.
    printed();
    h.activate();
    EXPECT_EQ(printed(), "on Activated\n");
  }

  // The default tolerance leaves room for rounding in the step time: near 100 s neighbouring
  // doubles lie about 1.4e-14 s apart, so 100.01 - 100.0 is not exactly 0.01. Distances here are
  // of the order of 0.01 m, far above 1e-9.
  void expectPose(const Ulx::TimedPose2D& p, double x, double y, double heading, double tolerance = 1e-9) {
    EXPECT_NEAR(p.data.position.x, x, tolerance);
    EXPECT_NEAR(p.data.position.y, y, tolerance);
    EXPECT_NEAR(p.data.heading, heading, tolerance);
  }

  OutputCapture capture_;  // outlives the component, which prints as it stops
  Harness h{Odometry::profile()};
  std::string init_printed_;
  morlet::testing::Feeder<RTC::TimedDoubleSeq>* wheel_in_ = nullptr;
  morlet::testing::Feeder<Ulx::TimedPose2D>* pose_in_ = nullptr;
  morlet::testing::Tap<Ulx::TimedPose2D>* pose_out_ = nullptr;
};

// Pins the names, data types and defaults that the component shows from outside. The keys are
// compared as an ordered list, so binding the parameters in another order fails the test too.
TEST_F(OdometryComponent, initialises_ports_and_parameters_from_the_profile) {
  EXPECT_EQ(init_printed_, "OnInitialize()\n");
  Odometry& c = h.component();
  ASSERT_NE(c.findInPort("CurrentWheelAngle"), nullptr);
  ASSERT_NE(c.findInPort("LocalizedPosition"), nullptr);
  ASSERT_NE(c.findOutPort("OdometryPosition"), nullptr);
  EXPECT_EQ(c.findInPort("CurrentWheelAngle")->dataType().name, "TimedDoubleSeq");
  EXPECT_EQ(c.findInPort("LocalizedPosition")->dataType().repository_id, "IDL:Ulx/TimedPose2D:1.0");
  EXPECT_EQ(c.findOutPort("OdometryPosition")->dataType().repository_id, "IDL:Ulx/TimedPose2D:1.0");
  EXPECT_EQ(c.config().boundKeys(),
            (std::vector<std::string>{"leftWheelID", "rightWheelID", "radiusOfLeftWheel", "radiusOfRightWheel",
                                      "lengthOfAxle", "radiusOfBodyArea"}));
  EXPECT_EQ(c.config().value("lengthOfAxle"), "0.441");
  EXPECT_EQ(c.config().value("radiusOfBodyArea"), "0.45");
}

TEST(OdometryProfile, carries_every_parameter_default_after_the_profile_array_entries_in_binding_order) {
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"leftWheelID", "0"},          {"rightWheelID", "1"},     {"radiusOfLeftWheel", "0.1"},
      {"radiusOfRightWheel", "0.1"}, {"lengthOfAxle", "0.441"}, {"radiusOfBodyArea", "0.45"},
  };
  // The profile array's own entries first, as they stand; then one default
  // per parameter, in binding order, and nothing else.
  const morlet::testing::ProfileEntries expected = morlet::testing::profileWithDefaults(odometry_spec, defaults);
  EXPECT_TRUE(morlet::testing::holdsProfile(Odometry::profile(), expected));
}

// The ids are text because setConfig takes configuration values as strings. An empty refusals list
// means that the pair is valid.
struct WheelIdCase {
  const char* name;
  const char* left;
  const char* right;
  std::vector<std::string> refusals;
};

// Lets a failing case show its name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const WheelIdCase& c) { return os << c.name; }

class OdometryWheelIds : public OdometryComponent, public ::testing::WithParamInterface<WheelIdCase> {};

TEST_P(OdometryWheelIds, validate_names_each_unusable_id_as_key_value_reason) {
  const WheelIdCase& c = GetParam();
  h.setConfig("leftWheelID", c.left);
  h.setConfig("rightWheelID", c.right);
  h.step();  // inactive: the configuration is applied
  // Compares the whole list, so the wording, the order and the number of refusals all count; ok()
  // must agree with the list being empty.
  EXPECT_EQ(h.component().validate().refusals(), c.refusals);
  EXPECT_EQ(h.component().validate().ok(), c.refusals.empty());
}

// Each id outside 0 and 1 gets a refusal of its own, the left one first: 7 and -3 give two. Two
// equal ids, 1 and 1, are each in range, so there is just one refusal and it names the right id.
INSTANTIATE_TEST_SUITE_P(
    Table, OdometryWheelIds,
    ::testing::Values(
        WheelIdCase{"the_defaults", "0", "1", {}}, WheelIdCase{"swapped", "1", "0", {}},
        WheelIdCase{"right_beyond_the_pair", "0", "2", {"rightWheelID = 2: must be 0 or 1"}},
        WheelIdCase{"left_negative", "-1", "1", {"leftWheelID = -1: must be 0 or 1"}},
        WheelIdCase{
            "both_outside", "7", "-3", {"leftWheelID = 7: must be 0 or 1", "rightWheelID = -3: must be 0 or 1"}},
        WheelIdCase{"one_slot_for_both",
                    "1",
                    "1",
                    {"rightWheelID = 1: must differ from leftWheelID, so that each wheel has a slot of its own"}}),
    [](const ::testing::TestParamInfo<WheelIdCase>& param_info) { return std::string(param_info.param.name); });

// The samples written before the pose must stay queued, not be discarded: the first output after
// the pose carries the stamp of the oldest one, 100.0 s.
TEST_F(OdometryComponent, takes_no_wheel_sample_before_the_first_localised_pose_then_one_per_cycle_oldest_first) {
  activate();
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  wheel_in_->write(wheels(100, 10000000, 0.1, 0.1));
  wheel_in_->write(wheels(100, 20000000, 0.2, 0.2));
  h.step(5);
  EXPECT_TRUE(pose_out_->take().empty());
  EXPECT_EQ(printed(), "");

  pose_in_->write(pose(1.0, 2.0, 0.0));
  h.step();
  std::vector<Ulx::TimedPose2D> out = pose_out_->take();
  ASSERT_EQ(out.size(), 1u);
  // The first sample only sets the reference angles, so the output is the localised pose itself.
  expectPose(out[0], 1.0, 2.0, 0.0);
  EXPECT_EQ(out[0].tm.sec, 100u);
  EXPECT_EQ(out[0].tm.nsec, 0u);
  EXPECT_EQ(out[0].id.length(), 0u);
  EXPECT_EQ(out[0].error.length(), 0u);

  // Three cycles for the two samples left: the third finds nothing and must not repeat the last
  // pose.
  h.step(3);
  out = pose_out_->take();
  ASSERT_EQ(out.size(), 2u) << "one sample per cycle, and no output without one";
  // 1 m/s from standstill, then at 1 m/s: 0.005 m and 0.01 m.
  expectPose(out[0], 1.005, 2.0, 0.0);
  EXPECT_EQ(out[0].tm.nsec, 10000000u);
  expectPose(out[1], 1.015, 2.0, 0.0);
  EXPECT_EQ(out[1].tm.nsec, 20000000u);
}

// The pose and the wheel angles each have a start line, printed when the first of its kind is
// taken. They arrive in separate cycles here to show that neither line waits for the other.
TEST_F(OdometryComponent, prints_the_start_lines_once_per_activation) {
  activate();
  pose_in_->write(pose(1.5, -2, 0.25));
  h.step();
  EXPECT_EQ(printed(), " [INITIALIZED] X = 1.5 , Y = -2 , THETA =0.25\n");
  pose_in_->write(pose(3, 4, 0.5));
  h.step();
  EXPECT_EQ(printed(), "") << "later poses print nothing";

  // The values are exact in binary, so the default stream formatting prints them in full, without
  // rounding.
  wheel_in_->write(wheels(100, 0, 12.5, -0.75));
  h.step();
  EXPECT_EQ(printed(), " [INITIALIZED] Angle[L] = 12.5 , Angle[R] = -0.75\n");
  wheel_in_->write(wheels(100, 10000000, 12.6, -0.65));
  h.step();
  EXPECT_EQ(printed(), "");

  h.deactivate();
  EXPECT_EQ(printed(), "on Deactivated\n");
}

// Poses are drained within one cycle, unlike wheel samples, which go one per cycle. The start line
// reports the first pose read, (1, 1, 0.1), while the step starts from the last, (3, 3, 0.3).
TEST_F(OdometryComponent, reads_every_waiting_pose_and_the_last_one_is_the_base) {
  activate();
  pose_in_->write(pose(1, 1, 0.1));
  pose_in_->write(pose(2, 2, 0.2));
  pose_in_->write(pose(3, 3, 0.3));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  h.step();
  EXPECT_EQ(printed(), " [INITIALIZED] X = 1 , Y = 1 , THETA =0.1\n [INITIALIZED] Angle[L] = 0 , Angle[R] = 0\n");
  const auto out = pose_out_->take();
  ASSERT_EQ(out.size(), 1u);
  expectPose(out[0], 3, 3, 0.3);
}

TEST_F(OdometryComponent, first_output_is_the_localised_pose_with_its_heading_wrapped) {
  activate();
  // 3 pi / 2 lies outside [-pi, pi] and comes out one turn lower, as -pi / 2. The wheel angles of
  // 0.4 rad are not zero, which shows that the first sample's absolute angles are not taken for
  // motion.
  pose_in_->write(pose(1, 2, 3 * kPi / 2));
  wheel_in_->write(wheels(100, 0, 0.4, 0.4));
  h.step();
  const auto out = pose_out_->take();
  ASSERT_EQ(out.size(), 1u);
  expectPose(out[0], 1, 2, -kPi / 2, 1e-12);
}

TEST_F(OdometryComponent, old_or_same_stamp_prints_the_error_and_writes_nothing) {
  activate();
  pose_in_->write(pose(0, 0, 0));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  wheel_in_->write(wheels(100, 10000000, 0.1, 0.1));
  h.step(2);
  ASSERT_EQ(pose_out_->take().size(), 2u);
  // Discards the start lines, so that the comparisons below see the error line alone.
  printed();

  // Compared character for character, including the space before the line break.
  const std::string error_line =
      "== [ERROR(timeStep)] [Old or Same] timestamp's data were send, so couldn't calculate Odometry position "
      "values. \n";
  // Angles of 9.0 rad would move the base by (9.0 - 0.1) * 0.1 = 0.89 m if the sample were taken,
  // so a wrongly accepted stamp would be plain to see.
  wheel_in_->write(wheels(100, 10000000, 9.0, 9.0));  // same stamp
  h.step();
  EXPECT_EQ(printed(), error_line);
  wheel_in_->write(wheels(99, 0, 9.0, 9.0));  // older
  h.step();
  EXPECT_EQ(printed(), error_line);
  EXPECT_TRUE(pose_out_->take().empty());

  // Counted from the sample at 100.01 s: 1 m/s at 1 m/s.
  wheel_in_->write(wheels(100, 20000000, 0.2, 0.2));
  h.step();
  const auto out = pose_out_->take();
  ASSERT_EQ(out.size(), 1u);
  expectPose(out[0], 0.015, 0, 0);
}

TEST_F(OdometryComponent, a_pose_between_samples_is_moved_by_the_next_step) {
  activate();
  pose_in_->write(pose(0, 0, 0));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  wheel_in_->write(wheels(100, 10000000, 0.1, 0.1));
  h.step(2);
  pose_out_->take();
  // Replaces the base but not the speed of the last step. The next step still averages 1 m/s with
  // 1 m/s and moves a full 0.01 m, now along +y from (5, 6); had the speed been cleared, it would
  // be 0.005 m.
  pose_in_->write(pose(5, 6, kPi / 2));
  wheel_in_->write(wheels(100, 20000000, 0.2, 0.2));
  h.step();
  const auto out = pose_out_->take();
  ASSERT_EQ(out.size(), 1u);
  expectPose(out[0], 5, 6.01, kPi / 2);
  EXPECT_EQ(out[0].tm.nsec, 20000000u);
}

// Activation has to forget the earlier run: the old pose must not let samples through, and the
// first sample taken afterwards must be a new reference, not a step from the angles of that run.
TEST_F(OdometryComponent, reactivation_waits_for_a_new_pose_and_drops_one_waiting_sample_of_each_port) {
  activate();
  pose_in_->write(pose(0, 0, 0));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  wheel_in_->write(wheels(100, 10000000, 0.1, 0.1));
  h.step(2);
  ASSERT_EQ(pose_out_->take().size(), 2u);
  h.deactivate();

  // Waiting at activation: one sample of each port is dropped.
  pose_in_->write(pose(7, 7, 0));
  wheel_in_->write(wheels(200, 0, 5.0, 5.0));
  wheel_in_->write(wheels(200, 10000000, 5.1, 5.1));
  printed();
  activate();
  // The sample at 200.01 s stays queued through these cycles, since no pose has been accepted
  // since activation.
  h.step(3);
  EXPECT_TRUE(pose_out_->take().empty()) << "the pose waiting at activation does not count";

  pose_in_->write(pose(1, 1, 0));
  h.step();
  auto out = pose_out_->take();
  ASSERT_EQ(out.size(), 1u);
  // The wheel sample at 200.0 s was dropped; the one at 200.01 s starts anew.
  EXPECT_EQ(out[0].tm.nsec, 10000000u);
  expectPose(out[0], 1, 1, 0);
  EXPECT_EQ(printed(), " [INITIALIZED] X = 1 , Y = 1 , THETA =0\n [INITIALIZED] Angle[L] = 5.1 , Angle[R] = 5.1\n");
}

TEST_F(OdometryComponent, parameters_changed_while_active_apply_at_the_next_activation) {
  activate();
  h.setConfig("leftWheelID", "1");
  h.setConfig("rightWheelID", "0");
  pose_in_->write(pose(0, 0, 0));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  wheel_in_->write(wheels(100, 10000000, 0.1, 0.12));
  h.step(2);
  auto out = pose_out_->take();
  ASSERT_EQ(out.size(), 2u);
  // The expected figure has eight decimals, so the tolerance is half a unit of the last one.
  EXPECT_NEAR(out[1].data.heading, 0.00468433, 5e-9) << "still element 0 left, 1 right";

  h.deactivate();
  activate();
  pose_in_->write(pose(0, 0, 0));
  wheel_in_->write(wheels(101, 0, 0.0, 0.0));
  wheel_in_->write(wheels(101, 10000000, 0.1, 0.12));
  h.step(2);
  out = pose_out_->take();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[1].data.heading, -0.00468433, 5e-9) << "now element 1 left, 0 right";
}

// A bad configuration does not stop the activation: the component goes Active, logs the reason and
// then refuses the samples.
TEST_F(OdometryComponent, wheel_ids_outside_the_pair_are_logged_at_activation_and_nothing_is_integrated) {
  h.setConfig("rightWheelID", "2");
  h.step();  // inactive: the configuration is applied
  activate();
  EXPECT_NE(logged().find("rightWheelID = 2: must be 0 or 1; no wheel sample will be integrated"), std::string::npos);
  pose_in_->write(pose(0, 0, 0));
  // Three values, so index 2 does exist in the sample. It is refused all the same, because the
  // integrator keeps just two slots per array.
  wheel_in_->write(wheels(100, 0, {0.0, 0.0, 0.0}));
  h.step(2);
  EXPECT_TRUE(pose_out_->take().empty());
  // The check above emptied the log, so this text must come from the cycles that met the sample,
  // not from the activation.
  EXPECT_NE(logged().find("not integrated"), std::string::npos);
  EXPECT_EQ(h.state(), RTC::LifeCycleState::Active);
}

// A short sample uses up its cycle without output and leaves the reference at 100.0 s. The next
// step therefore covers 0.2 rad in 0.02 s, and no distance is lost.
TEST_F(OdometryComponent, a_too_short_wheel_sample_is_logged_and_skipped) {
  activate();
  pose_in_->write(pose(0, 0, 0));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  wheel_in_->write(wheels(100, 10000000, {0.1}));
  wheel_in_->write(wheels(100, 20000000, 0.2, 0.2));
  h.step();
  ASSERT_EQ(pose_out_->take().size(), 1u);
  h.step();
  EXPECT_TRUE(pose_out_->take().empty());
  EXPECT_NE(logged().find("a sample of 1 values; not integrated"), std::string::npos);
  EXPECT_EQ(h.state(), RTC::LifeCycleState::Active);
  h.step();
  const auto out = pose_out_->take();
  ASSERT_EQ(out.size(), 1u);
  expectPose(out[0], 0.01, 0, 0);  // 1 m/s over 0.02 s, from standstill
}

// Covers a refusal before the first valid pose, where integration must not start, and one after
// it, where the base must stay.
TEST_F(OdometryComponent, a_pose_that_is_not_finite_is_logged_and_refused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  activate();
  pose_in_->write(pose(nan, 0, 0));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  h.step(2);
  EXPECT_TRUE(pose_out_->take().empty()) << "a refused pose does not start the integration";
  EXPECT_EQ(printed(), "");
  EXPECT_NE(logged().find("LocalizedPosition: pose (nan, 0, 0) is not finite; ignored"), std::string::npos);

  pose_in_->write(pose(1, 2, 0.5));
  // Takes the wheel sample that has waited since the start as the reference; its output is dropped
  // below.
  h.step();
  pose_out_->take();
  pose_in_->write(pose(0, 0, std::numeric_limits<double>::infinity()));
  // The wheels do not turn, so the output equals the base and shows directly whether the infinite
  // heading got in.
  wheel_in_->write(wheels(100, 10000000, 0.0, 0.0));
  h.step();
  const auto out = pose_out_->take();
  ASSERT_EQ(out.size(), 1u);
  expectPose(out[0], 1, 2, 0.5);
}

TEST_F(OdometryComponent, a_wheel_angle_that_is_not_finite_is_logged_and_skipped) {
  activate();
  pose_in_->write(pose(0, 0, 0));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  wheel_in_->write(wheels(100, 10000000, std::numeric_limits<double>::quiet_NaN(), 0.1));
  wheel_in_->write(wheels(100, 20000000, 0.2, 0.2));
  // Three cycles but two outputs: the NaN sample takes the middle one. The last step is measured
  // from 100.0 s, 1 m/s averaged with standstill over 0.02 s, which gives 0.01 m.
  h.step(3);
  const auto out = pose_out_->take();
  ASSERT_EQ(out.size(), 2u);
  expectPose(out[1], 0.01, 0, 0);
  EXPECT_NE(logged().find("CurrentWheelAngle: a wheel angle is not finite"), std::string::npos);
}

// Even the first sample, with both wheels still, fails: its turn rate is 0 / 0, which is NaN. The
// second has unequal speeds and divides by zero into infinity, so neither step is finite.
TEST_F(OdometryComponent, zero_axle_length_writes_no_pose_and_logs_why) {
  h.setConfig("lengthOfAxle", "0");
  h.step();
  activate();
  pose_in_->write(pose(0, 0, 0));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  wheel_in_->write(wheels(100, 10000000, 0.1, 0.2));
  h.step(2);
  EXPECT_TRUE(pose_out_->take().empty());
  EXPECT_NE(logged().find("lengthOfAxle 0 m); no pose written"), std::string::npos);
  EXPECT_EQ(h.state(), RTC::LifeCycleState::Active);
}

// The overhead locator sends no pose while its camera is stopped or its
// frames are too old: the odometry goes on from where the wheels have
// taken it, neither standing still nor falling back to the last pose it got.
TEST_F(OdometryComponent, without_new_localised_poses_it_goes_on_with_the_wheels_alone) {
  activate();
  pose_in_->write(pose(2.0, 3.0, kPi / 2));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  h.step();
  ASSERT_EQ(pose_out_->take().size(), 1u);

  // Straight north at 1 m/s: 0.005 m from standstill, then 0.01 m a sample;
  // between the two runs of samples many cycles find nothing on either port.
  std::vector<double> ys;
  // Each sample adds 0.1 rad per wheel, 0.01 m at a radius of 0.1 m. Stamps are built from
  // nanoseconds alone, so i has to stay below 100 to keep within the second.
  for (unsigned i = 1; i <= 20; ++i) {
    wheel_in_->write(wheels(100, i * 10000000, 0.1 * i, 0.1 * i));
    h.step();
    // These idle cycles run before the outputs are taken, so a pose written without a sample would
    // push the count past 20.
    if (i == 10) h.step(50);
    for (const Ulx::TimedPose2D& p : pose_out_->take()) {
      EXPECT_NEAR(p.data.position.x, 2.0, 1e-9);
      EXPECT_NEAR(p.data.heading, kPi / 2, 1e-12);
      ys.push_back(p.data.position.y);
    }
  }
  ASSERT_EQ(ys.size(), 20u);
  // Index 0 holds the first moving step, which ends at 3.005 m; each later one adds 0.01 m.
  for (std::size_t i = 0; i < ys.size(); ++i) EXPECT_NEAR(ys[i], 3.005 + 0.01 * i, 1e-9) << "sample " << i + 1;
}

TEST_F(OdometryComponent, a_long_pause_of_the_drive_unit_adds_no_distance) {
  activate();
  pose_in_->write(pose(0, 0, 0));
  wheel_in_->write(wheels(100, 0, 0.0, 0.0));
  h.step();
  for (unsigned i = 1; i <= 10; ++i) {
    wheel_in_->write(wheels(100, i * 10000000, 0.1 * i, 0.1 * i));  // 1 m/s
    h.step();
  }
  auto out = pose_out_->take();
  // Eleven outputs: the reference sample and ten steps. The first step covers 0.005 m and the
  // other nine 0.01 m each, 0.095 m in all.
  ASSERT_EQ(out.size(), 11u);
  const double moved = out.back().data.position.x;
  EXPECT_NEAR(moved, 0.095, 1e-9);
  // The drive unit stood for 10 s and sends again; the wheels did not turn.
  wheel_in_->write(wheels(110, 100000000, 1.0, 1.0));
  h.step();
  out = pose_out_->take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0].data.position.x, moved, 1e-12);
}

}  // namespace
