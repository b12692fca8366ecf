// The arm simulator through the middleware's harness, its clock set by the
// test: the profile and ports, what activation publishes, the newest
// command taken each tick (a backlog dropped) and integrated over the tick
// time, the fading of an old command, the tick lines, and the samples and
// clock steps that move no joint.
//
// Expected positions are hand-worked (velocity x seconds); the arm holds
// them in single precision, so they are compared to within 1e-6.
#include "ArmSimulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

namespace {

using Harness = morlet::testing::ComponentHarness<ArmSimulator>;
using Seq = RTC::TimedDoubleSeq;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Seq sample(const std::vector<double>& values) {
  Seq s;
  s.tm.sec = 0;
  s.tm.nsec = 0;
  s.data.length(static_cast<CORBA::ULong>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) s.data[static_cast<CORBA::ULong>(i)] = values[i];
  return s;
}

std::vector<double> valuesOf(const Seq& s) {
  std::vector<double> v;
  for (CORBA::ULong i = 0; i < s.data.length(); ++i) v.push_back(s.data[i]);
  return v;
}

// An initialised simulator whose clock reads `now_`, with a writer on
// "joint_grip", a tap on "th_pos" and the log captured.
class ArmSimulatorTest : public ::testing::Test {
 protected:
  ArmSimulatorTest() {
    morlet::LogSettings::setSink(&log_);
    morlet::LogSettings::setRepeatWindow(0.0);
    harness_.component().setClock([this] { return now_; });
    if (!harness_.initialize()) throw std::runtime_error("ArmSimulator refused to initialise");
    out_ = &harness_.tap<Seq>("th_pos");
  }
  ~ArmSimulatorTest() override {
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  void connectCommands() { in_ = &harness_.feed<Seq>("joint_grip"); }
  void command(const std::vector<double>& values) { in_->write(sample(values)); }

  // Activates at `t`; returns what was written.
  std::vector<Seq> activateAt(double t) {
    now_ = t;
    harness_.activate();
    return out_->take();
  }
  // One tick at `t`; the one record it wrote.
  std::vector<double> tickAt(double t) {
    now_ = t;
    harness_.step();
    const std::vector<Seq> written = out_->take();
    if (written.size() != 1) {
      ADD_FAILURE() << "tick at " << t << " wrote " << written.size() << " records";
      return std::vector<double>(7, kNaN);
    }
    return valuesOf(written[0]);
  }

  double now_ = 100.0;
  std::ostringstream log_;
  Harness harness_{armsimulator_spec};
  morlet::testing::Tap<Seq>* out_ = nullptr;
  morlet::testing::Feeder<Seq>* in_ = nullptr;
};

void expectPositions(const std::vector<double>& got, const std::vector<double>& expected, const std::string& when) {
  ASSERT_EQ(got.size(), expected.size()) << when;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << when << ", channel " << i;
}

TEST(ArmSimulatorProfile, holds_the_profile_without_configuration_or_rate) {
  const morlet::testing::ProfileEntries expected = {
      {"implementation_id", "ArmSimulator"},
      {"type_name", "ArmSimulator"},
      {"description", "ArmSimulator"},
      {"version", "1.0.0"},
      {"vendor", "Zanvor"},
      {"category", "ArmSimulator"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(quarn::Properties(armsimulator_spec), expected));
}

TEST_F(ArmSimulatorTest, registers_joint_grip_in_and_th_pos_out_as_double_sequences) {
  morlet::InPortBase* in = harness_.component().findInPort("joint_grip");
  morlet::OutPortBase* out = harness_.component().findOutPort("th_pos");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(in->dataType().repository_id, "IDL:RTC/TimedDoubleSeq:1.0");
  EXPECT_EQ(out->dataType().repository_id, "IDL:RTC/TimedDoubleSeq:1.0");
  EXPECT_EQ(harness_.component().inPorts().size(), 1u);
  EXPECT_EQ(harness_.component().outPorts().size(), 1u);
}

TEST_F(ArmSimulatorTest, activation_publishes_the_seven_positions_once) {
  const std::vector<Seq> written = activateAt(100.0);
  ASSERT_EQ(written.size(), 1u);
  expectPositions(valuesOf(written[0]), {0, 0, 0, 0, 0, 0, 0}, "at activation");
}

TEST_F(ArmSimulatorTest, without_a_connection_every_tick_publishes_and_nothing_moves) {
  activateAt(100.0);
  for (double t : {100.001, 100.05, 100.1, 100.2, 101.0, 110.0}) {
    expectPositions(tickAt(t), {0, 0, 0, 0, 0, 0, 0}, "at " + std::to_string(t));
  }
}

TEST_F(ArmSimulatorTest, a_command_moves_every_channel_by_its_velocity_over_the_tick) {
  connectCommands();
  activateAt(100.0);
  command({0.1, -0.2, 0.3, 0.4, -0.5, 0.6, 0.01});
  // Applied over the whole tick that takes it, from the activation.
  expectPositions(tickAt(100.5), {0.05, -0.1, 0.15, 0.2, -0.25, 0.3, 0.005}, "after 0.5 s");
  // In force on the silent ticks after it, in full up to 0.1 s of age.
  expectPositions(tickAt(100.6), {0.06, -0.12, 0.18, 0.24, -0.3, 0.36, 0.006}, "0.1 s later");
}

TEST_F(ArmSimulatorTest, two_samples_between_ticks_the_newest_is_taken_and_the_older_dropped) {
  connectCommands();
  activateAt(0.0);
  command({1, 0, 0, 0, 0, 0, 0});
  command({-1, 0, 0, 0, 0, 0, 0});
  EXPECT_NEAR(tickAt(0.1)[0], -0.1, 1e-6) << "the newer command, over the whole tick";
  EXPECT_NEAR(tickAt(0.2)[0], -0.2, 1e-6) << "and in force after it; the older is never carried out";
  EXPECT_NE(log_.str().find("WARN ArmSimulator0: joint_grip: 1 stale command dropped; the newest was taken\n"),
            std::string::npos)
      << log_.str();
}

// Commands that piled up while the simulator did not tick (its process
// stalled, or the controller's replies came in a burst) are stale: the
// tick after the stall acts on the newest alone, so a zero command that
// ends the burst stops every channel, the gripper's too, at once. Bursts
// of up to the in-port's 64 samples and beyond it.
class ArmSimulatorStall : public ArmSimulatorTest, public ::testing::WithParamInterface<int> {};

TEST_P(ArmSimulatorStall, the_tick_after_it_acts_on_the_newest_command_alone) {
  const int stale = GetParam();
  connectCommands();
  activateAt(0.0);
  command({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.001});
  expectPositions(tickAt(0.01), {0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.00001}, "moving before the stall");
  // 0.3 s without a tick: the controller's commands pile up, the last one
  // a stop.
  for (int i = 0; i < stale; ++i) command({0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.01});
  command({0, 0, 0, 0, 0, 0, 0});
  const std::vector<double> stood = {0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.00001};
  expectPositions(tickAt(0.31), stood, "the first tick after the stall");
  expectPositions(tickAt(0.32), stood, "the second");
  expectPositions(tickAt(1.0), stood, "later");
  const std::string warning =
      "WARN ArmSimulator0: joint_grip: " + std::to_string(stale) + " stale commands dropped; the newest was taken\n";
  EXPECT_NE(log_.str().find(warning), std::string::npos) << log_.str();
}

TEST_P(ArmSimulatorStall, a_burst_that_ends_in_a_move_moves_at_the_newest_velocity_from_the_first_tick) {
  connectCommands();
  activateAt(0.0);
  for (int i = 0; i < GetParam(); ++i) command({-0.5, 0, 0, 0, 0, 0, 0});
  command({0.2, 0, 0, 0, 0, 0, 0.004});
  expectPositions(tickAt(0.3), {0.06, 0, 0, 0, 0, 0, 0.0012}, "the first tick after the stall");
}

INSTANTIATE_TEST_SUITE_P(Backlog, ArmSimulatorStall, ::testing::Values(2, 30, 63, 100),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::to_string(row.param) + "_commands";
                         });

TEST_F(ArmSimulatorTest, a_command_taken_0_6_s_ago_applies_0_6065_of_itself) {
  connectCommands();
  activateAt(0.0);
  command({0.1, 0, 0, 0, 0, 0, 0});
  EXPECT_NEAR(tickAt(0.0)[0], 0.0, 1e-9);
  // exp(0.1 - 0.6) = 0.60653067 over the 0.6 s tick.
  EXPECT_NEAR(tickAt(0.6)[0], 0.1 * 0.60653067 * 0.6, 1e-6);
}

TEST_F(ArmSimulatorTest, reactivation_publishes_where_the_arm_stopped_and_holds_it_without_a_command) {
  connectCommands();
  activateAt(0.0);
  command({1, 0, 0, 0, 0, 0, 0});
  EXPECT_NEAR(tickAt(1.0)[0], 1.0, 1e-6);
  harness_.deactivate();
  EXPECT_TRUE(out_->take().empty()) << "nothing written at deactivation";
  const std::vector<Seq> again = activateAt(10.0);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NEAR(valuesOf(again[0])[0], 1.0, 1e-6);
  EXPECT_NEAR(tickAt(11.0)[0], 1.0, 1e-6) << "activation zeroes the command";
}

TEST_F(ArmSimulatorTest, gripper_stops_at_85_mm_with_the_clamp_line) {
  morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
  connectCommands();
  activateAt(0.0);
  command({0, 0, 0, 0, 0, 0, 0.01});
  EXPECT_NEAR(tickAt(8.51)[6], 0.085, 1e-7);
  EXPECT_NE(log_.str().find("INFO ArmSimulator0: over plimth[6]:0.0850, th[6] = 0.0851\n"), std::string::npos)
      << log_.str();
}

TEST_F(ArmSimulatorTest, each_tick_logs_seven_lines_at_information_level) {
  morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
  connectCommands();
  activateAt(0.0);
  command({1, 0, -0.5, 0, 0, 0, 0.05});
  tickAt(1.0);
  const std::vector<std::string> lines = {
      "INFO ArmSimulator0: th[0] = 57.2958 [rad]  \n",
      "INFO ArmSimulator0: th[1] = 0.0000 [rad]  \n",
      "INFO ArmSimulator0: over nlimth[2]:0.0000, th[2] = -0.5000\n",
      "INFO ArmSimulator0: th[3] = 0.0000 [rad]  \n",
      "INFO ArmSimulator0: th[4] = 0.0000 [rad]  \n",
      "INFO ArmSimulator0: th[5] = 0.0000 [rad]  \n",
      "INFO ArmSimulator0: th[6] = 0.0500 [m/sec]  \n",
  };
  const std::string log = log_.str();
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in:\n" << log;
    at = found + line.size();
  }
}

TEST_F(ArmSimulatorTest, below_information_level_a_tick_logs_nothing) {
  connectCommands();
  activateAt(0.0);
  command({1, 0, -0.5, 0, 0, 0, 0.05});
  tickAt(1.0);
  EXPECT_EQ(log_.str(), "");
}

TEST_F(ArmSimulatorTest, extra_values_of_a_sample_are_ignored) {
  connectCommands();
  activateAt(0.0);
  command({0, 0, 0, 0, 0.2, 0, 0, 9, 9, 9});
  expectPositions(tickAt(0.5), {0, 0, 0, 0, 0.1, 0, 0}, "after 0.5 s");
}

// A sample that cannot be a command: the command in force stays whole and
// fades on from its own age, the tick still moves and publishes, and a
// warning names the fault.
struct BadSample {
  std::string name;
  std::vector<double> values;
  std::string warning;
};

std::ostream& operator<<(std::ostream& os, const BadSample& b) { return os << b.name; }

class ArmSimulatorRefusal : public ArmSimulatorTest, public ::testing::WithParamInterface<BadSample> {};

TEST_P(ArmSimulatorRefusal, keeps_the_command_in_force_whole) {
  connectCommands();
  activateAt(0.0);
  command({0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.002});
  tickAt(0.05);
  command(GetParam().values);
  // Still 0.2 (rad/s) on every joint and 2 mm/s on the gripper: the command
  // is 0.1 s old at this tick.
  expectPositions(tickAt(0.1), {0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.0002}, GetParam().name);
  EXPECT_NE(log_.str().find("WARN ArmSimulator0: " + GetParam().warning + "\n"), std::string::npos) << log_.str();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArmSimulatorRefusal,
    ::testing::Values(
        BadSample{"six_values",
                  {-1, -1, -1, -1, -1, -1},
                  "joint_grip sample of 6 values refused: 7 needed; the last command stays in force"},
        BadSample{"empty", {}, "joint_grip sample of 0 values refused: 7 needed; the last command stays in force"},
        BadSample{"nan_joint",
                  {-1, -1, kNaN, -1, -1, -1, -0.01},
                  "joint_grip sample refused: a velocity is not a finite number; the last command stays in force"},
        BadSample{"infinite_gripper",
                  {-1, -1, -1, -1, -1, -1, kInf},
                  "joint_grip sample refused: a velocity is not a finite number; the last command stays in force"},
        BadSample{"beyond_single_precision",
                  {-1, 1e300, -1, -1, -1, -1, -0.01},
                  "joint_grip sample refused: a velocity is not a finite number; the last command stays in force"}),
    [](const ::testing::TestParamInfo<BadSample>& p) { return p.param.name; });

TEST_F(ArmSimulatorTest, a_clock_that_steps_back_moves_no_joint) {
  connectCommands();
  activateAt(50.0);
  command({0.2, 0, 0, 0, 0, 0, 0.01});
  const std::vector<double> before = tickAt(50.05);
  EXPECT_NEAR(before[0], 0.01, 1e-6);
  expectPositions(tickAt(49.0), before, "after the step back");
  EXPECT_NE(log_.str().find("WARN ArmSimulator0: the clock went back: no joint moved in this tick\n"),
            std::string::npos)
      << log_.str();
  // The next tick integrates from the step, not across it.
  EXPECT_NEAR(tickAt(49.05)[0], 0.02, 1e-6);
}

}  // namespace
