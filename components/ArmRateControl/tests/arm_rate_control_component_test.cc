// The arm rate control through the middleware's harness: the test plays the
// arm, feeding joint angles on "Th" and integrating what comes out of "Vel",
// while move_to runs on a thread of its own as an ORB thread would. Covered:
// the profile and ports, the refusals at activation, the samples it drops,
// the services' refusals, moves that arrive, moves cut short, the arrival
// time-out and the tool frame.
#include "ArmRateControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FK.h"
#include "FrameMath.h"
#include "arm_frames.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

namespace {

using Harness = morlet::testing::ComponentHarness<ArmRateControl>;
using armratecontrol::FK;
using armratecontrol::FRAME;
using Angles = std::vector<double>;

// Non-finite inputs for the refusal tests. NaN compares unequal even to itself, so those tests
// look at what the component does with it, not at a value read back.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Pi cut to nine decimals, about 6e-10 short of the full value. The tests use it to turn the
// radians that mabc() gives into the degrees they hand to move_to().
constexpr double kArmPi = 3.141592653;

// The length is set before the elements are written: a CORBA sequence may be indexed only below
// its current length. The stamp stays at 0 for every sample, so nothing fed here tells one
// sample's time from another's.
RTC::TimedDoubleSeq sample(const Angles& values) {
  RTC::TimedDoubleSeq s;
  s.tm.sec = 0;
  s.tm.nsec = 0;
  s.data.length(static_cast<CORBA::ULong>(values.size()));
  for (CORBA::ULong i = 0; i < values.size(); ++i) s.data[i] = values[i];
  return s;
}

// Copies the sequence into a plain vector, so that EXPECT_EQ can compare count and values in one
// go and print both sides when they differ.
Angles valuesOf(const RTC::TimedDoubleSeq& s) {
  Angles v;
  for (CORBA::ULong i = 0; i < s.data.length(); ++i) v.push_back(s.data[i]);
  return v;
}

::Vector vec(double x, double y, double z) {
  ::Vector v;
  v.pos[0] = x;
  v.pos[1] = y;
  v.pos[2] = z;
  return v;
}

using arm_test::combinedError;
using arm_test::toolFrame;

// A component with n_size 6 (as the deployment sets it) unless the test
// says otherwise, the log captured at information level.
class ArmRateControlTest : public ::testing::Test {
 protected:
  // The log settings are static, shared by the whole process. They are set before a harness
  // exists, so that what the component logs while it is created and initialised lands in log_ as
  // well.
  ArmRateControlTest() {
    morlet::LogSettings::setSink(&log_);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
    morlet::LogSettings::setRepeatWindow(0.0);
  }
  // The harness goes first, while log_ is still the sink, because the component may log on its way
  // out. Then the sink is taken away from log_, which dies with the fixture right after this body;
  // a pointer left behind would dangle in the next test.
  ~ArmRateControlTest() override {
    harness_.reset();
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  // Builds the component from its own profile with the given values laid over the stored defaults:
  // {"n_size", "6"} becomes conf.default.n_size = 6. With no argument n_size is 6; start({})
  // overrides nothing and leaves the stored 7. It must run before c(), feed() or moveTo(), which
  // all go through harness_ or the pointers fetched here.
  void start(const std::vector<std::pair<std::string, std::string>>& conf = {{"n_size", "6"}}) {
    quarn::Properties profile = ArmRateControl::profile();
    for (const auto& [key, value] : conf) profile.setProperty("conf.default." + key, value);
    harness_ = std::make_unique<Harness>(profile);
    ASSERT_TRUE(harness_->initialize());
    // Both pointers refer to objects handed out by this harness, so they are fetched anew whenever
    // start() replaces it.
    th_in_ = &harness_->feed<RTC::TimedDoubleSeq>("Th");
    vel_out_ = &harness_->tap<RTC::TimedDoubleSeq>("Vel");
  }
  // start() plus activation. A failed ASSERT leaves only this function, not the test that called
  // it, so the log is printed here, where the reason for a refused activation can be read.
  void running(const std::vector<std::pair<std::string, std::string>>& conf = {{"n_size", "6"}}) {
    start(conf);
    harness_->activate();
    ASSERT_EQ(harness_->state(), RTC::LifeCycleState::Active) << log_.str();
  }

  ArmRateControl& c() { return harness_->component(); }
  // Feeds one joint-angle sample; what "Vel" wrote for it, if anything.
  std::vector<Angles> feed(const Angles& th) {
    // The tap is read straight after the write, with no wait between: the tests rely on the sample
    // being handled within write(), on the calling thread. An empty result therefore means that
    // the sample was dropped, not that it is late.
    th_in_->write(sample(th));
    std::vector<Angles> out;
    for (const auto& s : vel_out_->take()) out.push_back(valuesOf(s));
    return out;
  }
  std::string log() const { return log_.str(); }
  // Searches everything logged since the fixture was built or log_ was last emptied, so a match
  // may stem from an earlier step of the same test.
  bool logged(const std::string& text) const { return log_.str().find(text) != std::string::npos; }

  // move_to on a thread of its own, as the ORB would run it; the future
  // holds the refusal's reason, empty when it returned.
  std::future<std::string> moveTo(::Vector pos, ::Vector abc) {
    // launch::async starts the call at once instead of at the first get(). The future of
    // std::async also waits in its destructor until the call has ended, so a test has to bring its
    // move to an end or sit out arrival_timeout. The target is captured by value because the
    // caller's vectors may be gone by then.
    return std::async(std::launch::async, [this, pos, abc]() -> std::string {
      try {
        c().move().move_to(pos, abc);
        return "";
      } catch (const ArmRefused& e) {
        // The text is copied into a std::string, since the exception that owns it ends with this
        // handler.
        return std::string(e.reason.in());
      }
    });
  }

  // Plays a perfect arm for `samples` samples of 10 ms from th, whatever
  // happens meanwhile; the joint angles reached.
  Angles drive(Angles th, int samples) {
    // Simple Euler steps: a joint told to turn at 0.5 rad/s moves 0.005 rad in one sample of 10
    // ms. The arm time is only counted, not waited for, so 20 samples are 0.2 s for the arm and
    // far less on the clock.
    for (int k = 0; k < samples; ++k) {
      const std::vector<Angles> out = feed(th);
      // EXPECT instead of ASSERT, because a function that returns a value cannot use ASSERT. The
      // break below then keeps back() from being called on an empty vector.
      EXPECT_EQ(out.size(), 1u) << "one velocity sample per joint-angle sample";
      if (out.empty()) break;
      for (std::size_t j = 0; j < 6; ++j) th[j] += out.back()[j] * 0.01;
    }
    return th;
  }

  // Plays a perfect arm for up to `steps` samples of `dt_s`: each sample's
  // joint angles are the last ones plus the velocities written for the one
  // before. Stops early when `done` becomes ready (and one sample more has
  // gone through). Returns the joint angles reached.
  // Every velocity sample written goes to `written` when given.
  Angles playArm(Angles th, std::future<std::string>& done, int steps, double dt_s = 0.01,
                 std::vector<Angles>* written = nullptr) {
    // The sample that arrives still carries the velocities of the cycle before, and they are
    // integrated too, so the angles returned lie one step past the ones found within the
    // tolerance. The zeros that follow leave them where they are.
    for (int k = 0; k < steps; ++k) {
      const std::vector<Angles> out = feed(th);
      EXPECT_EQ(out.size(), 1u) << "one velocity sample per joint-angle sample";
      if (out.empty()) break;
      // Stored before the future is polled, so the samples of the arrival and of any zeros after
      // it are in the list.
      if (written) written->push_back(out.back());
      for (std::size_t j = 0; j < 6; ++j) th[j] += out.back()[j] * dt_s;
      // A wait of zero seconds only polls. The thread of move_to() needs some real time to wake
      // after the arrival, so a varying number of zero samples can go through before this sees it
      // ready.
      if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
    }
    return th;
  }

  // Declared ahead of harness_, so it is destroyed after it: members go in reverse order. The two
  // pointers below own nothing.
  std::ostringstream log_;
  std::unique_ptr<Harness> harness_;
  morlet::testing::Feeder<RTC::TimedDoubleSeq>* th_in_ = nullptr;
  morlet::testing::Tap<RTC::TimedDoubleSeq>* vel_out_ = nullptr;
};

// Compared exactly, with no tolerance: a standing arm must be sent true zeros, not small
// velocities.
const Angles kZeros6 = {0, 0, 0, 0, 0, 0};
// A pose well away from the singular straight-up one.
const Angles kBent = {0.1, 0.4, 0.8, 0.2, 0.6, 0.1};

// ---------------------------------------------------------------------------
// Profile, ports and configuration.

TEST(ArmRateControlProfile, holds_the_profile_array_then_each_default_then_each_widget) {
  // The expected list is built up in the order the test's name gives: the array, the defaults,
  // then one widget entry per key. The stored n_size of 7 is one that activation refuses, which is
  // why the fixture sets 6 unless told otherwise.
  morlet::testing::ProfileEntries expected = morlet::testing::profileWithDefaults(
      armratecontrol_spec, {{"n_size", "7"}, {"m_max", "100"}, {"arrival_timeout", "60"}});
  for (const char* key : {"n_size", "m_max", "arrival_timeout"})
    expected.emplace_back(std::string("conf.__widget__.") + key, "text");
  EXPECT_TRUE(morlet::testing::holdsProfile(ArmRateControl::profile(), expected));

  // Read from the bare array this time, not from profile(), so the values below are checked
  // without the defaults and widgets added to it.
  const quarn::Properties profile(armratecontrol_spec);
  EXPECT_EQ(profile.getProperty("implementation_id"), "ArmRateControl");
  EXPECT_EQ(profile.getProperty("type_name"), "ArmRateControl");
  EXPECT_EQ(profile.getProperty("description"), "分解運動速度制御");
  EXPECT_EQ(profile.getProperty("vendor"), "Zanvor");
  EXPECT_EQ(profile.getProperty("max_instance"), "0");
  EXPECT_EQ(profile.getProperty("activity_type"), "PERIODIC");
  EXPECT_EQ(profile.getProperty("exec_cxt.periodic.rate"), "");
}

// start() without activation is enough: ports, providers and configuration keys must be in place
// as soon as the component is initialised.
TEST_F(ArmRateControlTest, registers_th_vel_and_the_three_providers_in_order_and_binds_its_keys) {
  start();
  morlet::InPortBase* th = c().findInPort("Th");
  morlet::OutPortBase* vel = c().findOutPort("Vel");
  ASSERT_NE(th, nullptr);
  ASSERT_NE(vel, nullptr);
  EXPECT_EQ(th->dataType().repository_id, "IDL:RTC/TimedDoubleSeq:1.0");
  EXPECT_EQ(vel->dataType().repository_id, "IDL:RTC/TimedDoubleSeq:1.0");
  RTC::CorbaPort* service = c().findServicePort("ComArmRateControl");
  ASSERT_NE(service, nullptr);
  // The whole list is compared, so the order in which the providers are registered counts as well
  // as their names.
  EXPECT_EQ(service->interfaces(), (std::vector<std::string>{"provided com_frm_ctrl ComFrmCtrl",
                                                             "provided com_fk ComFk", "provided com_move ComMove"}));
  EXPECT_EQ(c().config().boundKeys(), (std::vector<std::string>{"n_size", "m_max", "arrival_timeout"}));
  // The test itself calls no set_param(), so this line shows that the gains 1, 200 and 200 are
  // already put in force by the time start() returns.
  EXPECT_TRUE(logged("set_param() was completed:k_gain = 1.000000, v_max = 200.000000, k_pos_rot = 200.000000"))
      << log();
}

// One configuration and the refusals it must draw. Each refusal is the full text "key = value:
// reason", compared as a whole with what validate() returns and looked for again in the log.
struct ConfigCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> conf;
  std::vector<std::string> refusals;  // empty: activation accepted
};
// GoogleTest prints a parameter through this operator when a case fails; without it the output
// would be a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const ConfigCase& c) { return os << c.name; }

// Joins the fixture's helpers with GetParam(), which TEST_P needs.
class ArmRateControlConfig : public ArmRateControlTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ArmRateControlConfig, activation_refuses_each_bad_value_naming_its_key) {
  const ConfigCase& k = GetParam();
  start(k.conf);
  // validate() is asked directly before the activation, so the verdict is checked on its own first
  // and then through the state and the log that follow from it.
  const morlet::ConfigCheck check = c().validate();
  // Equality of the lists also rules out a second refusal: a bad key must not drag a good one
  // along with it.
  EXPECT_EQ(check.refusals(), k.refusals);
  harness_->activate();
  if (k.refusals.empty()) {
    EXPECT_EQ(harness_->state(), RTC::LifeCycleState::Active) << log();
    return;
  }
  EXPECT_EQ(harness_->state(), RTC::LifeCycleState::Error);
  for (const std::string& refusal : k.refusals) EXPECT_TRUE(logged(" ERROR ArmRateControl0: " + refusal)) << log();
  // No move is taken from a component that refused to run.
  std::future<std::string> move = moveTo(vec(0, 0, 700), vec(0, 0, 0));
  // The wait is bounded and well below the stored arrival_timeout of 60 s, so a move_to() that was
  // taken and now waits for an arrival shows up as a failure here.
  ASSERT_EQ(move.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(move.get(), "move_to() refused: the arm rate control is not active");
}

// Written once because several cases expect the same text behind a different "key = value: ". A
// change to the component's wording has to be followed here word for word.
const char* const kJointsReason = "the arm has 6 joints (its kinematics, Jacobian and speed floors are six wide)";
const char* const kTimeoutReason = "must be a number of seconds above 0, at most 86400";

// The row-capacity texts are those of svd_size_problem(), whose checks run in order: m_max = 0 is
// also less than six columns, but the check for a positive capacity comes first, so only that
// reason is expected. m_max = 5 passes it and fails the next, while 6 is the smallest value that
// passes both. The case names become part of the test names and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArmRateControlConfig,
    ::testing::Values(
        ConfigCase{"stored_default_n_size", {}, {std::string("n_size = 7: ") + kJointsReason}},
        ConfigCase{"five_joints", {{"n_size", "5"}}, {std::string("n_size = 5: ") + kJointsReason}},
        ConfigCase{"no_joints", {{"n_size", "0"}}, {std::string("n_size = 0: ") + kJointsReason}},
        ConfigCase{"fewer_rows_than_joints",
                   {{"n_size", "6"}, {"m_max", "5"}},
                   {"m_max = 5: the row capacity must be at least the number of columns"}},
        ConfigCase{"no_rows", {{"n_size", "6"}, {"m_max", "0"}}, {"m_max = 0: the row capacity must be positive"}},
        ConfigCase{"zero_timeout",
                   {{"n_size", "6"}, {"arrival_timeout", "0"}},
                   {std::string("arrival_timeout = 0: ") + kTimeoutReason}},
        ConfigCase{"negative_timeout",
                   {{"n_size", "6"}, {"arrival_timeout", "-5"}},
                   {std::string("arrival_timeout = -5: ") + kTimeoutReason}},
        ConfigCase{"timeout_beyond_a_day",
                   {{"n_size", "6"}, {"arrival_timeout", "100000"}},
                   {std::string("arrival_timeout = 100000: ") + kTimeoutReason}},
        ConfigCase{"six_joints_six_rows", {{"n_size", "6"}, {"m_max", "6"}}, {}},
        // The solver's storage follows the six rows a cycle uses, not m_max.
        ConfigCase{"rows_far_beyond_use", {{"n_size", "6"}, {"m_max", "40000000"}}, {}},
        ConfigCase{"deployment", {{"n_size", "6"}, {"m_max", "100"}, {"arrival_timeout", "0.5"}}, {}}),
    [](const ::testing::TestParamInfo<ConfigCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Samples.

TEST_F(ArmRateControlTest, with_six_joints_writes_six_zeros_per_sample_before_and_after_activation) {
  // The comparison with a list of one entry checks two things at once: one velocity sample goes
  // out per sample fed, and it holds six exact zeros. The same is asked of the inactive component,
  // so whatever reads "Vel" gets zeros before the activation too.
  start();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(feed(kBent), std::vector<Angles>{kZeros6}) << "inactive, sample " << k;
  harness_->activate();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(feed(kBent), std::vector<Angles>{kZeros6}) << "active, sample " << k;
  // Extra values are not joints of the arm.
  EXPECT_EQ(feed({0.1, 0.4, 0.8, 0.2, 0.6, 0.1, 0.05}), std::vector<Angles>{kZeros6});
}

// With n_size 7 there is no sample that can be used: six values fail the count, and seven pass it
// but do not fit the arm's six joints. Hence two different warnings, and nothing on "Vel" for
// either.
TEST_F(ArmRateControlTest, drops_samples_it_cannot_use_with_a_warning_and_writes_zeros_for_non_finite_angles) {
  start({});  // the stored default n_size 7
  EXPECT_TRUE(feed(kBent).empty()) << "six values are fewer than n_size 7";
  EXPECT_TRUE(logged("WARN ExecTh: joint-angle sample of 6 values, fewer than n_size = 7: dropped")) << log();
  EXPECT_TRUE(feed({0.1, 0.4, 0.8, 0.2, 0.6, 0.1, 0.0}).empty()) << "seven joints are not the arm's";
  EXPECT_TRUE(logged("WARN ExecTh: n_size = 7: the arm has 6 joints; joint-angle sample dropped")) << log();

  // A fresh component and an empty log for the second half, so that the warnings looked for below
  // cannot be those of the first. running() also renews the port pointers, which went stale with
  // the old harness.
  harness_.reset();
  log_.str("");
  running();
  EXPECT_TRUE(feed({0.1, 0.2, 0.3, 0.4, 0.5}).empty());
  EXPECT_TRUE(feed({}).empty());
  EXPECT_TRUE(logged("joint-angle sample of 5 values, fewer than n_size = 6: dropped")) << log();
  EXPECT_TRUE(logged("joint-angle sample of 0 values, fewer than n_size = 6: dropped")) << log();
  // Unlike a sample that is too short, this one is answered. The cycle gets no pose from a
  // non-finite angle and its result is zero velocities, so the arm is told to stand still.
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(feed({0.1, 0.4, bad, 0.2, 0.6, 0.1}), std::vector<Angles>{kZeros6}) << bad;
  }
  EXPECT_TRUE(logged("joint-angle sample with a value that is not a finite number")) << log();
}

TEST_F(ArmRateControlTest, takes_a_live_change_of_n_size_only_at_the_next_activation) {
  running();
  harness_->setConfig("n_size", "7");
  harness_->step();  // the configuration is applied
  // Had the cycle taken over the 7 here, a sample of six values would be too short and feed()
  // would return nothing. The one sample of zeros shows that it still works with 6.
  EXPECT_EQ(feed(kBent), std::vector<Angles>{kZeros6}) << "the cycle keeps the sizes of its activation";
  harness_->deactivate();
  EXPECT_EQ(feed(kBent), std::vector<Angles>{kZeros6});
  // Only now is the new value read, and it is refused like a wrong value present from the start.
  harness_->activate();
  EXPECT_EQ(harness_->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(logged(std::string("n_size = 7: ") + kJointsReason)) << log();
}

// The pairs cover a plain difference, a borrow from the seconds (12.25 - 10.75 = 1.5), equal
// stamps and a first stamp that lies earlier. In that last one 7 - 10 in 32-bit unsigned
// arithmetic is 2^32 - 3 = 4294967293, not -3.
TEST(ArmRateControlTime, calc_tm_dif_gives_the_seconds_from_the_second_stamp_to_the_first) {
  struct Case {
    unsigned a_sec, a_nsec, b_sec, b_nsec;
    double seconds;
  };
  const Case cases[] = {
      {10, 500000000, 10, 0, 0.5}, {11, 0, 10, 999999999, 1e-9}, {12, 250000000, 10, 750000000, 1.5},
      {10, 0, 10, 0, 0.0},         {7, 0, 10, 0, 4294967293.0},  // the unsigned seconds wrap
  };
  for (const Case& k : cases) {
    RTC::Time a, b;
    a.sec = k.a_sec;
    a.nsec = k.a_nsec;
    b.sec = k.b_sec;
    b.nsec = k.b_nsec;
    // EXPECT_FLOAT_EQ allows four units in the last place of a float. The 1e-9 case still demands
    // care with rounding: 0.999999999 held as a float is already 1, and the difference would come
    // out as 0.
    EXPECT_FLOAT_EQ(calc_tm_dif(a, b), static_cast<float>(k.seconds)) << k.a_sec << "." << k.a_nsec;
  }
}

// ---------------------------------------------------------------------------
// The services' refusals.

TEST_F(ArmRateControlTest, refuses_a_move_at_once_while_not_active) {
  // Two ways of being inactive are tried, before the first activation and after a deactivation,
  // since the second has to undo what the activation set up.
  start();
  std::future<std::string> before = moveTo(vec(100, 0, 600), vec(0, 0, 0));
  ASSERT_EQ(before.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "move_to waited";
  EXPECT_EQ(before.get(), "move_to() refused: the arm rate control is not active");
  harness_->activate();
  harness_->deactivate();
  std::future<std::string> after = moveTo(vec(100, 0, 600), vec(0, 0, 0));
  ASSERT_EQ(after.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "move_to waited";
  EXPECT_EQ(after.get(), "move_to() refused: the arm rate control is not active");
  EXPECT_EQ(feed(kBent), std::vector<Angles>{kZeros6});
}

TEST_F(ArmRateControlTest, refuses_every_non_finite_argument_and_keeps_what_it_had) {
  running();
  for (double bad : {kNaN, kInf, -kInf}) {
    // One bad value at a time, so that no other can cause the refusal: i = 0 to 2 falls on the
    // position, 3 to 5 on the angles; i = 4, for example, is abc.pos[1].
    for (int i = 0; i < 6; ++i) {
      ::Vector pos = vec(100, 0, 600), abc = vec(0, 0, 0);
      (i < 3 ? pos : abc).pos[i % 3] = bad;
      std::future<std::string> move = moveTo(pos, abc);
      ASSERT_EQ(move.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      const std::string reason = move.get();
      // rfind() with position 0 can match only at the very start, which makes this a test for the
      // prefix.
      EXPECT_EQ(reason.rfind("move_to() refused: pos = [", 0), 0u) << reason;
      EXPECT_NE(reason.find("every value must be a finite number"), std::string::npos) << reason;
    }
    EXPECT_THROW(c().frmCtrl().set_param(bad, 200.0, 200.0), ArmRefused);
    EXPECT_THROW(c().frmCtrl().set_param(1.0, bad, 200.0), ArmRefused);
    EXPECT_THROW(c().frmCtrl().set_param(1.0, 200.0, bad), ArmRefused);
    // Each round starts from the identity frame and spoils a single element: i = 7 is mat[2][1], i
    // = 9 is the first of the position.
    for (int i = 0; i < 12; ++i) {
      ::Frame tool{};
      for (int r = 0; r < 3; ++r) tool.mat[r][r] = 1.0;
      if (i < 9)
        tool.mat[i / 3][i % 3] = bad;
      else
        tool.pos[i - 9] = bad;
      EXPECT_THROW(c().fk().set_tool(tool), ArmRefused) << "element " << i;
    }
  }
  // Still the values set at the start: a refused set_param() must not have stored the good
  // arguments that came with the bad one.
  const armratecontrol::RateGains gains = c().frmCtrl().gains();
  EXPECT_EQ(gains.k_gain, 1.0);
  EXPECT_EQ(gains.v_max, 200.0);
  EXPECT_EQ(gains.k_pos_rot, 200.0);
  EXPECT_FALSE(c().move().moving());
  // The tool frame is still the flange: a sample at the zero pose puts the
  // tool at (0, 0, 755), so a move there arrives at once.
  std::future<std::string> move = moveTo(vec(0, 0, 755), vec(0, 0, 0));
  // Waits up to 5 s until the other thread has set its target. Only one sample is fed afterwards,
  // and if it went through before the move began it would be spent on no move and the arrival
  // would not come.
  ASSERT_TRUE([&] {
    for (int k = 0; k < 1000 && !c().move().moving(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return c().move().moving();
  }());
  feed(kZeros6);
  ASSERT_EQ(move.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(move.get(), "");
}

// ---------------------------------------------------------------------------
// Moves.

// Waits until the move_to of another thread has set its target.
::testing::AssertionResult moveStarted(ArmRateControl& c) {
  // Up to 2000 polls of 5 ms, about 10 s. It tells only that some move runs, so it suits the first
  // move of a test; when one replaces another, targetTaken() is needed.
  for (int k = 0; k < 2000; ++k) {
    if (c.move().moving()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ::testing::AssertionFailure() << "waited 10 s for move_to to start its move in vain";
}

// Waits until the move in progress drives to `target`: a move_to of another
// thread has replaced the target.
::testing::AssertionResult targetTaken(ArmRateControl& c, const FRAME& target) {
  for (int k = 0; k < 2000; ++k) {
    std::uint64_t move = 0;
    const FRAME now = c.move().reference(&move);
    bool same = true;
    // The position alone identifies the target, to within 1e-6 mm, so the two targets of a test
    // must differ in position and not just in orientation.
    for (int i = 0; i < 3; ++i) same = same && std::fabs(now.pos[i] - target.pos[i]) < 1e-6;
    if (same && c.move().moving()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ::testing::AssertionFailure() << "waited 10 s for move_to to take the new target in vain";
}

// A target that the arm reaches: the tool frame of other joint angles.
struct Target {
  ::Vector pos;
  ::Vector abc_deg;
  // The same target as the two vectors above, kept as a frame so that the tests can measure the
  // remaining error without converting back from degrees.
  FRAME frame;
};
// Taking the target from joint angles by forward kinematics guarantees that a solution exists.
// move_to() wants a position and three angles in degrees, so the rotation matrix goes through
// mabc() and from radians to degrees.
Target reachable(const Angles& th) {
  Target t;
  t.frame = toolFrame(th);
  double abc[3];
  armratecontrol::mabc(t.frame.mat, abc);
  t.pos = vec(t.frame.pos[0], t.frame.pos[1], t.frame.pos[2]);
  t.abc_deg = vec(abc[0] * 180.0 / kArmPi, abc[1] * 180.0 / kArmPi, abc[2] * 180.0 / kArmPi);
  return t;
}

TEST_F(ArmRateControlTest, a_move_brings_the_tool_frame_within_the_tolerance_then_writes_zeros) {
  running();
  const Target target = reachable({0.4, 0.6, 0.5, -0.3, 0.9, 0.4});
  // Guards the test itself: were the start within the tolerance already, the move would end
  // without having driven anything.
  ASSERT_GT(combinedError(toolFrame(kBent), target.frame), 100.0) << "the target lies well away from the start";

  std::future<std::string> move = moveTo(target.pos, target.abc_deg);
  ASSERT_TRUE(moveStarted(c()));
  std::vector<Angles> first = feed(kBent);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0], kZeros6) << "the move drives the joints";
  std::vector<Angles> written;
  // Starts from kBent again: the velocities of the sample fed above were looked at but not
  // integrated, and they are not in the written list either.
  const Angles reached = playArm(kBent, move, 6000, 0.01, &written);
  ASSERT_EQ(move.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "no arrival in 60 s of arm time";
  EXPECT_EQ(move.get(), "");

  // The tolerance is 1; the small margin allows for rounding between the test's own kinematics and
  // the component's.
  EXPECT_LE(combinedError(toolFrame(reached), target.frame), 1.0 + 1e-6);
  // The sample that arrives writes the velocities before it once more;
  // zeros come from the next one on.
  while (!written.empty() && written.back() == kZeros6) written.pop_back();
  // Two samples have to remain once the zeros are stripped, or the comparison of the last with the
  // one before it would read outside the list.
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[written.size() - 1], written[written.size() - 2]);
  // Both values of the controller state must turn up in the log within one move, as it is reported
  // only when it changes.
  EXPECT_TRUE(logged("INFO ExecTh: state was changed:0")) << log();
  EXPECT_TRUE(logged("INFO ExecTh: state was changed:1")) << log();
  EXPECT_TRUE(logged("INFO ExecTh: \n    current position:[")) << log();
  EXPECT_TRUE(logged("INFO ComMoveSVC_impl: move_to() was completed.\n    reference position:[")) << log();
  EXPECT_TRUE(logged("INFO ComFrmCtrlSVC_impl: calc_vel() was completed:p_vel = [")) << log();
  EXPECT_TRUE(logged("INFO ExecTh: _Interval: ")) << log();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(feed(reached), std::vector<Angles>{kZeros6}) << "after arrival, sample " << k;
}

TEST_F(ArmRateControlTest, a_second_move_replaces_the_target_and_the_first_caller_is_told_the_arm_went_there) {
  running();
  const Target first = reachable({0.4, 0.6, 0.5, -0.3, 0.9, 0.4});
  const Target second = reachable({-0.2, 0.5, 0.9, 0.3, 0.4, -0.2});
  std::future<std::string> move1 = moveTo(first.pos, first.abc_deg);
  ASSERT_TRUE(moveStarted(c()));
  // Gets the arm under way to the first target, so that the second one replaces a move that is
  // really running.
  const Angles th = drive(kBent, 20);
  std::future<std::string> move2 = moveTo(second.pos, second.abc_deg);
  // Without this wait the samples below might still drive to the first target for a while, and the
  // check on the first caller could run before anything was replaced.
  ASSERT_TRUE(targetTaken(c(), second.frame));
  // Both calls wait for the move to the second target; only its caller
  // arrived, the first is told where the arm went instead.
  EXPECT_EQ(move1.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the first caller returned early";
  const Angles reached = playArm(th, move2, 6000);
  ASSERT_EQ(move2.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "no arrival in 60 s of arm time";
  ASSERT_EQ(move1.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the first caller still waits";
  EXPECT_EQ(move2.get(), "");
  const std::string replaced = move1.get();
  EXPECT_EQ(replaced.rfind("move_to() replaced: the arm went to the newer target [", 0), 0u) << replaced;
  // %g writes six significant digits, and the component's message has to use the same format for
  // this search to succeed.
  EXPECT_NE(replaced.find(quarn::sprintf("[%g, %g, %g] mm", second.pos.pos[0], second.pos.pos[1], second.pos.pos[2])),
            std::string::npos)
      << replaced;
  EXPECT_NE(replaced.find(", not to this one"), std::string::npos) << replaced;
  EXPECT_LE(combinedError(toolFrame(reached), second.frame), 1.0 + 1e-6);
  // Both errors are checked, because the first target must be clearly missed for the arrival at
  // the second to prove anything.
  EXPECT_GT(combinedError(toolFrame(reached), first.frame), 50.0) << "the arm went to the first target";
}

// Two callers: A's target lies out of reach, B's replaces it half way
// through A's wait. A's time-out ends A's wait only: B's move runs on and
// arrives.
TEST_F(ArmRateControlTest, a_callers_time_out_ends_only_its_own_wait_and_the_newer_move_runs_on) {
  // On the clock: A begins at 0 s and gives up at about 2 s; B begins at about 1 s and has until
  // about 3 s. The test stands still until A has given up, so the samples that bring B to its
  // target must all be played in the second or so that is left.
  running({{"n_size", "6"}, {"arrival_timeout", "2"}});
  const Target second = reachable({-0.2, 0.5, 0.9, 0.3, 0.4, -0.2});
  const auto a_began = std::chrono::steady_clock::now();
  // 2 m above the base: the stretched arm reaches 755 mm.
  std::future<std::string> a = moveTo(vec(0, 0, 2000), vec(0, 0, 0));
  ASSERT_TRUE(moveStarted(c()));
  // The arm moves for 20 samples towards a point it cannot reach and then stands at th; no sample
  // is fed again until A has given up.
  const Angles th = drive(kBent, 20);
  // B comes a second into A's wait, so that A's time-out falls a second
  // before B's.
  std::this_thread::sleep_until(a_began + std::chrono::seconds(1));
  std::future<std::string> b = moveTo(second.pos, second.abc_deg);
  ASSERT_TRUE(targetTaken(c(), second.frame));

  ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "A's time-out never ended A's wait";
  const std::string a_reason = a.get();
  EXPECT_EQ(a_reason.rfind("move_to() gave up: no arrival within arrival_timeout = 2 s; a newer move_to replaced "
                           "this target and the arm goes on to [",
                           0),
            0u)
      << a_reason;
  // Checked right after A has returned, while B still has about a second of its own time left, so
  // a B that has ended here was ended by A.
  EXPECT_EQ(b.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "A's time-out ended B's wait: " << b.get();
  EXPECT_TRUE(c().move().moving()) << "A's time-out stopped B's move";
  // moving() alone would not show that the target is still being followed; a sample with
  // velocities other than zero does.
  const std::vector<Angles> driving = feed(th);
  ASSERT_EQ(driving.size(), 1u);
  EXPECT_NE(driving[0], kZeros6) << "B's move no longer drives the joints";

  const Angles reached = playArm(th, b, 6000);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "no arrival in 60 s of arm time";
  EXPECT_EQ(b.get(), "");
  EXPECT_LE(combinedError(toolFrame(reached), second.frame), 1.0 + 1e-6);
}

// A move that ends without reaching its target is refused with the reason;
// only an arrival returns.
struct UnreachedCase {
  // The gains and the target are chosen so that the arithmetic of the very first cycle breaks
  // down, each case at a different stage.
  std::string name;
  double k_gain, v_max, k_pos_rot;
  double x_mm;  // of the target (x, 0, 600)
  std::string reason;
};
std::ostream& operator<<(std::ostream& os, const UnreachedCase& c) { return os << c.name; }

class ArmRateControlUnreached : public ArmRateControlTest, public ::testing::WithParamInterface<UnreachedCase> {};

TEST_P(ArmRateControlUnreached, the_move_is_stopped_and_the_caller_told_why) {
  const UnreachedCase& k = GetParam();
  running();
  // Set before the move is requested, so the first cycle of the move already works with these
  // gains.
  c().frmCtrl().set_param(k.k_gain, k.v_max, k.k_pos_rot);
  std::future<std::string> move = moveTo(vec(k.x_mm, 0, 600), vec(0, 0, 0));
  ASSERT_TRUE(moveStarted(c()));
  // One sample decides it: the cycle that finds it cannot drive stops the move and writes zeros
  // itself, without letting a single velocity out.
  EXPECT_EQ(feed(kBent), std::vector<Angles>{kZeros6});
  ASSERT_EQ(move.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "move_to still waits";
  EXPECT_EQ(move.get(), k.reason);
  EXPECT_FALSE(c().move().moving());
  EXPECT_FALSE(logged("move_to() was completed.")) << log();
  EXPECT_EQ(feed(kBent), std::vector<Angles>{kZeros6});
  // A target that cannot be driven to ends the move only; the component stays active and can take
  // another.
  EXPECT_EQ(harness_->state(), RTC::LifeCycleState::Active);
}

// 1e200 squared would be 1e400, beyond the largest double of about 1.8e308, so the error itself
// becomes infinite. 1e150 squared is 1e300 and still fits: that case gets past the check of the
// error and fails only in the velocity law, which is why the two reasons differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArmRateControlUnreached,
    ::testing::Values(
        // The distance squared overflows.
        UnreachedCase{"target_out_of_all_reach", 1.0, 200.0, 200.0, 1e200,
                      "move_to() stopped: the error to the target is not a finite number; the arm holds where it is"},
        // A finite error of 1e150 mm at the capped speed of 1e300 mm/s: the
        // velocity overflows.
        UnreachedCase{"velocity_beyond_any_number", 1e300, 1e300, 200.0, 1e150,
                      "move_to() stopped: the velocity law gives no usable velocity towards the target; the arm "
                      "holds where it is"}),
    [](const ::testing::TestParamInfo<UnreachedCase>& p) { return p.param.name; });

TEST_F(ArmRateControlTest, velocities_below_a_joint_floor_are_raised_to_it_with_their_sign) {
  running();
  // A pure translation along base x from a bent pose needs some joints to
  // turn slowly; every joint must still run at least at its floor.
  const FRAME start = toolFrame(kBent);
  // The target keeps the orientation of the start and differs by 50 mm along x alone, so no
  // rotation is asked of the arm.
  double abc[3];
  armratecontrol::mabc(start.mat, abc);
  std::future<std::string> move =
      moveTo(vec(start.pos[0] + 50.0, start.pos[1], start.pos[2]),
             vec(abc[0] * 180.0 / kArmPi, abc[1] * 180.0 / kArmPi, abc[2] * 180.0 / kArmPi));
  ASSERT_TRUE(moveStarted(c()));
  const std::vector<Angles> out = feed(kBent);
  ASSERT_EQ(out.size(), 1u);
  // The lowest speeds in rad/s, joint 1 first. They are written out here as numbers of their own,
  // so a change to the component's floors has to be made here too.
  const double floors[6] = {0.006, 0.005, 0.006, 0.012, 0.014, 0.031};
  for (std::size_t j = 0; j < 6; ++j) EXPECT_GE(std::fabs(out[0][j]), floors[j]) << "joint " << j + 1;
  // The move is not played to its end. Deactivating releases the waiting caller; otherwise the
  // future's destructor would hold the test until the arrival time-out.
  harness_->deactivate();
  ASSERT_EQ(move.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The target is the tool frame of the very angles that are fed, so the first cycle finds the error
// within the tolerance and arrives without having driven.
TEST_F(ArmRateControlTest, a_target_already_within_the_tolerance_ends_the_move_at_once) {
  running();
  const Target here = reachable(kBent);
  std::future<std::string> move = moveTo(here.pos, here.abc_deg);
  ASSERT_TRUE(moveStarted(c()));
  EXPECT_EQ(feed(kBent), std::vector<Angles>{kZeros6}) << "the arrival sample repeats the zeros before it";
  ASSERT_EQ(move.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the move did not end";
  EXPECT_EQ(move.get(), "");
  EXPECT_EQ(feed(kBent), std::vector<Angles>{kZeros6});
}

struct CutCase {
  std::string name;
  // A plain function pointer is enough, as the lambdas in the cases capture nothing and convert to
  // it.
  void (*cut)(Harness&);
  std::string reason;
};
std::ostream& operator<<(std::ostream& os, const CutCase& c) { return os << c.name; }

class ArmRateControlCut : public ArmRateControlTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ArmRateControlCut, a_move_cut_short_refuses_the_caller_with_the_reason_and_leaves_zero_velocities) {
  running();
  const Target target = reachable({0.4, 0.6, 0.5, -0.3, 0.9, 0.4});
  std::future<std::string> move = moveTo(target.pos, target.abc_deg);
  ASSERT_TRUE(moveStarted(c()));
  Angles th = kBent;
  // Written out instead of calling drive(), because every sample must have velocities other than
  // zero. The cut then falls in mid-move, and the zeros expected after it show that the last
  // velocities are not sent again.
  for (int k = 0; k < 20; ++k) {
    const std::vector<Angles> out = feed(th);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_NE(out[0], kZeros6) << "moving, sample " << k;
    for (std::size_t j = 0; j < 6; ++j) th[j] += out[0][j] * 0.01;
  }
  // Runs on the test's thread while the other still waits in move_to(), so it is the cut that has
  // to wake the caller, and with its own reason.
  GetParam().cut(*harness_);
  ASSERT_EQ(move.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "move_to still waits";
  EXPECT_EQ(move.get(), GetParam().reason);
  EXPECT_FALSE(logged("move_to() was completed.")) << log();
  EXPECT_FALSE(c().move().moving());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(feed(th), std::vector<Angles>{kZeros6}) << "after the cut, sample " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArmRateControlCut,
    ::testing::Values(CutCase{"deactivation", [](Harness& h) { h.deactivate(); },
                              "move_to() stopped: the arm rate control was deactivated before the arm arrived; the "
                              "arm holds where it is"},
                      // The way into the error state is onAborting.
                      CutCase{"error_then_reset",
                              [](Harness& h) {
                                // The fault is reported first and takes effect in the step that
                                // follows. The state is checked before the reset, since afterwards
                                // nothing would show that the error state was ever entered.
                                h.component().reportFault();
                                h.step();
                                ASSERT_EQ(h.state(), RTC::LifeCycleState::Error);
                                h.reset();
                              },
                              "move_to() stopped: the arm rate control went into error before the arm arrived; the "
                              "arm holds where it is"}),
    [](const ::testing::TestParamInfo<CutCase>& p) { return p.param.name; });

TEST_F(ArmRateControlTest, a_move_that_does_not_arrive_in_time_is_stopped_and_refused) {
  running({{"n_size", "6"}, {"arrival_timeout", "0.3"}});
  const Target target = reachable({0.4, 0.6, 0.5, -0.3, 0.9, 0.4});
  // Taken before the call starts, so the time measured below cannot come out shorter than the wait
  // itself.
  const auto began = std::chrono::steady_clock::now();
  std::future<std::string> move = moveTo(target.pos, target.abc_deg);
  ASSERT_TRUE(moveStarted(c()));
  // The arm does not follow: the same angles again and again.
  std::vector<Angles> out = feed(kBent);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0], kZeros6);
  ASSERT_EQ(move.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "move_to never gave up";
  // Only the lower limit is strict, to catch a move given up too early; the upper one is the
  // generous 30 s above, which a busy machine can keep.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
  EXPECT_EQ(move.get(), "move_to() stopped: no arrival within arrival_timeout = 0.3 s; the arm holds where it is");
  EXPECT_FALSE(c().move().moving());
  // The same angles drew velocities while the move ran, so the zeros now come from the time-out
  // and not from the pose.
  EXPECT_EQ(feed(kBent), std::vector<Angles>{kZeros6});
  EXPECT_EQ(harness_->state(), RTC::LifeCycleState::Active) << "a late arrival is no fault of the component";
}

TEST_F(ArmRateControlTest, a_tool_frame_set_through_the_service_moves_the_tool_point_from_the_next_sample) {
  running();
  // 100 mm beyond the flange along its z axis: at the zero pose the tool
  // point is at (0, 0, 855), so a move there arrives at once.
  ::Frame tool{};
  // An identity rotation keeps the tool's axes parallel to the flange's, so the offset below acts
  // along the flange's own z axis.
  for (int r = 0; r < 3; ++r) tool.mat[r][r] = 1.0;
  tool.pos[2] = 100.0;
  c().fk().set_tool(tool);
  EXPECT_TRUE(logged("set_tool() was completed.\n    tool position:[0.000000, 0.000000, 100.000000 ]")) << log();
  std::future<std::string> there = moveTo(vec(0, 0, 855), vec(0, 0, 0));
  ASSERT_TRUE(moveStarted(c()));
  // A single sample has to do. If the tool were not yet in force, the flange at 755 would be 100
  // mm away from the target, and the move would start driving instead of arriving.
  feed(kZeros6);
  ASSERT_EQ(there.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the tool point is not at 855";
  EXPECT_EQ(there.get(), "");

  // Then a real move with the tool: the tool point, not the flange, ends
  // at the target.
  FRAME tool_frame{};
  // The same tool once more in the type that the test's kinematics take; the two have to agree, or
  // the target and the checks below would describe another tool point.
  for (int r = 0; r < 3; ++r) tool_frame.mat[r][r] = 1.0;
  tool_frame.pos[2] = 100.0;
  const Angles goal = {0.4, 0.6, 0.5, -0.3, 0.9, 0.4};
  const FRAME target = toolFrame(goal, &tool_frame);
  double abc[3];
  armratecontrol::mabc(target.mat, abc);
  std::future<std::string> move =
      moveTo(vec(target.pos[0], target.pos[1], target.pos[2]),
             vec(abc[0] * 180.0 / kArmPi, abc[1] * 180.0 / kArmPi, abc[2] * 180.0 / kArmPi));
  ASSERT_TRUE(moveStarted(c()));
  const Angles reached = playArm(kBent, move, 6000);
  ASSERT_EQ(move.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "no arrival in 60 s of arm time";
  EXPECT_EQ(move.get(), "");
  // Measured twice at the same angles: with the tool the error is within the tolerance, without it
  // the flange is still far from the target. Together they show which of the two points was
  // steered.
  EXPECT_LE(combinedError(toolFrame(reached, &tool_frame), target), 1.0 + 1e-6);
  EXPECT_GT(combinedError(toolFrame(reached), target), 50.0) << "the flange stays 100 mm short of the target";
}

}  // namespace
