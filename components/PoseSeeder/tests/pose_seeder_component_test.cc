// The pose seeder through the middleware's harness with its clock set by
// the test: one record per activation, what the record holds, the
// configuration read at each activation, and its log lines.
#include "PoseSeeder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

namespace {

using Harness = morlet::testing::ComponentHarness<PoseSeeder>;
using pose_seeder::HostTime;

// An initialised seeder whose clock reads `now`, with a tap on "Position"
// and the log captured.
class PoseSeederActivation : public ::testing::Test {
 protected:
  // The sink and level are set before initialisation, so that the component's first INFO lines
  // already reach log_. They are set through static calls and outlast this fixture, which is why
  // the destructor sets them again.
  PoseSeederActivation() {
    morlet::LogSettings::setSink(&log_);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
    morlet::LogSettings::setRepeatWindow(0.0);
    // The clock reads now_ at each call instead of copying it, so assigning now_ is enough to move
    // the time.
    harness_.component().setClock([this] { return now_; });
    // An ASSERT cannot be used in a constructor because it returns from the function; the
    // exception makes the test fail instead.
    if (!harness_.initialize()) throw std::runtime_error("PoseSeeder refused to initialise");
    out_ = &harness_.tap<Ulx::TimedPosition>("Position");
  }
  // The sink leaves log_ here, before the members are destroyed: whatever harness_ logs during its
  // teardown goes to stderr and not to a dead stream.
  ~PoseSeederActivation() override {
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  // Activates at `at`; returns what was written.
  std::vector<Ulx::TimedPosition> activateAt(HostTime at) {
    // The time must be set before activating, because the clock is read during the activation.
    now_ = at;
    harness_.activate();
    return out_->take();
  }

  HostTime now_{1700000000, 0};
  std::ostringstream log_;
  // Declared after now_ and log_ and so destroyed before them: the component's clock captures this
  // fixture and must not outlive now_.
  Harness harness_{PoseSeeder::profile()};
  // Not owned: it points at the tap that the harness returned by reference.
  morlet::testing::Tap<Ulx::TimedPosition>* out_ = nullptr;
};

// Needs no running component, since profile() is static; hence TEST without the fixture.
TEST(PoseSeederProfile, carries_the_start_pose_defaults_after_the_profile_array_entries_in_binding_order) {
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"01_x", "1.5"}, {"02_y", "2.0"}, {"03_th", "0.0"}};
  // The profile array's own entries first, as they stand; then one default
  // per parameter, in binding order, and nothing else.
  const morlet::testing::ProfileEntries expected = morlet::testing::profileWithDefaults(poseseeder_spec, defaults);
  EXPECT_TRUE(morlet::testing::holdsProfile(PoseSeeder::profile(), expected));
}

TEST_F(PoseSeederActivation, registers_the_position_port_for_the_position_record) {
  morlet::OutPortBase* port = harness_.component().findOutPort("Position");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->dataType().name, "TimedPosition");
  EXPECT_EQ(port->dataType().repository_id, "IDL:Ulx/TimedPosition:1.0");
}

// Three rounds, because a component that writes only at its first activation would pass a single
// one. activateAt has already emptied the tap, so each later take() shows only what came after the
// activation.
TEST_F(PoseSeederActivation, writes_exactly_one_record_per_activation_and_none_while_active_or_at_deactivation) {
  EXPECT_TRUE(out_->take().empty()) << "nothing before the first activation";
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(activateAt({1700000000 + round, 0}).size(), 1u) << "activation " << round;
    harness_.step(20);
    EXPECT_TRUE(out_->take().empty()) << "written while active";
    harness_.deactivate();
    EXPECT_TRUE(out_->take().empty()) << "written at deactivation";
  }
}

// The clock's 123456 microseconds must arrive as 123456 * 1000 = 123456000 ns.
TEST_F(PoseSeederActivation, writes_the_default_pose_stamped_with_the_host_clock_and_nothing_else) {
  const auto out = activateAt({1700000000, 123456});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].x, 1.5);
  EXPECT_DOUBLE_EQ(out[0].y, 2.0);
  EXPECT_DOUBLE_EQ(out[0].theta, 0.0);
  EXPECT_EQ(out[0].tm.sec, 1700000000u);
  EXPECT_EQ(out[0].tm.nsec, 123456000u);
  EXPECT_EQ(out[0].id.length(), 0u);
  EXPECT_EQ(out[0].error.length(), 0u);
}

// Both times carry the same 999999 microseconds, the largest value, so the seconds alone may
// differ; rounding up would carry into the next second and show here.
TEST_F(PoseSeederActivation, two_activations_a_second_apart_carry_stamps_a_second_apart) {
  const auto first = activateAt({1700000000, 999999});
  harness_.deactivate();
  const auto second = activateAt({1700000001, 999999});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].tm.sec - first[0].tm.sec, 1u);
  EXPECT_EQ(first[0].tm.nsec, 999999000u);
  EXPECT_EQ(second[0].tm.nsec, 999999000u);
}

// The three new values differ from the defaults and from each other, so a stale value or two
// swapped members would fail.
TEST_F(PoseSeederActivation, a_configuration_change_while_active_takes_effect_at_the_next_activation) {
  ASSERT_EQ(activateAt({1700000000, 0}).size(), 1u);
  harness_.setConfig("01_x", "-3.25");
  harness_.setConfig("02_y", "7.5");
  harness_.setConfig("03_th", "1.25");
  // These cycles give the component the chance to write on a change; it must not.
  harness_.step(5);
  EXPECT_TRUE(out_->take().empty()) << "the change alone writes nothing";
  harness_.deactivate();

  const auto out = activateAt({1700000002, 0});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].x, -3.25);
  EXPECT_DOUBLE_EQ(out[0].y, 7.5);
  EXPECT_DOUBLE_EQ(out[0].theta, 1.25);
}

// Only "02_y" is set, so x must still come from its default, 1.5.
TEST_F(PoseSeederActivation, a_configuration_set_before_the_first_activation_is_the_one_published) {
  harness_.setConfig("02_y", "-0.5");
  const auto out = activateAt({1700000000, 0});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].x, 1.5);
  EXPECT_DOUBLE_EQ(out[0].y, -0.5);
}

// "03_th" is changed from its default of 0.0, so the log has to show the bound value and not the
// table's default.
TEST_F(PoseSeederActivation, logs_the_configuration_it_publishes_at_each_activation) {
  harness_.setConfig("03_th", "0.5");
  activateAt({1700000000, 0});
  const std::string log = log_.str();
  const std::vector<std::string> lines = {
      "INFO PoseSeeder0: [configuration]\n",
      "INFO PoseSeeder0: 01_x  = 1.500000\n",
      "INFO PoseSeeder0: 02_y  = 2.000000\n",
      "INFO PoseSeeder0: 03_th = 0.500000\n",
  };
  // Each search starts where the last match ended, which enforces the order but lets other log
  // lines stand in between.
  std::size_t at = 0;
  for (const auto& line : lines) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in:\n" << log;
    at = found + line.size();
  }
}

}  // namespace
