// The GoalSeeker component, stepped by hand: closed loops against a small
// kinematic model of the base, the records and lines it writes, and the
// targets and poses it refuses.
#include "GoalSeeker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

namespace {

using Harness = morlet::testing::ComponentHarness<GoalSeeker>;
constexpr double kPi = 3.141592653589793;
// The same value as kAlignTolerance_rad, about 0.063 rad or 3.6 degrees. It is a separate copy, so
// a change of the controller's tolerance has to be carried over here.
constexpr double kTolerance = kPi / 50;
// The cycle pause of the component: one cycle of the model.
constexpr double kCycle_s = 0.1;

// The values keep the order setTarget() reads: direction, x, y, heading, turn-first, final-turn.
// The count is not checked, so a short or empty list makes the records that the refusal cases
// need.
RTC::TimedDoubleSeq targetRecord(const std::vector<double>& values) {
  RTC::TimedDoubleSeq t;
  t.tm.sec = 0;
  t.tm.nsec = 0;
  // The sequence gets its length before the loop assigns by index; an empty list leaves length 0
  // and the loop does not run.
  t.data.length(static_cast<CORBA::ULong>(values.size()));
  for (CORBA::ULong i = 0; i < t.data.length(); ++i) t.data[i] = values[i];
  return t;
}

// The stamp is set because generated records leave their numbers unset; the controller uses x, y
// and theta alone.
Ulx::TimedPosition poseRecord(double x, double y, double theta) {
  Ulx::TimedPosition p;
  p.tm.sec = 0;
  p.tm.nsec = 0;
  p.x = x;
  p.y = y;
  p.theta = theta;
  return p;
}

// The component log, captured line by line without the time stamps.
struct LogCapture {
  // The log settings are global, so two captures must not be alive at once. INFO is needed for the
  // line of an accepted target; the destructor goes back to WARN.
  LogCapture() {
    morlet::LogSettings::setSink(&log);
    morlet::LogSettings::setRepeatWindow(0.0);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
  }
  // The sink points at the member `log`, so it is taken away here, before that member is
  // destroyed. The settings return to fixed values, not to those in force before the capture.
  ~LogCapture() {
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setRepeatWindow(1.0);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
  }
  // Reading also empties the log, so a call returns what was written since the one before. Tests
  // use a call without looking at its result to drop earlier lines. The first 24 characters of a
  // longer line are cut off as the stamp; a line of 24 or fewer is kept whole.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(log.str());
    log.str("");
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() > 24 ? line.substr(24) : line);
    return out;
  }
  std::ostringstream log;
};

// What one cycle wrote.
struct Cycle {
  // Tells a cycle that wrote no velocity from one that wrote a zero command. `velocity` has
  // meaning only when this is true.
  bool commanded = false;
  Ulx::TimedVelocity velocity;
  // No state has the number -1, so a missing status record cannot pass for one of the states 0 to
  // 3.
  short status = -1;
};

class GoalSeekerComponent : public ::testing::Test {
 protected:
  // The ports are registered by onInitialize(), so feeders and taps are looked up by name after
  // initialize(). They are connected before activation, so nothing that the first active cycle
  // writes is lost.
  void SetUp() override {
    ASSERT_TRUE(h.initialize());
    // With the default pause of 100 ms, a loop of 400 cycles would sleep for 40 s.
    h.component().setCyclePause(std::chrono::microseconds(0));
    target_in_ = &h.feed<RTC::TimedDoubleSeq>("targetPos");
    pose_in_ = &h.feed<Ulx::TimedPosition>("currentPos");
    velocity_ = &h.tap<Ulx::TimedVelocity>("velocity");
    status_ = &h.tap<RTC::TimedState>("status");
    h.activate();
    // Drops whatever start-up logged, so that a test compares its own lines only.
    capture_.lines();
  }

  // One cycle: what it wrote, at most one of each.
  Cycle cycle() {
    // Feeders must be written before this call: the component reads its ports during the step.
    // Both taps are then emptied, so a record is never counted for a later cycle.
    h.step();
    Cycle c;
    const auto v = velocity_->take();
    const auto s = status_->take();
    // A refused target writes its stop from takeTarget(), but it also ends the pursuit, so the
    // control step that follows is Idle and adds no second record. These checks are EXPECT because
    // a fatal assertion needs a function that returns void.
    EXPECT_LE(v.size(), 1u);
    EXPECT_EQ(s.size(), 1u) << "status is written every cycle";
    if (!v.empty()) {
      c.commanded = true;
      c.velocity = v[0];
    }
    if (!s.empty()) c.status = s[0].data;
    return c;
  }

  // The model of the base: unicycle kinematics over one cycle of the
  // commanded body velocity; it starts at rest, as the component's pose
  // record does.
  struct Base {
    // The heading is not wrapped, so it may leave [-pi, pi]; tests that turn past that edge
    // compare it through std::remainder.
    double x = 0, y = 0, theta = 0;
    double vx = 0, w = 0;  // the last command, held until the next one
    // Moves along the heading held before this cycle's turn, then turns. At the limits one cycle
    // is 0.05 m (0.5 m/s) and 0.05 rad (0.5 rad/s).
    void move() {
      x += vx * std::cos(theta) * kCycle_s;
      y += vx * std::sin(theta) * kCycle_s;
      theta += w * kCycle_s;
    }
  };

  // Runs the loop until the status is 3 or `max_cycles` pass; every cycle's
  // output is kept.
  std::vector<Cycle> closeTheLoop(Base& base, int max_cycles) {
    // The controller sees the pose from before the move, and its answer moves the base in the same
    // cycle. Without a command the base keeps its last speed, so a stop that was not written would
    // show as drift. When `max_cycles` runs out the last status is not 3, which is why callers
    // check it first.
    std::vector<Cycle> out;
    for (int i = 0; i < max_cycles; ++i) {
      pose_in_->write(poseRecord(base.x, base.y, base.theta));
      const Cycle c = cycle();
      out.push_back(c);
      if (c.commanded) {
        base.vx = c.velocity.vx;
        base.w = c.velocity.w;
        EXPECT_EQ(c.velocity.vy, 0.0);
      }
      base.move();
      if (c.status == 3) break;
    }
    return out;
  }

  // Runs of the same status collapse to one entry, but a return to an earlier state would appear
  // again. The status is the one after the step, so a base already aligned starts with 1, not 0.
  static std::vector<short> statesInOrder(const std::vector<Cycle>& cycles) {
    std::vector<short> states;
    for (const Cycle& c : cycles) {
      if (states.empty() || states.back() != c.status) states.push_back(c.status);
    }
    return states;
  }

  // Members are destroyed in reverse order of declaration, so this must stay above `h` for the
  // component to log into a live stream to its end.
  LogCapture capture_;  // outlives the component
  Harness h{GoalSeeker::profile()};
  // SetUp() points these four at what the harness hands out; the fixture does not own them.
  morlet::testing::Feeder<RTC::TimedDoubleSeq>* target_in_ = nullptr;
  morlet::testing::Feeder<Ulx::TimedPosition>* pose_in_ = nullptr;
  morlet::testing::Tap<Ulx::TimedVelocity>* velocity_ = nullptr;
  morlet::testing::Tap<RTC::TimedState>* status_ = nullptr;
};

TEST(GoalSeekerPorts, are_registered_at_initialisation_in_order_with_their_record_types) {
  Harness h(GoalSeeker::profile());
  GoalSeeker& c = h.component();
  // The harness has built the component but not initialised it, so this sees the state between the
  // constructor and onInitialize().
  EXPECT_TRUE(c.inPorts().empty()) << "nothing registered by the constructor";
  ASSERT_TRUE(h.initialize());
  ASSERT_EQ(c.inPorts().size(), 2u);
  ASSERT_EQ(c.outPorts().size(), 2u);
  EXPECT_EQ(c.inPorts()[0]->name(), "targetPos");
  EXPECT_EQ(c.inPorts()[1]->name(), "currentPos");
  EXPECT_EQ(c.outPorts()[0]->name(), "velocity");
  EXPECT_EQ(c.outPorts()[1]->name(), "status");
  EXPECT_EQ(c.inPorts()[0]->dataType().repository_id, "IDL:RTC/TimedDoubleSeq:1.0");
  EXPECT_EQ(c.inPorts()[1]->dataType().repository_id, "IDL:Ulx/TimedPosition:1.0");
  EXPECT_EQ(c.outPorts()[0]->dataType().repository_id, "IDL:Ulx/TimedVelocity:1.0");
  EXPECT_EQ(c.outPorts()[1]->dataType().repository_id, "IDL:RTC/TimedState:1.0");
  // The bound keys come from kParameters, in the order of that table.
  EXPECT_EQ(c.config().boundKeys(), std::vector<std::string>{"MaxPoseAge"});
}

TEST(GoalSeekerProfile, lists_its_keys_in_order_without_rate_and_with_the_pose_age_off) {
  // The last entry is not part of GoalSeeker_spec: profile() derives it from the default text in
  // kParameters.
  const morlet::testing::ProfileEntries expected = {
      {"implementation_id", "GoalSeeker"},
      {"type_name", "GoalSeeker"},
      {"description", "VelocitySelector component"},
      {"version", "1.0"},
      {"vendor", "Holmra"},
      {"category", "example"},
      {"activity_type", "SPORADIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "10"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.MaxPoseAge", "0"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(GoalSeeker::profile(), expected));
}

// State 0 is both the initial state and the turn towards a goal. Only the missing velocity record
// shows here that nothing is pursued.
TEST_F(GoalSeekerComponent, without_a_target_reports_state_0_and_writes_no_velocity) {
  for (int i = 0; i < 5; ++i) {
    const Cycle c = cycle();
    EXPECT_FALSE(c.commanded);
    EXPECT_EQ(c.status, 0);
  }
  EXPECT_TRUE(capture_.lines().empty());
}

TEST_F(GoalSeekerComponent, drives_1_m_straight_with_the_soft_start_then_turns_to_the_goal_heading) {
  // The goal lies straight ahead of a base at the origin with heading 0, so the bearing error is 0
  // although turn-first is set.
  target_in_->write(targetRecord({1, 1.0, 0.0, kPi / 2, 1.0, 1.0}));
  Base base;
  const std::vector<Cycle> cycles = closeTheLoop(base, 300);
  ASSERT_EQ(cycles.back().status, 3) << "did not finish in 300 cycles";
  EXPECT_EQ(capture_.lines(),
            std::vector<std::string>{
                "INFO GoalSeeker0: direction:1.000000, goalX:1.000000, goalY:0.000000, goalTheta:1.570796"});

  // Aligned at once: the first cycle moves to the drive with a zero command.
  ASSERT_TRUE(cycles[0].commanded);
  EXPECT_EQ(cycles[0].status, 1);
  EXPECT_EQ(cycles[0].velocity.vx, 0.0);
  EXPECT_EQ(cycles[0].velocity.w, 0.0);
  // Drive cycle n writes 0.5 * n / 12 up to the eleventh, 0.5 from the
  // twelfth while the goal is more than 0.5 m away, then the distance.
  for (int n = 1; n <= 13; ++n) {
    // Index n is drive cycle n because cycle 0 was the change of state. The eleven ramp cycles
    // cover 0.05 * 66 / 12 = 0.275 m and the twelfth 0.05 m, so in cycle 13 the goal is still
    // 0.675 m away and the limit, not the distance, sets the speed.
    const Cycle& c = cycles[static_cast<std::size_t>(n)];
    ASSERT_TRUE(c.commanded);
    EXPECT_EQ(c.status, 1);
    EXPECT_NEAR(c.velocity.vx, n < 12 ? 0.5 * n / 12 : 0.5, 1e-12) << "drive cycle " << n;
    EXPECT_NEAR(c.velocity.w, 0.0, 1e-12);
  }
  double max_vx = 0;
  for (const Cycle& c : cycles) {
    if (c.commanded) max_vx = std::max(max_vx, c.velocity.vx);
  }
  // Exact equality holds because a speed above the limit is replaced by the limit itself, not
  // scaled down to it.
  EXPECT_EQ(max_vx, 0.5);

  EXPECT_EQ(statesInOrder(cycles), (std::vector<short>{1, 2, 3}));
  EXPECT_LE(std::hypot(base.x - 1.0, base.y), 0.08);
  // The turn runs from 0 up to about pi/2 and never crosses pi, so the plain difference is enough
  // here.
  EXPECT_LE(std::fabs(base.theta - kPi / 2), kTolerance);
  // Each transition commands zero, the cycle that finishes too.
  for (std::size_t i = 1; i < cycles.size(); ++i) {
    if (cycles[i].status != cycles[i - 1].status) {
      EXPECT_EQ(cycles[i].velocity.vx, 0.0) << "cycle " << i;
      EXPECT_EQ(cycles[i].velocity.w, 0.0) << "cycle " << i;
    }
  }

  // Done: only the status from now on.
  for (int i = 0; i < 3; ++i) {
    const Cycle c = cycle();
    EXPECT_FALSE(c.commanded);
    EXPECT_EQ(c.status, 3);
  }
}

TEST_F(GoalSeekerComponent, turns_to_a_goal_on_its_left_first_and_reports_every_state_in_order) {
  target_in_->write(targetRecord({1, 0.0, 1.5, -kPi / 2, 1.0, 1.0}));
  Base base;
  const std::vector<Cycle> cycles = closeTheLoop(base, 400);
  ASSERT_EQ(cycles.back().status, 3);
  EXPECT_EQ(statesInOrder(cycles), (std::vector<short>{0, 1, 2, 3}));
  // A quarter turn at the 0.5 rad/s limit: no move forwards while turning.
  EXPECT_EQ(cycles[0].velocity.w, 0.5);
  for (const Cycle& c : cycles) {
    if (c.status == 0) {
      EXPECT_EQ(c.velocity.vx, 0.0);
    }
  }
  EXPECT_LE(std::hypot(base.x, base.y - 1.5), 0.08);
  // The final turn is nearly half a circle, so the small heading error left by the drive decides
  // which way round it goes. The remainder accepts -pi/2 as well as 3*pi/2.
  EXPECT_LE(std::fabs(std::remainder(base.theta + kPi / 2, 2 * kPi)), kTolerance);
}

TEST_F(GoalSeekerComponent, direction_minus_1_faces_away_and_reverses_to_the_goal) {
  target_in_->write(targetRecord({-1, 1.0, 0.0, 0.0, 1.0, 0.0}));
  Base base;
  const std::vector<Cycle> cycles = closeTheLoop(base, 400);
  ASSERT_EQ(cycles.back().status, 3);
  // Final-turn is 0, so arrival goes from the drive straight to state 3.
  EXPECT_EQ(statesInOrder(cycles), (std::vector<short>{0, 1, 3}));
  // The target heading is -pi: the base turns clockwise to face away.
  EXPECT_EQ(cycles[0].velocity.w, -0.5);
  double min_vx = 0;
  for (const Cycle& c : cycles) {
    EXPECT_LE(c.velocity.vx, 0.0);
    min_vx = std::min(min_vx, c.velocity.vx);
  }
  // The speed limit keeps the sign: 1 m times direction -1 gives -1 m/s, which becomes -0.5.
  EXPECT_EQ(min_vx, -0.5);
  EXPECT_LE(std::hypot(base.x - 1.0, base.y), 0.08);
  // The base ends near -pi, a whole turn away from pi; the remainder brings that difference to
  // about 0.
  EXPECT_LE(std::fabs(std::remainder(base.theta - kPi, 2 * kPi)), kTolerance);
}

TEST_F(GoalSeekerComponent, takes_the_newest_pose_and_one_target_per_cycle) {
  pose_in_->write(poseRecord(5, 5, 0));
  pose_in_->write(poseRecord(0, 0, 0));  // the newest
  target_in_->write(targetRecord({1, 10, 0, 0, 0, 0}));
  target_in_->write(targetRecord({1, 0.05, 0, 0, 0, 0}));
  // Turn-first is 0, so the target drives in the cycle that takes it: 10 m is cut to 0.5 m/s and
  // then scaled by 1/12.
  Cycle c = cycle();
  EXPECT_EQ(c.status, 1);
  EXPECT_NEAR(c.velocity.vx, 0.5 / 12, 1e-15) << "first target, from the newest pose";
  EXPECT_EQ(h.component().control().target().x_m, 10.0);
  c = cycle();
  EXPECT_EQ(h.component().control().target().x_m, 0.05) << "the second target, a cycle later";
  // The second goal is 0.05 m from the pose (0, 0), inside the stop distance of 0.08 m, so it is
  // finished in the cycle that takes it. From (5, 5) it would be about 7 m away.
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.velocity.vx, 0.0);
  EXPECT_EQ(capture_.lines().size(), 2u) << "one line per target";
}

TEST_F(GoalSeekerComponent, a_target_before_any_pose_is_computed_from_the_origin) {
  target_in_->write(targetRecord({1, 0.0, 2.0, 0, 1.0, 0}));
  const Cycle c = cycle();
  EXPECT_EQ(c.status, 0);
  // The constructor zeroes the pose record, so the bearing to (0, 2) is pi/2 and the turn runs at
  // its limit. With MaxPoseAge at 0 the missing pose does not hold the base.
  EXPECT_EQ(c.velocity.w, 0.5);
}

TEST_F(GoalSeekerComponent, a_short_target_is_refused_and_stops_the_base_until_the_next_valid_one) {
  target_in_->write(targetRecord({1, 10, 0, 0.25, 0, 1.0}));
  // The base must really be driving first, otherwise the zero command below would prove nothing.
  ASSERT_GT(cycle().velocity.vx, 0.0);
  capture_.lines();
  // Five values that would each be acceptable: the count alone causes the refusal, and none of
  // them is taken over.
  target_in_->write(targetRecord({-1, 5, 5, 2, 1.0}));
  Cycle c = cycle();
  EXPECT_EQ(capture_.lines(),
            std::vector<std::string>{"ERROR GoalSeeker0: targetPos: a target of 5 values is refused (6 needed: "
                                     "direction, x, y, heading, turn-first, final-turn); the base is stopped"});
  ASSERT_TRUE(c.commanded) << "the stop is written at once";
  EXPECT_EQ(c.velocity.vx, 0.0);
  EXPECT_EQ(c.velocity.vy, 0.0);
  EXPECT_EQ(c.velocity.w, 0.0);
  EXPECT_EQ(c.status, 3);
  // A refused target is logged but onExecute() still returns RTC_OK, so the component stays active
  // and can take the next one.
  EXPECT_EQ(h.state(), RTC::LifeCycleState::Active);
  for (int i = 0; i < 3; ++i) {
    c = cycle();
    EXPECT_FALSE(c.commanded) << "no command until the next valid target";
    EXPECT_EQ(c.status, 3);
  }

  // An empty record reaches setTarget() as a null pointer with count 0. The pursuit has already
  // ended, yet the refusal writes its zero command again.
  target_in_->write(targetRecord({}));
  c = cycle();
  EXPECT_NE(capture_.lines().at(0).find("a target of 0 values is refused"), std::string::npos);
  EXPECT_TRUE(c.commanded);
  EXPECT_EQ(c.velocity.vx, 0.0);

  target_in_->write(targetRecord({1, 10, 0, 0, 0, 0}));
  c = cycle();
  EXPECT_EQ(c.status, 1);
  // The refusal set the step counter back to 0. Had the one drive cycle of the first target still
  // counted, this would be 0.5 * 2 / 12.
  EXPECT_NEAR(c.velocity.vx, 0.5 / 12, 1e-15) << "a fresh soft start";
}

// `name` becomes part of the test name, so it may hold only letters, digits and underscores;
// `logged` is the direction as %f prints it.
struct RefusedDirection {
  std::string name;
  double direction;
  std::string logged;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// bytes, so it must stay in the namespace of the struct.
void PrintTo(const RefusedDirection& r, std::ostream* os) { *os << r.name; }

class GoalSeekerRefusedDirection : public GoalSeekerComponent,
                                   public ::testing::WithParamInterface<RefusedDirection> {};

TEST_P(GoalSeekerRefusedDirection, stops_a_base_that_was_driving_and_logs_the_refusal) {
  target_in_->write(targetRecord({1, 10, 0, 0, 0, 0}));
  // Four ramp cycles, from 0.5 * 1 / 12 to 0.5 * 4 / 12, so the base is moving when the refused
  // target arrives.
  for (int i = 0; i < 4; ++i) ASSERT_GT(cycle().velocity.vx, 0.0);
  capture_.lines();
  target_in_->write(targetRecord({GetParam().direction, -10, 0, 0, 0, 0}));
  Cycle c = cycle();
  EXPECT_EQ(capture_.lines(), std::vector<std::string>{"ERROR GoalSeeker0: targetPos: direction " + GetParam().logged +
                                                       " is refused (it has no sign); the base is stopped"});
  ASSERT_TRUE(c.commanded);
  EXPECT_EQ(c.velocity.vx, 0.0);
  EXPECT_EQ(c.velocity.w, 0.0);
  EXPECT_EQ(c.status, 3);
  // The refusal ended the pursuit of x = 10, and x = -10 was never taken over, so there is nothing
  // left to command.
  c = cycle();
  EXPECT_FALSE(c.commanded) << "the older target stays ended";
  EXPECT_EQ(c.status, 3);
}

// Zero is caught by the comparison with 0.0; NaN and infinity are caught by std::isfinite, since
// NaN compares unequal to 0.0.
INSTANTIATE_TEST_SUITE_P(Cases, GoalSeekerRefusedDirection,
                         ::testing::Values(RefusedDirection{"zero", 0.0, "0.000000"},
                                           RefusedDirection{"nan", std::numeric_limits<double>::quiet_NaN(), "nan"},
                                           RefusedDirection{"infinite", std::numeric_limits<double>::infinity(),
                                                            "inf"}),
                         [](const auto& p) { return p.param.name; });

TEST_F(GoalSeekerComponent, a_direction_of_any_size_counts_by_its_sign) {
  // The base already has its back to the goal: direction -1 asks for heading -pi, and -pi - pi
  // wraps to an error of 0, so it reverses without turning.
  pose_in_->write(poseRecord(0, 0, kPi));
  target_in_->write(targetRecord({-0.25, 10, 0, 0, 0, 0}));
  const Cycle c = cycle();
  EXPECT_EQ(c.status, 1);
  EXPECT_NEAR(c.velocity.vx, -0.5 / 12, 1e-15) << "backwards, as for -1";
  EXPECT_EQ(h.component().control().target().direction, -1.0);
}

TEST_F(GoalSeekerComponent, a_pose_that_is_not_finite_gives_a_zero_command_and_is_logged) {
  target_in_->write(targetRecord({1, 10, 0, 0, 0, 0}));
  cycle();
  capture_.lines();
  // The component keeps the last pose it read, so the NaN stays in force until another pose is
  // written.
  pose_in_->write(poseRecord(std::numeric_limits<double>::quiet_NaN(), 0, 0));
  const Cycle c = cycle();
  ASSERT_TRUE(c.commanded);
  EXPECT_EQ(c.velocity.vx, 0.0);
  EXPECT_EQ(c.velocity.vy, 0.0);
  EXPECT_EQ(c.velocity.w, 0.0);
  EXPECT_EQ(c.status, 1) << "no arrival on a NaN distance";
  EXPECT_EQ(capture_.lines(),
            std::vector<std::string>{"ERROR GoalSeeker0: goal (10.000000, 0.000000, heading 0.000000) or pose (nan, "
                                     "0.000000, 0.000000) is not finite; zero command in state 1"});
  pose_in_->write(poseRecord(0, 0, 0));
  // The cycle with the NaN did not advance the soft start: the first drive cycle was 1, so this
  // one is 2.
  EXPECT_NEAR(cycle().velocity.vx, 0.5 * 2 / 12, 1e-15);
}

TEST_F(GoalSeekerComponent, a_goal_that_is_not_finite_gives_zero_commands) {
  // The bearing to this goal is finite, but the distance is infinite, and both must be finite. The
  // target stays pursued, so a zero command goes out in each cycle.
  target_in_->write(targetRecord({1, std::numeric_limits<double>::infinity(), 0, 0, 0, 0}));
  for (int i = 0; i < 3; ++i) {
    const Cycle c = cycle();
    ASSERT_TRUE(c.commanded);
    EXPECT_EQ(c.velocity.vx, 0.0);
    EXPECT_EQ(c.velocity.w, 0.0);
  }
}

TEST_F(GoalSeekerComponent, keeps_target_state_and_count_across_deactivation_and_sends_no_stop) {
  target_in_->write(targetRecord({1, 10, 0, 0, 0, 0}));
  for (int i = 0; i < 4; ++i) cycle();
  h.deactivate();
  // Steps while inactive must not reach onExecute(), which would write a status record.
  h.step(3);
  EXPECT_TRUE(velocity_->take().empty()) << "no stop command on deactivation";
  EXPECT_TRUE(status_->take().empty());
  h.activate();
  const Cycle c = cycle();
  EXPECT_EQ(c.status, 1);
  // Four cycles ran before the deactivation. A reset on activation would give 0.5 * 1 / 12 here.
  EXPECT_NEAR(c.velocity.vx, 0.5 * 5 / 12, 1e-15) << "the fifth drive cycle";
}

TEST_F(GoalSeekerComponent, leaves_the_stamps_of_what_it_writes_at_zero) {
  target_in_->write(targetRecord({1, 10, 0, 0, 0, 0}));
  // Steps the harness directly because cycle() keeps only the number of the status record, not its
  // stamp.
  h.step();
  const auto v = velocity_->take();
  const auto s = status_->take();
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(v[0].tm.sec, 0u);
  EXPECT_EQ(v[0].tm.nsec, 0u);
  EXPECT_EQ(v[0].id.length(), 0u);
  EXPECT_EQ(v[0].error.length(), 0u);
  EXPECT_EQ(s[0].tm.sec, 0u);
  EXPECT_EQ(s[0].tm.nsec, 0u);
}

// The age of the pose steered by, on a clock the test sets: one cycle of
// the model is 0.1 s of it.
class GoalSeekerPoseAge : public GoalSeekerComponent {
 protected:
  void SetUp() override {
    GoalSeekerComponent::SetUp();
    // The lambda reads `now_s_` when it is called, so moving that member moves the component's
    // time.
    h.component().setClock([this] { return now_s_; });
  }

  // One cycle of the loop, the clock 0.1 s on; the base reports its pose
  // only when `pose_comes`.
  Cycle loopCycle(Base& base, bool pose_comes) {
    // The clock moves before the step, so a pose written in this cycle arrives at the new time and
    // has age 0 in it.
    now_s_ += kCycle_s;
    if (pose_comes) pose_in_->write(poseRecord(base.x, base.y, base.theta));
    const Cycle c = cycle();
    if (c.commanded) {
      base.vx = c.velocity.vx;
      base.w = c.velocity.w;
    }
    base.move();
    return c;
  }

  // Far from 0, the initial arrival time in PoseWatch, so an arrival that was never recorded could
  // not pass for a recent one.
  double now_s_ = 1000.0;
};

TEST_F(GoalSeekerPoseAge, is_off_by_default_and_steers_on_the_last_pose_as_it_always_did) {
  // The controller measures from the last pose it got, near the origin, so the distance stays
  // close to 20 m and the drive cannot end during the 100 cycles.
  target_in_->write(targetRecord({1, 20.0, 0.0, 0.0, 0.0, 0.0}));
  Base base;
  for (int i = 0; i < 3; ++i) loopCycle(base, true);
  // Ten seconds without a pose: the drive goes on at full speed, silently.
  for (int i = 0; i < 100; ++i) {
    const Cycle c = loopCycle(base, false);
    ASSERT_TRUE(c.commanded) << "cycle " << i;
    EXPECT_EQ(c.status, 1);
    EXPECT_GT(c.velocity.vx, 0.0) << "cycle " << i;
  }
  EXPECT_EQ(capture_.lines().size(), 1u) << "the target's line only";
}

TEST_F(GoalSeekerPoseAge, stops_the_base_while_the_pose_is_too_old_and_drives_on_when_poses_come_again) {
  // Between five and six cycles, clear of the clock's rounding.
  h.setConfig("MaxPoseAge", "0.55");
  target_in_->write(targetRecord({1, 6.0, 0.0, 0.0, 0.0, 0.0}));
  Base base;
  // Eleven ramp cycles and nine at 0.5 m/s bring the base to 0.275 + 0.45 = 0.725 m, far from the
  // goal at 6 m.
  for (int i = 0; i < 20; ++i) loopCycle(base, true);
  ASSERT_EQ(base.vx, 0.5) << "cruising before the poses stop";
  capture_.lines();

  // The last pose came with the 20th cycle. Its age in the next cycles is
  // 0.1 to 0.5 s, within the limit: the drive goes on; at 0.6 s the base
  // is stopped, said once.
  for (int i = 1; i <= 5; ++i) {
    const Cycle c = loopCycle(base, false);
    EXPECT_EQ(c.velocity.vx, 0.5) << "pose " << i * 0.1 << " s old";
  }
  EXPECT_TRUE(capture_.lines().empty());
  const double x_at_stop = base.x;
  for (int i = 0; i < 30; ++i) {
    const Cycle c = loopCycle(base, false);
    ASSERT_TRUE(c.commanded) << "the zero command goes out every cycle";
    EXPECT_EQ(c.velocity.vx, 0.0);
    EXPECT_EQ(c.velocity.vy, 0.0);
    EXPECT_EQ(c.velocity.w, 0.0);
    EXPECT_EQ(c.status, 1) << "the pursuit waits in its state";
  }
  EXPECT_EQ(base.x, x_at_stop) << "the base stands from the cycle that stops it";
  EXPECT_EQ(capture_.lines(),
            std::vector<std::string>{"WARN GoalSeeker0: currentPos: no pose for 0.6 s (MaxPoseAge = 0.55 s): the "
                                     "base is stopped until poses come again"});

  // Poses again: one line, and the base starts as from standing (it was
  // stopped in the first cycle of the 30 above).
  Cycle c = loopCycle(base, true);
  EXPECT_EQ(capture_.lines(), std::vector<std::string>{"WARN GoalSeeker0: currentPos: poses come again after the "
                                                       "base stood 3.0 s: driving on"});
  EXPECT_EQ(c.status, 1);
  EXPECT_NEAR(c.velocity.vx, 0.5 / 12, 1e-15) << "a fresh soft start";
  c = loopCycle(base, true);
  EXPECT_NEAR(c.velocity.vx, 0.5 * 2 / 12, 1e-15);
  // About 5 m are left. With the ramp, the cruise at 0.05 m a cycle and the slowing below 0.5 m,
  // that takes roughly 115 cycles, so 200 leaves room.
  for (int i = 0; i < 200 && c.status != 3; ++i) c = loopCycle(base, true);
  ASSERT_EQ(c.status, 3) << "the goal was not reached after the stop";
  EXPECT_LE(std::hypot(base.x - 6.0, base.y), 0.08);
  EXPECT_TRUE(capture_.lines().empty());
}

TEST_F(GoalSeekerPoseAge, with_no_pose_at_all_a_target_is_held_until_the_first_pose) {
  h.setConfig("MaxPoseAge", "0.5");
  // Before the first pose the age is infinite, so the hold starts in the cycle that takes the
  // target, without waiting 0.5 s.
  target_in_->write(targetRecord({1, 2.0, 0.0, 0.0, 1.0, 0.0}));
  Base base;
  for (int i = 0; i < 3; ++i) {
    const Cycle c = loopCycle(base, false);
    ASSERT_TRUE(c.commanded);
    EXPECT_EQ(c.velocity.vx, 0.0);
    EXPECT_EQ(c.velocity.w, 0.0);
    EXPECT_EQ(c.status, 0) << "no step on the origin the pose record starts at";
  }
  const std::vector<std::string> lines = capture_.lines();
  // The first line is the INFO line of the accepted target; the second announces the hold, once
  // for the three held cycles.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "WARN GoalSeeker0: currentPos: no pose has come (MaxPoseAge = 0.5 s): the base is stopped "
            "until poses come");
  // The hold began at 1000.1 s and the pose comes at 1000.4 s, hence the 0.3 s in the line below.
  const Cycle c = loopCycle(base, true);
  EXPECT_EQ(c.status, 1) << "aligned: on to the drive";
  EXPECT_EQ(capture_.lines(), std::vector<std::string>{"WARN GoalSeeker0: currentPos: poses come again after the "
                                                       "base stood 0.3 s: driving on"});
}

TEST_F(GoalSeekerPoseAge, says_nothing_and_writes_nothing_while_no_target_is_pursued) {
  h.setConfig("MaxPoseAge", "0.5");
  // The goal is within the stop distance of 0.08 m, so the first cycle finishes the pursuit.
  target_in_->write(targetRecord({1, 0.05, 0.0, 0.0, 0.0, 0.0}));
  Base base;
  EXPECT_EQ(loopCycle(base, true).status, 3);
  capture_.lines();
  // Twenty cycles are 2 s, four times the limit: the pose is stale, but holdForPose() holds
  // nothing without a pursuit.
  for (int i = 0; i < 20; ++i) {
    const Cycle c = loopCycle(base, false);
    EXPECT_FALSE(c.commanded);
    EXPECT_EQ(c.status, 3);
  }
  EXPECT_TRUE(capture_.lines().empty()) << "a base at its goal needs no pose";
}

TEST_F(GoalSeekerPoseAge, a_refused_value_set_while_active_is_said_once_and_the_one_before_stays_in_force) {
  h.setConfig("MaxPoseAge", "0.55");
  target_in_->write(targetRecord({1, 20.0, 0.0, 0.0, 0.0, 0.0}));
  Base base;
  for (int i = 0; i < 3; ++i) loopCycle(base, true);
  capture_.lines();
  h.setConfig("MaxPoseAge", "-1");
  // The refusal is logged in the first of these cycles. In the sixth the pose is 0.6 s old and the
  // earlier limit of 0.55 s stops the base. Taken as it stands, -1 would switch the watch off and
  // the base would drive on.
  for (int i = 0; i < 10; ++i) loopCycle(base, false);
  const std::vector<std::string> lines = capture_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "ERROR GoalSeeker0: MaxPoseAge = -1: must be 0 (off) or a number of seconds above 0; MaxPoseAge = 0.55 s "
            "stays in force");
  EXPECT_NE(lines[1].find("no pose for 0.6 s"), std::string::npos) << lines[1];
  EXPECT_EQ(loopCycle(base, false).velocity.vx, 0.0);
}

TEST(GoalSeekerPoseAgeSetting, refuses_activation_for_a_value_that_is_no_age) {
  for (const char* value : {"-0.5", "-2"}) {
    SCOPED_TRACE(value);
    // Declared before the harness so that it is destroyed after it, like the capture in the
    // fixture.
    LogCapture capture;
    Harness h(GoalSeeker::profile());
    ASSERT_TRUE(h.initialize());
    // onActivated() checks the bound member and not this text, so the value has to reach the
    // member before activate().
    h.setConfig("MaxPoseAge", value);
    h.step();
    h.activate();
    EXPECT_EQ(h.state(), RTC::LifeCycleState::Error);
    const std::vector<std::string> lines = capture.lines();
    // The value goes into the expected line as written, so a new case must use the spelling in
    // which the message prints the number.
    const std::string refusal = std::string("ERROR GoalSeeker0: configuration refused: MaxPoseAge = ") + value +
                                ": must be 0 (off) or a number of seconds above 0";
    // Searches for the refusal because activation may log other lines as well.
    EXPECT_NE(std::find(lines.begin(), lines.end(), refusal), lines.end()) << ::testing::PrintToString(lines);
  }
  // 0 is accepted as "off". Each value gets a harness of its own, so no state carries over from
  // another case.
  for (const char* value : {"0", "0.5", "3"}) {
    SCOPED_TRACE(value);
    Harness h(GoalSeeker::profile());
    ASSERT_TRUE(h.initialize());
    h.setConfig("MaxPoseAge", value);
    h.step();
    h.activate();
    EXPECT_EQ(h.state(), RTC::LifeCycleState::Active);
  }
}

// The pause bounds the rate: a lower bound only, which a sleep guarantees.
TEST(GoalSeekerPause, every_cycle_pauses_at_least_100_ms_by_default) {
  // Built without the fixture, whose SetUp() sets the pause to zero.
  Harness h(GoalSeeker::profile());
  ASSERT_TRUE(h.initialize());
  h.activate();
  // Taken after the activation, so the 300 ms are those of the three cycles alone.
  const auto start = std::chrono::steady_clock::now();
  h.step(3);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

}  // namespace
