// The gripper bridge through the middleware's harness, the close's clock
// set by the test: profile and ports, the activation's checks, the joint
// samples passed both ways with the gripper channel, the service's open,
// close, stop and status, the endings of a close (closed below 1 mm, timed
// out, also when held on an object), lifecycle resets, and the samples
// that are dropped.
//
// Settings are the defaults unless a case says otherwise: max_width
// 0.07 m, grip_vel 0.01 m/s, six joints.
#include "GripperBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

namespace {

using Harness = morlet::testing::ComponentHarness<GripperBridge>;
using Seq = RTC::TimedDoubleSeq;

// Besides feeding bad samples, this is what gripperChannel() returns on failure: NaN equals
// nothing, so a caller's EXPECT_EQ fails too.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Six values to match the default jointnum, all different and with mixed signs, so a swapped or
// shifted joint shows in a comparison.
const std::vector<double> kJointVel = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
const std::vector<double> kAngles = {0.5, -0.25, 1.0, 0.0, -1.5, 2.0};

// The time stamp is left at zero: the tests steer a close's time-out through `now_`, not through
// the sample. An empty vector gives a sequence of length 0. The length has to be set before the
// elements are written, as indexing past a CORBA sequence's length is not allowed.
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

// Seven values: the six angles at indices 0 to 5 and the width, in metres, at index 6, which is
// the place jointnum = 6 gives it.
std::vector<double> withWidth(double width_m) {
  std::vector<double> v = kAngles;
  v.push_back(width_m);
  return v;
}

// An initialised bridge whose close clock reads `now_`, writers on both
// in-ports, taps on both out-ports and the log captured.
class GripperBridgeTest : public ::testing::Test {
 protected:
  // The sink goes in before initialize(), so lines logged during initialisation are captured as
  // well. The clock callback reads `now_` afresh at each call, so a test moves time just by
  // assigning that member.
  GripperBridgeTest() {
    morlet::LogSettings::setSink(&log_);
    morlet::LogSettings::setRepeatWindow(0.0);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
    c().servant().setClock([this] { return now_; });
    // A throw, because gtest's fatal assertions cannot be used in a constructor. It also keeps the
    // test body from running with port pointers that are still null.
    if (!harness_.initialize()) throw std::runtime_error("GripperBridge refused to initialise");
    joint_vel_ = &harness_.feed<Seq>("JointVel");
    th_pos_ = &harness_.feed<Seq>("ThPos");
    th_ = &harness_.tap<Seq>("Th");
    joint_grip_vel_ = &harness_.tap<Seq>("JointGripVel");
  }
  // The log settings are set through static calls and would outlast the fixture. The sink must
  // leave `log_` here, in the destructor's body, before the members are destroyed.
  ~GripperBridgeTest() override {
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  GripperBridge& c() { return harness_.component(); }
  ComToolCtrlSVC_impl& svc() { return c().servant(); }

  // The "JointGripVel" records that one "JointVel" sample gave.
  std::vector<Seq> passJointVel(const std::vector<double>& values) {
    // No step() stands between write and take: the helper counts on the bridge having handled the
    // sample by the time write() returns.
    joint_vel_->write(sample(values));
    return joint_grip_vel_->take();
  }
  // The gripper value that a sample of kJointVel gives.
  double gripperChannel() {
    const std::vector<Seq> out = passJointVel(kJointVel);
    // One record of seven values is required before index 6 is read. The function returns a
    // double, so ASSERT_ cannot be used here and ADD_FAILURE with an explicit return takes its
    // place.
    if (out.size() != 1 || out[0].data.length() != 7) {
      ADD_FAILURE() << "JointVel gave " << out.size() << " records";
      return kNaN;
    }
    return out[0].data[6];
  }
  // The "Th" records that one "ThPos" sample at `t` gave.
  std::vector<Seq> passThPos(const std::vector<double>& values, double t) {
    // The clock moves before the write, because the width in this sample is judged against the
    // time read while it is handled. `now_` keeps the new value afterwards, so a later
    // gripper_close() starts at `t` unless the test sets the clock again.
    now_ = t;
    th_pos_->write(sample(values));
    return th_->take();
  }
  void setConfig(const std::string& key, const std::string& value) {
    harness_.setConfig(key, value);
    harness_.step();  // applied at the next tick
  }
  // The added newline ties the match to the end of a line, so "= 0.05" does not match "= 0.0500";
  // the start is not tied. The log grows through the whole test, so a line from an earlier step
  // matches as well.
  bool logHas(const std::string& line) const { return log_.str().find(line + "\n") != std::string::npos; }
  ::testing::AssertionResult logHasInOrder(const std::vector<std::string>& lines) const {
    // Other lines may stand between the expected ones; just their order counts. The search resumes
    // behind the last match, so a line listed twice has to be logged twice.
    const std::string log = log_.str();
    std::size_t at = 0;
    for (const std::string& line : lines) {
      const std::size_t found = log.find(line + "\n", at);
      if (found == std::string::npos) {
        return ::testing::AssertionFailure() << "missing or out of order: " << line << "\nin:\n" << log;
      }
      at = found + line.size();
    }
    return ::testing::AssertionSuccess();
  }

  // A whole second, which keeps the time-out easy to count: a close at 1000.0 has seen eight turns
  // of the seconds at 1008.0.
  double now_ = 1000.0;
  std::ostringstream log_;
  // Declared after `now_` and `log_`, so it is built after them and destroyed before them: the
  // clock callback never outlives the number it reads.
  Harness harness_{GripperBridge::profile()};
  morlet::testing::Feeder<Seq>* joint_vel_ = nullptr;
  morlet::testing::Feeder<Seq>* th_pos_ = nullptr;
  morlet::testing::Tap<Seq>* th_ = nullptr;
  morlet::testing::Tap<Seq>* joint_grip_vel_ = nullptr;
};

// ---------------------------------------------------------------------------
// Profile, ports and configuration.

TEST(GripperBridgeProfile, holds_the_profile_with_the_defaults_and_text_widgets) {
  // The configuration values are text in the profile. The 0.07, 0.01 and 6 that the other cases
  // count on come from these entries, so a changed default here changes their expected numbers
  // too.
  const morlet::testing::ProfileEntries expected = {
      {"implementation_id", "GripperBridge"},
      {"type_name", "GripperBridge"},
      {"description", "Vemmetハンド制御用ラッパーモジュール"},
      {"version", "1.0.0"},
      {"vendor", "Zanvor"},
      {"category", "GripperBridge"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "0"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"conf.default.max_width", "0.07"},
      {"conf.default.grip_vel", "0.01"},
      {"conf.default.jointnum", "6"},
      {"conf.__widget__.max_width", "text"},
      {"conf.__widget__.grip_vel", "text"},
      {"conf.__widget__.jointnum", "text"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(GripperBridge::profile(), expected));
}

TEST_F(GripperBridgeTest, registers_two_in_ports_two_out_ports_and_the_gripper_service) {
  // Direction, name and data type are joined into one string per port, so a single comparison
  // covers the count and the registration order as well.
  std::vector<std::string> names;
  for (morlet::InPortBase* p : c().inPorts()) names.push_back("in " + p->name() + " " + p->dataType().repository_id);
  for (morlet::OutPortBase* p : c().outPorts()) names.push_back("out " + p->name() + " " + p->dataType().repository_id);
  EXPECT_EQ(names, (std::vector<std::string>{"in JointVel IDL:RTC/TimedDoubleSeq:1.0",
                                             "in ThPos IDL:RTC/TimedDoubleSeq:1.0", "out Th IDL:RTC/TimedDoubleSeq:1.0",
                                             "out JointGripVel IDL:RTC/TimedDoubleSeq:1.0"}));
  RTC::CorbaPort* service = c().findServicePort("ComVTHandWrap");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->interfaces(), std::vector<std::string>{"provided com_tool_ctrl ComToolCtrl"});
}

struct SettingsCase {
  // Also used as the gtest case name, which may hold only letters, digits and underscores.
  std::string name;
  // Text, because setConfig() takes strings.
  std::string max_width, grip_vel;
  bool accepted;
  std::vector<std::string> lines;     // logged at activation, in order
  std::vector<std::string> refusals;  // validate()
};

// gtest prints a failing parameter through this operator; without it the struct would appear as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const SettingsCase& c) { return os << c.name; }

class GripperBridgeSettings : public GripperBridgeTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(GripperBridgeSettings, activation_refuses_only_values_above_the_software_limits) {
  const SettingsCase& sc = GetParam();
  setConfig("max_width", sc.max_width);
  setConfig("grip_vel", sc.grip_vel);
  // The open puts the mode at 1 first. Without it the READY check at the end would hold from
  // initialisation alone and say nothing about activation.
  svc().gripper_open();
  harness_.activate();
  EXPECT_EQ(harness_.state(), sc.accepted ? RTC::LifeCycleState::Active : RTC::LifeCycleState::Error);
  // Asked directly, validate() gives the refusals without the log's prefix, and both of them when
  // both settings are too high.
  EXPECT_EQ(c().validate().refusals(), sc.refusals);
  EXPECT_TRUE(logHasInOrder(sc.lines));
  EXPECT_EQ(svc().get_mode(), 0) << "READY whether refused or not";
}

INSTANTIATE_TEST_SUITE_P(
    Table, GripperBridgeSettings,
    ::testing::Values(
        SettingsCase{"defaults",
                     "0.07",
                     "0.01",
                     true,
                     {"INFO GripperBridge0: config max_width is set: 0.0700.",
                      "INFO GripperBridge0: config grip_vel is set: 0.0100."},
                     {}},
        SettingsCase{"at_the_limits",
                     "0.085",
                     "0.02",
                     true,
                     {"INFO GripperBridge0: config max_width is set: 0.0850.",
                      "INFO GripperBridge0: config grip_vel is set: 0.0200."},
                     {}},
        SettingsCase{"zero_and_negative",
                     "0",
                     "-0.01",
                     true,
                     {"INFO GripperBridge0: config max_width is set: 0.0000.",
                      "INFO GripperBridge0: config grip_vel is set: -0.0100."},
                     {}},
        SettingsCase{"width_over",
                     "0.0851",
                     "0.01",
                     false,
                     {"ERROR GripperBridge0: OVER software limit:0.0850, max_width = 0.0851.",
                      "ERROR GripperBridge0: max_width = 0.0851: above the gripper's software limit of 0.085 m"},
                     {"max_width = 0.0851: above the gripper's software limit of 0.085 m"}},
        SettingsCase{"speed_over",
                     "0.07",
                     "0.021",
                     false,
                     {"INFO GripperBridge0: config max_width is set: 0.0700.",
                      "ERROR GripperBridge0: OVER software limit:0.0200, grip_vel = 0.0210.",
                      "ERROR GripperBridge0: grip_vel = 0.021: above the gripper's software limit of 0.02 m/s"},
                     {"grip_vel = 0.021: above the gripper's software limit of 0.02 m/s"}},
        SettingsCase{"both_over",
                     "0.1",
                     "0.1",
                     false,
                     {"ERROR GripperBridge0: OVER software limit:0.0850, max_width = 0.1000.",
                      "ERROR GripperBridge0: max_width = 0.1: above the gripper's software limit of 0.085 m",
                      "ERROR GripperBridge0: grip_vel = 0.1: above the gripper's software limit of 0.02 m/s"},
                     {"max_width = 0.1: above the gripper's software limit of 0.085 m",
                      "grip_vel = 0.1: above the gripper's software limit of 0.02 m/s"}}),
    [](const ::testing::TestParamInfo<SettingsCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// The samples both ways.

TEST_F(GripperBridgeTest, joint_velocities_pass_with_a_zero_gripper_value_before_and_after_activation) {
  // Round 0 runs before activation and round 1 after it, since activate() stands at the end of the
  // body. Both must give the same seven values.
  for (int round = 0; round < 2; ++round) {
    const std::vector<Seq> out = passJointVel(kJointVel);
    ASSERT_EQ(out.size(), 1u) << "round " << round;
    std::vector<double> expected = kJointVel;
    expected.push_back(0.0);
    EXPECT_EQ(valuesOf(out[0]), expected) << "round " << round;
    harness_.activate();
  }
  EXPECT_TRUE(
      logHasInOrder({"INFO ExecJointVel: JointGripVel[0] = 0.1000", "INFO ExecJointVel: JointGripVel[1] = -0.2000",
                     "INFO ExecJointVel: JointGripVel[5] = -0.6000"}));
  EXPECT_FALSE(logHas("INFO ExecJointVel: JointGripVel[6] = 0.0000")) << "the gripper value is not logged";
}

TEST_F(GripperBridgeTest, joint_angles_pass_without_the_width_with_one_line_each) {
  const std::vector<Seq> out = passThPos(withWidth(0.045), 1000.0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(valuesOf(out[0]), kAngles);
  // Angles are logged with six decimals, the width with four, under its index in the incoming
  // sample.
  EXPECT_TRUE(logHasInOrder({"INFO ExecThPos: ThPos[0] = 0.500000", "INFO ExecThPos: ThPos[1] = -0.250000",
                             "INFO ExecThPos: ThPos[5] = 2.000000", "INFO ExecThPos: ThPos[6] = 0.0450"}));
}

TEST_F(GripperBridgeTest, a_seventh_joint_velocity_is_replaced_by_the_gripper_value) {
  // With a close in force the gripper value is -0.01, which can be told from the incoming 7 as
  // well as from the 0 of an idle gripper.
  svc().gripper_close();
  const std::vector<Seq> out = passJointVel({1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(valuesOf(out[0]), (std::vector<double>{1, 2, 3, 4, 5, 6, -0.01}));
}

// A sample that cannot be passed on: nothing is written for it, the
// gripper's state does not move, and a warning says why.
struct DroppedSample {
  std::string name;
  // "JointVel" selects that port; any other text sends the values to "ThPos".
  std::string port;
  std::vector<double> values;
  std::string warning;
};

std::ostream& operator<<(std::ostream& os, const DroppedSample& d) { return os << d.name; }

class GripperBridgeDrop : public GripperBridgeTest, public ::testing::WithParamInterface<DroppedSample> {};

TEST_P(GripperBridgeDrop, writes_nothing_and_keeps_the_gripper_state) {
  const DroppedSample& d = GetParam();
  // An open gives mode 1 and condition 2, both different from the initial 0 and 0, so a dropped
  // sample that still touched the state would show.
  svc().gripper_open();
  if (d.port == "JointVel") {
    EXPECT_TRUE(passJointVel(d.values).empty());
  } else {
    EXPECT_TRUE(passThPos(d.values, 1000.0).empty());
  }
  EXPECT_TRUE(logHas(d.warning)) << log_.str();
  EXPECT_EQ(svc().get_mode(), 1);
  EXPECT_EQ(svc().get_cond(), 2);
  // The next good samples pass as ever.
  EXPECT_EQ(gripperChannel(), 0.01);
  // A width of 20 mm is short of max_width, so this sample passes without ending the open.
  EXPECT_EQ(passThPos(withWidth(0.02), 1000.0).size(), 1u);
}

// Length comes first: six values for "JointVel", seven for "ThPos". After that one NaN or infinity
// among the joints drops the whole sample, even in the last joint. The width is not held to this
// rule: a NaN there counts as 0 and the sample passes.
INSTANTIATE_TEST_SUITE_P(
    Table, GripperBridgeDrop,
    ::testing::Values(
        DroppedSample{"five_joint_velocities",
                      "JointVel",
                      {1, 2, 3, 4, 5},
                      "WARN ExecJointVel: JointVel sample of 5 values dropped: jointnum = 6 needed"},
        DroppedSample{"no_joint_velocities",
                      "JointVel",
                      {},
                      "WARN ExecJointVel: JointVel sample of 0 values dropped: jointnum = 6 needed"},
        DroppedSample{"joint_velocity_not_a_number",
                      "JointVel",
                      {1, 2, kNaN, 4, 5, 6},
                      "WARN ExecJointVel: JointVel sample dropped: a joint velocity is not a finite number"},
        DroppedSample{"joint_velocity_infinite",
                      "JointVel",
                      {1, 2, 3, 4, 5, -std::numeric_limits<double>::infinity()},
                      "WARN ExecJointVel: JointVel sample dropped: a joint velocity is not a finite number"},
        // Six values: the joints without the width. Were the last angle
        // taken as a width of 2 m, the open would end.
        DroppedSample{"angles_without_the_width",
                      "ThPos",
                      {0.5, -0.25, 1.0, 0.0, -1.5, 2.0},
                      "WARN ExecThPos: ThPos sample of 6 values dropped: jointnum + 1 = 7 needed"},
        DroppedSample{
            "no_angles", "ThPos", {}, "WARN ExecThPos: ThPos sample of 0 values dropped: jointnum + 1 = 7 needed"},
        // With a width of 7 cm, which would end the open.
        DroppedSample{"angle_not_a_number",
                      "ThPos",
                      {0.5, kNaN, 1.0, 0.0, -1.5, 2.0, 0.07},
                      "WARN ExecThPos: ThPos sample dropped: a joint angle is not a finite number"}),
    [](const ::testing::TestParamInfo<DroppedSample>& p) { return p.param.name; });

TEST_F(GripperBridgeTest, a_jointnum_changed_after_start_keeps_the_output_lengths) {
  // "JointGripVel" holds 7 values, six joints and the gripper. With jointnum = 7 it would need 8,
  // and "Th", which holds 6, would need 7.
  setConfig("jointnum", "7");
  // Eight values, so the sample is long enough for jointnum = 7 and the output's length is the
  // sole reason for the drop.
  EXPECT_TRUE(passJointVel({1, 2, 3, 4, 5, 6, 7, 8}).empty());
  EXPECT_TRUE(
      logHas("WARN ExecJointVel: JointVel sample dropped: jointnum = 7 does not fit the 7 values of JointGripVel"))
      << log_.str();
  EXPECT_TRUE(passThPos({1, 2, 3, 4, 5, 6, 7, 0.03}, 1000.0).empty());

  setConfig("jointnum", "6");
  // This full sample fills "Th" with kAngles, which makes the values left over in the next step
  // known: 0.0, -1.5, 2.0.
  ASSERT_EQ(passThPos(withWidth(0.03), 1000.0).size(), 1u);
  setConfig("jointnum", "3");
  // Three joints pass; the rest of "Th" stays as the last sample left it.
  const std::vector<Seq> th = passThPos({9, 9, 9, 0.04, 9, 9, 9}, 1000.0);
  ASSERT_EQ(th.size(), 1u);
  EXPECT_EQ(valuesOf(th[0]), (std::vector<double>{9, 9, 9, 0.0, -1.5, 2.0}));
  svc().gripper_open();
  const std::vector<Seq> out = passJointVel({1, 2, 3});
  ASSERT_EQ(out.size(), 1u);
  // The gripper value follows the joints directly, at index 3. The last three places are still 0,
  // since no earlier sample in this test was written to this output.
  EXPECT_EQ(valuesOf(out[0]), (std::vector<double>{1, 2, 3, 0.01, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// The service.

TEST_F(GripperBridgeTest, status_after_initialisation_is_ready_and_close_completed) {
  // The condition codes are 0 close completed, 1 open completed, 2 moving, 3 interrupted; the
  // modes are 0 READY, 1 OPEN, 2 CLOSE. A fresh bridge therefore reports a finished close without
  // having made one.
  EXPECT_EQ(svc().get_cond(), 0);
  EXPECT_EQ(svc().get_mode(), 0);
  EXPECT_TRUE(
      logHasInOrder({"INFO ComToolCtrlSVC_impl: Close completed!", "INFO ComToolCtrlSVC_impl: get_cond() was called.",
                     "INFO ComToolCtrlSVC_impl: Mode : READY", "INFO ComToolCtrlSVC_impl: get_mode() was called."}));
}

TEST_F(GripperBridgeTest, open_carries_plus_grip_vel_until_the_width_reaches_max_width) {
  EXPECT_EQ(svc().gripper_open(), 0);
  EXPECT_TRUE(logHas("INFO ComToolCtrlSVC_impl: gripper_open() was called."));
  EXPECT_EQ(svc().get_mode(), 1);
  EXPECT_EQ(svc().get_cond(), 2);
  EXPECT_EQ(gripperChannel(), 0.01);
  // One millimetre short of max_width, so the open goes on.
  passThPos(withWidth(0.069), 1000.0);
  EXPECT_EQ(gripperChannel(), 0.01);
  EXPECT_EQ(svc().get_cond(), 2);
  // Reaching max_width is enough; the width need not exceed it. The sample that ends the open is
  // itself still passed on to "Th".
  EXPECT_EQ(passThPos(withWidth(0.07), 1000.01).size(), 1u);
  EXPECT_TRUE(logHas("INFO ExecThPos: Open completed: hand_width = 0.0700"));
  EXPECT_EQ(svc().get_cond(), 1);
  EXPECT_EQ(svc().get_mode(), 0);
  EXPECT_TRUE(
      logHasInOrder({"INFO ComToolCtrlSVC_impl: Open completed!", "INFO ComToolCtrlSVC_impl: get_cond() was called."}));
  // The channel is worked out when a joint sample arrives, so the stop reaches the output with the
  // next "JointVel".
  EXPECT_EQ(gripperChannel(), 0.0);
}

TEST_F(GripperBridgeTest, close_carries_minus_grip_vel_until_the_width_is_below_one_millimetre) {
  EXPECT_EQ(svc().gripper_close(), 0);
  EXPECT_TRUE(logHas("INFO ComToolCtrlSVC_impl: gripper_close() was called."));
  EXPECT_EQ(svc().get_mode(), 2);
  EXPECT_EQ(gripperChannel(), -0.01);
  // 1.1 mm is above the 1 mm bound and 0.9 mm below it, so the first report leaves the close
  // running and the second ends it. Unlike the open's end, this bound does not come from a
  // setting.
  passThPos(withWidth(0.0011), 1000.1);
  EXPECT_EQ(svc().get_mode(), 2);
  passThPos(withWidth(0.0009), 1000.2);
  EXPECT_TRUE(logHas("INFO ExecThPos: Close completed: hand_width = 0.0009"));
  EXPECT_EQ(svc().get_cond(), 0);
  EXPECT_EQ(svc().get_mode(), 0);
  EXPECT_EQ(gripperChannel(), 0.0);
}

TEST_F(GripperBridgeTest, a_width_of_zero_or_below_completes_a_close) {
  // Only a width above 0 counts as measured. The comparison is false for NaN as well, so all three
  // values become 0.0, which is below 1 mm and closes the gripper.
  for (double width : {0.0, -0.002, kNaN}) {
    svc().gripper_close();
    passThPos(withWidth(width), 1000.0);
    EXPECT_EQ(svc().get_cond(), 0) << width;
    EXPECT_EQ(svc().get_mode(), 0) << width;
    EXPECT_TRUE(logHas("INFO ExecThPos: ThPos[6] = 0.0000")) << width;
  }
}

TEST_F(GripperBridgeTest, a_close_held_on_an_object_presses_until_the_time_out_and_stays_unfinished) {
  // From 70 mm at 10 mm/s, reported every 10 ms, onto a 30 mm object
  // reached at 4 s: the channel carries -grip_vel until the clock's whole
  // seconds have turned 8 times since the close, then the close ends
  // unfinished.
  passThPos(withWidth(0.07), 999.99);
  // passThPos() left the clock at 999.99. A close started there would count the step to 1000 as
  // its first turn and time out at 1007 instead of 1008.
  now_ = 1000.0;
  svc().gripper_close();
  double ended_at = -1.0;
  // 900 steps of 10 ms reach 9 s, one second past the expected end, so a close that did not end
  // would fail the check below instead of looping on.
  for (int k = 1; k <= 900 && ended_at < 0; ++k) {
    const double t = 0.01 * k;
    passThPos(withWidth(std::max(0.03, 0.07 - 0.01 * t)), 1000.0 + t);
    if (svc().mode() == 0) {
      ended_at = t;
    } else {
      ASSERT_EQ(gripperChannel(), -0.01) << "the close still presses at " << t;
    }
  }
  // The tolerance is half a step, so step 800 alone fits.
  EXPECT_NEAR(ended_at, 8.0, 0.005);
  EXPECT_EQ(svc().get_cond(), 2) << "held at 30 mm, the close did not complete";
  EXPECT_TRUE(logHas("INFO ExecThPos: Close completed(time out): hand_width = 0.0300"));
  EXPECT_FALSE(logHas("INFO ExecThPos: Close completed: hand_width = 0.0300"));
  EXPECT_EQ(gripperChannel(), 0.0);
}

TEST_F(GripperBridgeTest, a_close_that_never_moves_times_out_once_the_seconds_turned_eight_times) {
  // Whole seconds are counted, not elapsed time: from 1000.9 the turns at 1001 to 1008 make eight,
  // which is 7.1 s of real time.
  now_ = 1000.9;
  svc().gripper_close();
  // The bound lies a little below 1008 so that rounding gathered over the 0.05 steps cannot bring
  // the eighth turn into the loop; the last step is at about 1007.95.
  for (double t = 1000.9; t < 1007.99; t += 0.05) {
    passThPos(withWidth(0.005), t);
    ASSERT_EQ(svc().mode(), 2) << "at " << t;
  }
  passThPos(withWidth(0.005), 1008.0);
  EXPECT_TRUE(logHas("INFO ExecThPos: Close completed(time out): hand_width = 0.0050"));
  EXPECT_EQ(svc().get_mode(), 0);
  EXPECT_EQ(svc().get_cond(), 2) << "a time-out leaves the close unfinished";
  EXPECT_EQ(gripperChannel(), 0.0);
}

TEST_F(GripperBridgeTest, stop_during_an_open_interrupts_and_zeroes_the_channel) {
  svc().gripper_open();
  EXPECT_EQ(gripperChannel(), 0.01);
  EXPECT_EQ(svc().gripper_stop(), 0);
  EXPECT_TRUE(logHas("INFO ComToolCtrlSVC_impl: gripper_stop() was called."));
  // This call has to come before the next check, because get_cond() is what logs "Interrupted!".
  EXPECT_EQ(svc().get_cond(), 3);
  EXPECT_TRUE(logHas("INFO ComToolCtrlSVC_impl: Interrupted!"));
  EXPECT_EQ(svc().get_mode(), 0);
  EXPECT_EQ(gripperChannel(), 0.0);
}

TEST_F(GripperBridgeTest, deactivation_during_a_close_zeroes_the_channel_and_leaves_the_condition_moving) {
  harness_.activate();
  svc().gripper_close();
  EXPECT_EQ(gripperChannel(), -0.01);
  harness_.deactivate();
  // Joint samples are still passed on after deactivation, now with a zero gripper value because
  // the mode went back to READY. The condition is left alone by that reset.
  EXPECT_EQ(gripperChannel(), 0.0);
  EXPECT_EQ(svc().get_cond(), 2);
  EXPECT_TRUE(logHas("INFO ComToolCtrlSVC_impl: Now moving!"));
  // Widths no longer end anything.
  passThPos(withWidth(0.0), 1000.5);
  EXPECT_EQ(svc().get_cond(), 2);
}

TEST_F(GripperBridgeTest, an_error_state_puts_the_mode_back_to_ready) {
  // 0.09 is above the 0.085 limit, so the activation that follows is refused and leads to the
  // error state.
  setConfig("max_width", "0.09");
  harness_.activate();
  ASSERT_EQ(harness_.state(), RTC::LifeCycleState::Error);
  // The service still takes commands in the error state: this sets OPEN and the moving condition,
  // and the next tick takes back the mode alone.
  svc().gripper_open();
  harness_.step();  // onError, every tick in the error state
  EXPECT_EQ(svc().get_mode(), 0);
  EXPECT_EQ(svc().get_cond(), 2);
  // Samples still pass in the error state.
  EXPECT_EQ(gripperChannel(), 0.0);
}

TEST_F(GripperBridgeTest, the_gripper_channel_never_carries_a_speed_above_the_software_limit) {
  // Never activated, so never checked: the channel itself holds the limit.
  setConfig("grip_vel", "0.05");
  svc().gripper_open();
  // A speed above the limit becomes 0; it is not cut down to 0.02.
  EXPECT_EQ(gripperChannel(), 0.0);
  EXPECT_TRUE(
      logHas("WARN ExecJointVel: grip_vel = 0.05: above the gripper's software limit of 0.02 m/s; "
             "the gripper channel carries 0"))
      << log_.str();
  EXPECT_EQ(svc().get_mode(), 1) << "the command stays; only its speed is held back";
  // A live change while active, which activation would have refused.
  setConfig("grip_vel", "0.02");
  harness_.activate();
  ASSERT_EQ(harness_.state(), RTC::LifeCycleState::Active);
  svc().gripper_close();
  EXPECT_EQ(gripperChannel(), -0.02);
  // No new activation follows: the limit is tested again as each joint sample is merged, so the
  // change takes effect at the next one.
  setConfig("grip_vel", "0.021");
  EXPECT_EQ(gripperChannel(), 0.0);
  EXPECT_TRUE(
      logHas("WARN ExecJointVel: grip_vel = 0.021: above the gripper's software limit of 0.02 m/s; "
             "the gripper channel carries 0"));
}

TEST_F(GripperBridgeTest, a_command_is_never_overwritten_by_the_ending_of_the_one_before) {
  // Widths of 0.07 m stream in on another thread: each ends an open at
  // once. An open followed at once by a close must leave CLOSE in force,
  // however the close falls between a width report's test of the mode and
  // its ending of the open.
  morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
  std::atomic<bool> stop{false};
  std::atomic<long> reports{0};
  std::thread widths([&] {
    while (!stop) {
      th_pos_->write(sample(withWidth(0.07)));
      // Counted after write() has returned, so `reports` is the number of finished reports.
      ++reports;
    }
  });
  for (int round = 0; round < 2000; ++round) {
    svc().gripper_open();
    svc().gripper_close();
    // Two more reports: the one under way when the close came has ended.
    const long seen = reports.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reports.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_GE(reports.load(), seen + 2) << "the width reports stopped";
    // The close has no ending of its own here: 70 mm is far above 1 mm, and the clock stands at
    // 1000.0, so it cannot time out. A mode other than 2 can only come from the ending of the
    // open.
    if (svc().mode() != 2) {
      // FAIL() returns from the test, and destroying a thread that is still joinable terminates
      // the process, so the thread is stopped and joined first.
      stop = true;
      widths.join();
      FAIL() << "round " << round << ": the close was overwritten, mode " << svc().mode();
    }
  }
  stop = true;
  widths.join();
  // Still moving from the last close; an open's late ending would have left 1 here.
  EXPECT_EQ(svc().get_cond(), 2);
}

}  // namespace
