// The selector stepped by hand through the middleware's harness, with the
// host clock and the end-of-cycle pause replaced: the joystick gap table,
// commands new in the same cycle, queued commands, what is copied, the log
// lines, lifecycle, and commands that are not finite numbers (never
// forwarded; a joystick one still holds the autonomous input off).
#include "VelocitySelector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "morlet/testing/ComponentHarness.h"

namespace {

using Harness = morlet::testing::ComponentHarness<VelocitySelector>;
using velocity_selector::HostTime;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Ulx::TimedVelocity command(double vx, double vy, double w) {
  Ulx::TimedVelocity v;
  v.tm.sec = 0;
  v.tm.nsec = 0;
  v.vx = vx;
  v.vy = vy;
  v.w = w;
  return v;
}

// An active selector whose clock reads `now` and whose pauses are counted,
// with feeders on both inputs, a tap on the output and the log captured.
class VelocitySelectorCycle : public ::testing::Test {
 protected:
  VelocitySelectorCycle() {
    morlet::LogSettings::setSink(&log_);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
    morlet::LogSettings::setRepeatWindow(0.0);
    harness_.component().setClock([this] { return now_; });
    harness_.component().setPause([this](std::chrono::microseconds p) { pauses_.push_back(p); });
    if (!harness_.initialize()) throw std::runtime_error("VelocitySelector refused to initialise");
    joystick_ = &harness_.feed<Ulx::TimedVelocity>("inVelJoy");
    autonomous_ = &harness_.feed<Ulx::TimedVelocity>("inVelAuto");
    out_ = &harness_.tap<Ulx::TimedVelocity>("outVel");
    harness_.activate();
  }
  ~VelocitySelectorCycle() override {
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  // One cycle with the clock at `at`; returns what it wrote.
  std::vector<Ulx::TimedVelocity> stepAt(HostTime at) {
    now_ = at;
    harness_.step();
    return out_->take();
  }

  HostTime now_{1700000000, 0};
  std::vector<std::chrono::microseconds> pauses_;
  std::ostringstream log_;
  Harness harness_{velocityselector_spec};
  morlet::testing::Feeder<Ulx::TimedVelocity>* joystick_ = nullptr;
  morlet::testing::Feeder<Ulx::TimedVelocity>* autonomous_ = nullptr;
  morlet::testing::Tap<Ulx::TimedVelocity>* out_ = nullptr;
};

TEST_F(VelocitySelectorCycle, registers_its_three_ports_for_the_flat_velocity_record) {
  for (const char* name : {"inVelJoy", "inVelAuto"}) {
    morlet::InPortBase* port = harness_.component().findInPort(name);
    ASSERT_NE(port, nullptr) << name;
    EXPECT_EQ(port->dataType().name, "TimedVelocity");
    EXPECT_EQ(port->dataType().repository_id, "IDL:Ulx/TimedVelocity:1.0");
  }
  morlet::OutPortBase* out = harness_.component().findOutPort("outVel");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->dataType().repository_id, "IDL:Ulx/TimedVelocity:1.0");
}

// A joystick command read at `joystick` (unless there is none), then an
// autonomous command read at `autonomous`.
struct GapCase {
  std::string name;
  bool joystick_first;
  HostTime joystick;
  HostTime autonomous;
  bool forwarded;
};

std::ostream& operator<<(std::ostream& os, const GapCase& c) { return os << c.name; }

class VelocitySelectorGap : public VelocitySelectorCycle, public ::testing::WithParamInterface<GapCase> {};

TEST_P(VelocitySelectorGap, passes_autonomous_commands_only_after_half_a_second_of_joystick_silence) {
  const GapCase& c = GetParam();
  if (c.joystick_first) {
    joystick_->write(command(0.1, 0.0, 0.0));
    const auto out = stepAt(c.joystick);
    ASSERT_EQ(out.size(), 1u) << "a joystick command always passes";
    EXPECT_DOUBLE_EQ(out[0].vx, 0.1);
  }
  autonomous_->write(command(0.7, 0.0, -0.2));
  const auto out = stepAt(c.autonomous);
  if (c.forwarded) {
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].vx, 0.7);
    EXPECT_DOUBLE_EQ(out[0].w, -0.2);
  } else {
    EXPECT_TRUE(out.empty());
  }
  // Forwarded or dropped, the command was consumed.
  EXPECT_TRUE(stepAt({c.autonomous.sec + 10, c.autonomous.usec}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VelocitySelectorGap,
    ::testing::Values(
        GapCase{"three_tenths_of_a_second_dropped", true, {1700000000, 200000}, {1700000000, 500000}, false},
        GapCase{"exactly_500000_microseconds_dropped", true, {1700000000, 700000}, {1700000001, 200000}, false},
        GapCase{"500001_microseconds_forwarded", true, {1700000000, 700000}, {1700000001, 200001}, true},
        GapCase{"negative_gap_after_the_clock_was_set_back_forwarded", true, {1700000000, 0}, {1699999990, 0}, true},
        GapCase{"two_hours_of_silence_forwarded", true, {1700000000, 0}, {1700007200, 0}, true},
        GapCase{"never_any_joystick_command_forwarded", false, {0, 0}, {1700000000, 0}, true}),
    [](const auto& p) { return p.param.name; });

TEST_F(VelocitySelectorCycle, both_inputs_new_in_one_cycle_joystick_first_autonomous_judged_next_cycle) {
  joystick_->write(command(0.2, 0.0, 0.0));
  autonomous_->write(command(0.9, 0.0, 0.0));
  auto out = stepAt({1700000000, 0});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].vx, 0.2);

  // Read 0.1 s later, within the joystick's half second: consumed, dropped.
  EXPECT_TRUE(stepAt({1700000000, 100000}).empty());
  EXPECT_TRUE(stepAt({1700000010, 0}).empty()) << "nothing left to forward";

  // The same pair again, the next cycle coming 0.6 s later: forwarded then.
  joystick_->write(command(0.3, 0.0, 0.0));
  autonomous_->write(command(0.8, 0.0, 0.0));
  out = stepAt({1700000020, 0});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].vx, 0.3);
  out = stepAt({1700000020, 600000});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].vx, 0.8);
}

TEST_F(VelocitySelectorCycle, queued_joystick_commands_go_one_per_cycle_and_a_waiting_autonomous_one_is_judged_late) {
  // The autonomous command arrives first, but waits behind the joystick's.
  autonomous_->write(command(5.0, 0.0, 0.0));
  for (int i = 1; i <= 3; ++i) joystick_->write(command(0.1 * i, 0.0, 0.0));

  for (int i = 1; i <= 3; ++i) {
    const auto out = stepAt({1700000000, 1000 * i});
    ASSERT_EQ(out.size(), 1u) << "cycle " << i;
    EXPECT_DOUBLE_EQ(out[0].vx, 0.1 * i);
  }
  // Read 1 ms after the last joystick command: dropped, however long it waited.
  EXPECT_TRUE(stepAt({1700000000, 4000}).empty());
  autonomous_->write(command(6.0, 0.0, 0.0));
  EXPECT_TRUE(stepAt({1700000000, 503000}).empty()) << "500000 us after the last joystick read";
  autonomous_->write(command(7.0, 0.0, 0.0));
  const auto out = stepAt({1700000000, 503001});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].vx, 7.0);
}

TEST_F(VelocitySelectorCycle, copies_only_the_three_values_and_leaves_stamp_id_and_error_unset) {
  Ulx::TimedVelocity in = command(0.25, -0.5, 1.5);
  in.tm.sec = 77;
  in.tm.nsec = 88;
  in.id.length(1);
  in.id[0] = 5;
  in.error.length(2);
  in.error[0] = 0.1;
  in.error[1] = 0.2;
  joystick_->write(in);
  in.vx = -0.75;
  autonomous_->write(in);

  auto out = stepAt({1700000000, 0});
  ASSERT_EQ(out.size(), 1u);
  out.push_back(stepAt({1700000001, 0}).at(0));
  EXPECT_DOUBLE_EQ(out[0].vx, 0.25);
  EXPECT_DOUBLE_EQ(out[1].vx, -0.75);
  for (const auto& o : out) {
    EXPECT_DOUBLE_EQ(o.vy, -0.5);
    EXPECT_DOUBLE_EQ(o.w, 1.5);
    EXPECT_EQ(o.tm.sec, 0u);
    EXPECT_EQ(o.tm.nsec, 0u);
    EXPECT_EQ(o.id.length(), 0u);
    EXPECT_EQ(o.error.length(), 0u);
  }
}

TEST_F(VelocitySelectorCycle, pauses_one_millisecond_in_every_cycle_and_writes_nothing_without_new_data) {
  EXPECT_TRUE(stepAt({1700000000, 0}).empty());
  joystick_->write(command(0.1, 0.0, 0.0));
  EXPECT_EQ(stepAt({1700000000, 1000}).size(), 1u);
  autonomous_->write(command(0.1, 0.0, 0.0));
  EXPECT_TRUE(stepAt({1700000000, 2000}).empty()) << "dropped";
  EXPECT_TRUE(stepAt({1700000000, 3000}).empty());
  ASSERT_EQ(pauses_.size(), 4u);
  for (const auto& p : pauses_) EXPECT_EQ(p, std::chrono::microseconds(1000));
}

TEST_F(VelocitySelectorCycle, logs_each_forwarded_command_with_its_read_time_and_nothing_for_a_dropped_one) {
  joystick_->write(command(0.25, -0.5, 0.0));
  stepAt({1700000000, 123456});
  autonomous_->write(command(1.0, 2.0, 0.0));
  stepAt({1700000000, 223456});  // dropped
  autonomous_->write(command(0.125, 0.0, 0.0));
  stepAt({1700000042, 7});

  const std::string log = log_.str();
  EXPECT_NE(log.find("INFO VelocitySelector0: JoyStick vx:0.250000 vy:-0.500000 TimeStamp: 1700000000[s] "
                     "123456[usec]\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO VelocitySelector0: AUTO  vx:0.125000 vy:0.000000 TimeStamp: 1700000042[s] 7[usec]\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("vx:1.000000"), std::string::npos) << "a dropped command is not logged:\n" << log;
}

TEST_F(VelocitySelectorCycle, keeps_the_joystick_time_across_deactivation_and_writes_nothing_on_deactivation) {
  joystick_->write(command(0.1, 0.0, 0.0));
  ASSERT_EQ(stepAt({1700000000, 0}).size(), 1u);
  harness_.deactivate();
  EXPECT_TRUE(out_->take().empty());
  harness_.activate();
  autonomous_->write(command(0.6, 0.0, 0.0));
  EXPECT_TRUE(stepAt({1700000000, 300000}).empty()) << "the joystick time survived reactivation";
  autonomous_->write(command(0.6, 0.0, 0.0));
  EXPECT_EQ(stepAt({1700000000, 600000}).size(), 1u);
}

// A command from outside that is not a finite number is never forwarded to
// the drive unit. A joystick command is still a sign that the operator is
// driving: once read, it holds the autonomous commands off for half a
// second like any other joystick command.
struct NonFiniteCase {
  std::string name;
  Ulx::TimedVelocity command;
};

std::ostream& operator<<(std::ostream& os, const NonFiniteCase& c) { return os << c.name; }

class VelocitySelectorNonFinite : public VelocitySelectorCycle, public ::testing::WithParamInterface<NonFiniteCase> {};

TEST_P(VelocitySelectorNonFinite, a_joystick_command_that_is_not_finite_is_not_forwarded_but_holds_autonomous_off) {
  joystick_->write(GetParam().command);
  EXPECT_TRUE(stepAt({1700000000, 0}).empty());
  EXPECT_NE(log_.str().find("WARN VelocitySelector0: inVelJoy: command "), std::string::npos) << log_.str();
  EXPECT_NE(log_.str().find("is not a finite number; not forwarded"), std::string::npos) << log_.str();

  // Read 1 ms and then exactly 0.5 s after it: the operator still drives.
  autonomous_->write(command(0.4, 0.0, 0.0));
  EXPECT_TRUE(stepAt({1700000000, 1000}).empty()) << "within half a second of a joystick read";
  autonomous_->write(command(0.5, 0.0, 0.0));
  EXPECT_TRUE(stepAt({1700000000, 500000}).empty()) << "exactly 500000 us after the joystick read";
  autonomous_->write(command(0.6, 0.0, 0.0));
  const auto out = stepAt({1700000000, 500001});
  ASSERT_EQ(out.size(), 1u) << "more than half a second of joystick silence";
  EXPECT_DOUBLE_EQ(out[0].vx, 0.6);
}

TEST_F(VelocitySelectorCycle, an_operator_sending_garbage_between_good_commands_keeps_autonomous_off) {
  // Joystick commands every 0.4 s, every other one not finite, and an
  // autonomous command 0.3 s after each: 0.7 s after the last good joystick
  // command, but the operator has not let go, so none may pass.
  const auto at = [](std::int64_t us) { return HostTime{1700000000 + us / 1000000, us % 1000000}; };
  for (std::int64_t i = 0; i < 6; ++i) {
    joystick_->write(i % 2 ? command(kNaN, 0.0, 0.0) : command(0.2, 0.0, 0.0));
    EXPECT_EQ(stepAt(at(i * 400000)).size(), i % 2 ? 0u : 1u) << "joystick command " << i;
    autonomous_->write(command(0.9, 0.0, 0.0));
    EXPECT_TRUE(stepAt(at(i * 400000 + 300000)).empty()) << "autonomous command after joystick command " << i;
  }
}

TEST_P(VelocitySelectorNonFinite, an_autonomous_command_that_is_not_finite_is_dropped_and_logged) {
  autonomous_->write(GetParam().command);
  EXPECT_TRUE(stepAt({1700000000, 0}).empty());
  EXPECT_NE(log_.str().find("WARN VelocitySelector0: inVelAuto: command "), std::string::npos) << log_.str();
  EXPECT_NE(log_.str().find("is not a finite number; not forwarded"), std::string::npos) << log_.str();
  autonomous_->write(command(0.4, 0.0, 0.0));
  EXPECT_EQ(stepAt({1700000000, 1000}).size(), 1u) << "the next finite one still passes";
}

INSTANTIATE_TEST_SUITE_P(Cases, VelocitySelectorNonFinite,
                         ::testing::Values(NonFiniteCase{"nan_vx", command(kNaN, 0.0, 0.0)},
                                           NonFiniteCase{"infinite_vy", command(0.1, kInf, 0.0)},
                                           NonFiniteCase{"negative_infinite_w", command(0.1, 0.0, -kInf)}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
