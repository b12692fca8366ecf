// The drive unit stepped by hand through the middleware's harness, with a
// recording fake behind the servo library: ports, side file, lifecycle, the
// cycle, stop and go, and every failure of the servo link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RecordingServo.h"
#include "TempDir.h"
#include "VemmetVt2.h"
#include "morlet/testing/ComponentHarness.h"
#include "morlet/testing/ProfileCheck.h"

namespace {

using Harness = morlet::testing::ComponentHarness<VemmetVt2>;
using vemmet::testing::RecordingServo;
using vemmet::testing::TempDir;

// One wheel turn with the defaults: GearRatio * EncoderCount * 4 =
// 66.22 * 2000 * 4 counts, 2 pi radians.
constexpr double kCountsPerTurn = 529760.0;
constexpr double kTwoPi = 6.283185307179586;

// The default stamp of 7 s and 500 ns is a fixed marker: the cycle test looks for "sec:7 nsec:500"
// in the log to show that the command's own time is dumped and not the host's.
Ulx::TimedVelocity velocity(double vx, double w, unsigned sec = 7) {
  Ulx::TimedVelocity v;
  v.tm.sec = sec;
  v.tm.nsec = 500;
  v.vx = vx;
  v.vy = 0.0;
  v.w = w;
  return v;
}

// Runs in a directory of its own with a side file naming an existing
// device file; the fake stands in for the library behind it.
class DriveUnit : public ::testing::Test {
 protected:
  // rdbuf() installs the new buffer and returns the one it replaces, so each line both captures a
  // stream and saves what the destructor must put back. It relies on out_ and err_ being declared,
  // and so constructed, before old_cout_ and old_cerr_.
  DriveUnit() : old_cout_(std::cout.rdbuf(out_.rdbuf())), old_cerr_(std::cerr.rdbuf(err_.rdbuf())) {
    morlet::LogSettings::setSink(&log_);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_INFO);
    // Several tests count equal lines, such as three of "Device error" from three quick cycles, so
    // repeats must reach log_ and not be held back by a time window.
    morlet::LogSettings::setRepeatWindow(0.0);
    // An empty old_dir_ marks that the starting directory is unknown; the destructor then leaves
    // the working directory alone.
    if (getcwd(old_dir_, sizeof old_dir_) == nullptr) old_dir_[0] = '\0';
    // The side file is looked up under a relative name, so the working directory has to be the
    // test's own before start() runs.
    if (chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir " + dir_.path());
    // An empty plain file is enough as a device, because the library calls go to servo_; the tests
    // only need the path to exist.
    device_ = dir_.write("ttyServo", "");
  }
  ~DriveUnit() override {
    // The component goes first: its deactivation and shutdown still call servo_ and write to the
    // log, so both must be alive and the sink still in place.
    harness_.reset();
    if (old_dir_[0] && chdir(old_dir_) != 0) std::perror("chdir");
    // The standard streams outlive the fixture, so they must stop pointing at out_ and err_ before
    // those members are destroyed.
    std::cout.rdbuf(old_cout_);
    std::cerr.rdbuf(old_cerr_);
    morlet::LogSettings::setSinkToStderr();
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  void sideFile(const std::string& text) { dir_.write("VemmetVt2.conf", text); }

  // Makes and initialises the component; the side file names the device
  // unless the test wrote its own or wants none.
  void start(bool side_file = true) {
    // A side file written by the test beforehand wins; the default one is written only if none is
    // there. Passing false matters for the case with no file at all, which would otherwise get the
    // default one.
    if (side_file && access("VemmetVt2.conf", F_OK) != 0) {
      sideFile("conf.default.DeviceFileName: " + device_ + "\n");
    }
    harness_ = std::make_unique<Harness>(VemmetVt2::profile());
    // The fake has to be in place before initialize(), since initialisation already opens the
    // device: after start() alone the recorded calls hold an "open".
    harness_->component().useServoApi(servo_);
    ASSERT_TRUE(harness_->initialize());
    feeder_ = &harness_->feed<Ulx::TimedVelocity>("InTargetVelocity");
    tap_ = &harness_->tap<RTC::TimedDoubleSeq>("OutWheelAngle");
  }
  // start(), activate, and forget the set-up calls.
  void running() {
    // After this the recorded calls, the sent velocities and the log are empty while the link is
    // up, so a test can compare them with exactly what its own cycles cause.
    start();
    harness_->activate();
    ASSERT_TRUE(c().linkUsable());
    servo_.calls.clear();
    servo_.veloc_sent.clear();
    logged();
  }

  VemmetVt2& c() { return harness_->component(); }
  void step(int n = 1) { harness_->step(n); }
  void command(double vx, double w) { feeder_->write(velocity(vx, w)); }
  // Gives the last pair sent, or -1 for both wheels if nothing was sent since the list was
  // cleared. That keeps "nothing sent" apart from a real stop of 0, 0.
  std::array<std::int16_t, 2> lastVeloc() const {
    return servo_.veloc_sent.empty() ? std::array<std::int16_t, 2>{-1, -1} : servo_.veloc_sent.back();
  }
  // Log lines written since the last call, without their time and name.
  std::vector<std::string> logged() {
    std::vector<std::string> lines;
    std::istringstream in(log_.str());
    log_.str("");
    std::string line;
    while (std::getline(in, line)) {
      // The searched text is 13 characters long, blanks included, which is the offset used below
      // to reach the message. Lines without this instance name are skipped.
      const auto name = line.find(" VemmetVt20: ");
      if (name == std::string::npos) continue;
      // The level is the word just before the name. "ERROR VemmetVt20:  Device error" becomes
      // "ERROR: Device error": the second blank belongs to the message, which is why some expected
      // lines have a blank after the colon and others do not. If no blank precedes the level, npos
      // + 1 wraps to 0 and the line's start is taken.
      const auto level_start = line.rfind(' ', name - 1);
      lines.push_back(line.substr(level_start + 1, name - level_start - 1) + ":" + line.substr(name + 13));
    }
    return lines;
  }
  static bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  static int countOf(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }

  // The order of these members matters: the capture buffers come before the saved pointers that
  // are initialised through them, and servo_ comes before harness_, so that the fake outlives the
  // component using it.
  std::ostringstream out_, err_, log_;
  std::streambuf* old_cout_;
  std::streambuf* old_cerr_;
  char old_dir_[4096];
  TempDir dir_;
  std::string device_;
  RecordingServo servo_;
  std::unique_ptr<Harness> harness_;
  // Both pointers are null until start() fills them from references the harness hands out; they
  // are not owned here, and no test uses them after harness_.reset().
  morlet::testing::Feeder<Ulx::TimedVelocity>* feeder_ = nullptr;
  morlet::testing::Tap<RTC::TimedDoubleSeq>* tap_ = nullptr;
};

}  // namespace

TEST_F(DriveUnit, publishes_its_ports_services_and_sixteen_parameters) {
  start();
  EXPECT_NE(c().findInPort("InTargetVelocity"), nullptr);
  EXPECT_EQ(c().findInPort("InTargetVelocity")->dataType().repository_id, "IDL:Ulx/TimedVelocity:1.0");
  EXPECT_EQ(c().findOutPort("OutWheelAngle")->dataType().name, "TimedDoubleSeq");
  ASSERT_NE(c().findServicePort("BumpProv"), nullptr);
  ASSERT_NE(c().findServicePort("PexlorGUIProv"), nullptr);
  EXPECT_EQ(c().findServicePort("BumpProv")->interfaces(), std::vector<std::string>{"provided BumpVemmet Vemmet"});
  EXPECT_EQ(c().findServicePort("PexlorGUIProv")->interfaces(),
            std::vector<std::string>{"provided PexlorGUIVemmet Vemmet"});
  // The comparison covers order as well as names, so moving a binding fails here even when no
  // parameter is added or lost.
  EXPECT_EQ(c().config().boundKeys(),
            (std::vector<std::string>{"DeviceFileName", "gain_P", "gain_I", "gain_D", "gain_VP", "gain_VI", "gain_VD",
                                      "Velocity_limit", "Acceleration_limit", "WheelTread", "WheelRadiusLeft",
                                      "WheelRadiusRight", "GearRatio", "EncoderCount", "EncoderConstant_L",
                                      "EncoderConstant_R"}));
  EXPECT_EQ(c().getProperties().getProperty("exec_cxt.periodic.rate"), "1000.0");
  EXPECT_EQ(c().getProperties().getProperty("description"), "Vemmet VelocutyVersion VT2");
}

TEST_F(DriveUnit, opens_the_device_named_in_the_side_file_and_sets_up_the_servo_at_activation) {
  dir_.write("other", "");
  // The file has a comment line, and the value stands on the line after its key, so this also pins
  // that the reader skips the first and accepts a line break before the value.
  sideFile("# drive unit\nconf.default.DeviceFileName:\n   " + dir_.file("other") + "\n");
  start();
  // The list is compared before activation, which shows that initialisation opens the link and
  // makes no other servo call.
  EXPECT_EQ(servo_.calls, std::vector<std::string>{"open " + dir_.file("other") + " 2 921600"});
  EXPECT_TRUE(c().linkUsable());
  harness_->activate();
  // One call is the open from initialisation; the other seven are made by the activation.
  EXPECT_EQ(servo_.calls.size(), 8u);
  EXPECT_EQ(servo_.calls[2], "set_param");
  // The limit is sent in servo units of 2 pi / (66.22 * 2000 * 4 * 0.01), about 0.001186 rad/s
  // each. The default 10 rad/s gives 8431.39, cut to 8431.
  EXPECT_EQ(servo_.param_set[0].veloc_limit, 8431);
  EXPECT_EQ(servo_.param_set[1].accel_limit, 65000);
  EXPECT_TRUE(c().linkUsable());
  const auto lines = logged();
  EXPECT_TRUE(contains(lines, "INFO: Device File : " + dir_.file("other")));
  EXPECT_TRUE(contains(lines, "INFO: Selected Configuration : default"));
  EXPECT_TRUE(contains(lines, "INFO: EncoderCount :2000.000000 "));
}

TEST_F(DriveUnit, configuration_values_reach_the_servo_at_the_next_activation) {
  start();
  harness_->setConfig("gain_P", "70000");
  harness_->setConfig("Velocity_limit", "5.0");
  // setConfig() alone does not change the values in force. This step runs while the component is
  // still inactive, so the activation that follows already sends the new ones.
  step();  // applies the configuration
  harness_->activate();
  EXPECT_EQ(servo_.param_set[0].p_gain, 65535) << "saturated, not wrapped";
  // 5 rad/s is 4215.7 servo units; the fraction is cut off, not rounded.
  EXPECT_EQ(servo_.param_set[0].veloc_limit, 4215);
}

TEST_F(DriveUnit, activation_logs_the_configuration_in_force_line_by_line) {
  start();
  harness_->setConfig("gain_I", "3");
  harness_->setConfig("WheelTread", "0.5");
  step();  // applies the configuration
  // Drops the lines of initialisation and of the step, so that "onActivated" is the first line the
  // comparison below meets.
  logged();
  harness_->activate();
  const std::vector<std::string> dump = {
      "INFO: onActivated",
      "INFO:------------- configuration -------------",
      "INFO: Selected Configuration : default",
      "INFO: gain_P : 10",
      "INFO: gain_I : 3",
      "INFO: gain_D : 0",
      "INFO: gain_VP : 50",
      "INFO: gain_VI : 0",
      "INFO: gain_VD : 0",
      "INFO: Velocity_limit : 10.000000",
      "INFO: Acceleration_limit : 50.000000",
      "INFO: WheelTread : 0.500000",
      "INFO: WheelRadiusLeft : 0.100000",
      "INFO: WheelRadiusRight : 0.100000",
      "INFO: GearRatio : 66.220000 ",
      "INFO: EncoderCount :2000.000000 ",
      "INFO: EncoderConstant_L : 1.000000",
      "INFO: EncoderConstant_R : 1.000000",
      "INFO:------------- configuration -------------",
  };
  const std::vector<std::string> lines = logged();
  // Must stop the test if too few lines came, because the next line forms an iterator dump.size()
  // places past the beginning. Lines after the dump are allowed and not compared.
  ASSERT_GE(lines.size(), dump.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(dump.size())), dump);
}

// A plain TEST without the fixture: the profile is read from a static function, so no component,
// side file or servo is needed.
TEST(DriveUnitProfile, carries_every_parameter_default_after_the_profile_array_entries_in_binding_order) {
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"DeviceFileName", "/dev/ttyUSB0"},
      {"gain_P", "10"},
      {"gain_I", "0"},
      {"gain_D", "0"},
      {"gain_VP", "50"},
      {"gain_VI", "0"},
      {"gain_VD", "0"},
      {"Velocity_limit", "10.0"},
      {"Acceleration_limit", "50.0"},
      {"WheelTread", "0.441"},
      {"WheelRadiusLeft", "0.1"},
      {"WheelRadiusRight", "0.1"},
      {"GearRatio", "66.22"},
      {"EncoderCount", "2000"},
      {"EncoderConstant_L", "1.0"},
      {"EncoderConstant_R", "1.0"},
  };
  // The profile array's own entries first, as they stand; then one default
  // per parameter, in binding order, and nothing else.
  const morlet::testing::ProfileEntries expected = morlet::testing::profileWithDefaults(vemmetvt2_spec, defaults);
  EXPECT_TRUE(morlet::testing::holdsProfile(VemmetVt2::profile(), expected));
}

TEST_F(DriveUnit, validate_names_each_value_beyond_the_servo_fields_and_activation_warns_of_it) {
  start();
  // The defaults have to pass first; otherwise the refusals below could not be put down to the
  // three values set here.
  EXPECT_TRUE(c().validate().ok()) << c().validate().text();
  harness_->setConfig("gain_P", "70000");
  harness_->setConfig("gain_VD", "-3");
  // 100 rad/s over one unit of 2 pi / (66.22 * 2000 * 4 * 0.01) rad/s is
  // 84313.92 units.
  harness_->setConfig("Velocity_limit", "100");
  step();  // applies the configuration
  // validate() reports the values but does not block them: the activation further down still
  // succeeds and sends each one clamped to the nearer end of the field, 70000 as 65535 and -3 as
  // 0.
  EXPECT_EQ(c().validate().refusals(),
            (std::vector<std::string>{
                "gain_P = 70000: beyond the servo's 16-bit field (0 to 65535); sent as 65535",
                "gain_VD = -3: beyond the servo's 16-bit field (0 to 65535); sent as 0",
                "Velocity_limit = 100: 84313 servo velocity units, beyond the servo's 16-bit field (0 to 65535); sent "
                "as 65535",
            }));
  logged();
  harness_->activate();
  const auto lines = logged();
  EXPECT_TRUE(contains(lines, "WARN:gain_P = 70000: beyond the servo's 16-bit field (0 to 65535); sent as 65535"));
  EXPECT_TRUE(contains(lines, "WARN:gain_VD = -3: beyond the servo's 16-bit field (0 to 65535); sent as 0"));
  EXPECT_EQ(servo_.param_set[0].p_gain, 65535) << "still sent, saturated";
  EXPECT_EQ(servo_.param_set[0].vd_gain, 0);
  EXPECT_EQ(servo_.param_set[0].veloc_limit, 65535);
  EXPECT_TRUE(c().linkUsable());
}

struct SideFileCase {
  const char* name;
  const char* text;  // nullptr: no side file at all
  const char* error;
};

// Inherits the whole fixture and adds one table row per test; each row gives a side file and the
// exact text expected on standard error.
class DriveUnitSideFile : public DriveUnit, public ::testing::WithParamInterface<SideFileCase> {};

TEST_P(DriveUnitSideFile, without_a_device_the_library_is_never_called) {
  const SideFileCase p = GetParam();
  if (p.text) sideFile(p.text);
  start(false);
  // The whole captured text is compared, so an additional message fails too. For a path that does
  // not exist the expectation is empty: that case prints nothing here and shows up in the log of
  // the cycles.
  EXPECT_EQ(err_.str(), p.error);
  harness_->activate();
  step(3);
  harness_->deactivate();
  // Done here and not left to the destructor, so that a library call made during shutdown would
  // still be seen by the check below.
  harness_.reset();  // shutdown and finalisation too
  EXPECT_TRUE(servo_.calls.empty());
  // One line for each of the three cycles: the component becomes active without a device and its
  // cycles run. A further such line from activation or shutdown would make the count wrong.
  EXPECT_EQ(countOf(logged(), "ERROR: Device error"), 3);
}

// The rows cover no file, a key without its "conf.default." prefix, a key with nothing after it,
// and a well-formed entry whose device does not exist. The first member also becomes the test's
// name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DriveUnitSideFile,
    ::testing::Values(
        SideFileCase{"missing", nullptr, "[ERROR] not found [VemmetVt2.conf]\n"},
        SideFileCase{"no_key", "DeviceFileName: /dev/ttyUSB0\n", "[ERROR] Retrieval failure of DeviceName\n"},
        SideFileCase{"key_last", "conf.default.DeviceFileName:", "[ERROR] Retrieval failure of DeviceName\n"},
        SideFileCase{"device_missing", "conf.default.DeviceFileName: /nonexistent/ttyServo\n", ""}),
    [](const ::testing::TestParamInfo<SideFileCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(DriveUnit, a_cycle_reads_the_encoders_publishes_the_angles_and_sends_the_command) {
  running();
  // Left and right get different sizes and opposite signs, so swapped wheels or a lost sign would
  // show: -132440 / 529760 is -0.25 turn.
  servo_.counts = {529760, -132440};  // a turn forward, a quarter turn back
  command(0.5, 0.0);
  step();
  // The encoders are read before the command is sent, and nothing else is called. At 0.5 m/s on a
  // 0.1 m radius each wheel wants 5 rad/s, which is below the ramp step of 50 * 0.0116 / 0.1 = 5.8
  // and so is reached in the first cycle.
  EXPECT_EQ(servo_.calls, (std::vector<std::string>{"get_posit", "set_veloc 4215 4215"}));
  const auto angles = tap_->take();
  ASSERT_EQ(angles.size(), 1u);
  ASSERT_EQ(angles[0].data.length(), 2u);
  EXPECT_NEAR(angles[0].data[0], kTwoPi, 1e-12);
  EXPECT_NEAR(angles[0].data[1], -kTwoPi / 4.0, 1e-12);
  EXPECT_GT(angles[0].tm.sec, 1600000000u) << "stamped with the host clock";
  EXPECT_EQ(angles[0].tm.nsec % 1000, 0u) << "microseconds times 1000";

  const std::vector<std::string> expected = {"INFO: get Angle data",
                                             "INFO: get Velocity data",
                                             "INFO: --- Angle Data",
                                             "INFO: Time:",
                                             "INFO: sec:",
                                             "INFO: L-Angle:6.283185 R-Angle:-1.570796",
                                             "INFO: --- Velocity Data",
                                             "INFO: Time:7.000000",
                                             "INFO: sec:7 nsec:500",
                                             "INFO: m/s:0.500000 rad/s:0.000000",
                                             "INFO: R-WheelVel:5.000000 L-WheelVel:5.000000",
                                             "INFO: --- Motor Data",
                                             "INFO: L-Encoder:529760.000000 R-Encoder:-132440.000000",
                                             "INFO: L-veloc:4215.000000 R-veloc:4215.000000"};
  const auto lines = logged();
  // Equal sizes are required before the loop, which indexes both lists with one counter.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the beginning of each line is compared, because the time of the angles comes from the
    // host clock and differs from run to run; for those lines the label alone is fixed.
    EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << "line " << i;
  }
}

TEST_F(DriveUnit, encoder_constants_scale_the_angles) {
  start();
  harness_->setConfig("EncoderConstant_L", "0.5");
  harness_->setConfig("EncoderConstant_R", "2.0");
  step();
  harness_->activate();
  // The two constants are chosen against the counts: a full turn times 0.5 and half a turn times 2
  // give results that differ, so a constant applied to the wrong wheel would be noticed.
  servo_.counts = {529760, 264880};  // a turn, half a turn
  step();
  const auto angles = tap_->take();
  ASSERT_EQ(angles.size(), 1u);
  EXPECT_NEAR(angles[0].data[0], kTwoPi / 2.0, 1e-12) << "a turn times 0.5";
  EXPECT_NEAR(angles[0].data[1], kTwoPi, 1e-12) << "half a turn times 2";
}

TEST_F(DriveUnit, the_angles_go_on_smoothly_when_the_counts_wrap) {
  running();
  // Each wheel starts 100 counts short of one end of the 32-bit range, left at the top and right
  // at the bottom.
  servo_.counts = {INT32_MAX - 100, INT32_MIN + 100};
  step();
  // A turn on across the top, half a turn back across the bottom.
  servo_.counts = {INT32_MIN + (529760 - 101), INT32_MAX - (264880 - 101)};
  step();
  const auto angles = tap_->take();
  ASSERT_EQ(angles.size(), 2u);
  // The angle here is about 4054 turns or 25470 rad, where neighbouring doubles are some 4e-12
  // apart, so the 1e-12 used for single turns would be too tight.
  EXPECT_NEAR(angles[0].data[0], (INT32_MAX - 100) / kCountsPerTurn * kTwoPi, 1e-9)
      << "before the wrap: the counts as they are";
  // Left goes 100 counts up to the maximum, one across to the minimum and 529659 further: 529760,
  // one turn. Right does the same downwards with 264779: 264880, half a turn. Without following
  // the wrap the angle would jump by about 8100 turns.
  EXPECT_NEAR(angles[1].data[0] - angles[0].data[0], kTwoPi, 1e-9);
  EXPECT_NEAR(angles[1].data[1] - angles[0].data[1], -kTwoPi / 2.0, 1e-9);
}

TEST_F(DriveUnit, two_commands_between_ticks_the_newest_is_taken_and_the_older_dropped) {
  running();
  command(-0.5, 0.0);
  command(0.2, 0.5);
  step();
  // Half the tread of 0.441 m times 0.5 rad/s is 0.11025 m/s. The wheels want (0.2 - 0.11025) /
  // 0.1 = 0.8975 and (0.2 + 0.11025) / 0.1 = 3.1025 rad/s, which are 756 and 2615 units after
  // cutting the fraction.
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{756, 2615}));
  EXPECT_TRUE(contains(logged(), "WARN:InTargetVelocity: 1 stale command dropped; the newest was taken"));
  step();
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{756, 2615})) << "the older command is never carried out";
}

// Commands that piled up while the cycle did not run (a stalled process, a
// controller that answered late) are stale: the cycle after the stall
// takes the newest alone, and the ones before it are never carried out
// later. Bursts within the in-port's 64 samples and beyond them.
class DriveUnitStall : public DriveUnit, public ::testing::WithParamInterface<int> {};

TEST_P(DriveUnitStall, the_cycle_after_it_acts_on_the_newest_command_alone) {
  const int stale = GetParam();
  running();
  command(0.5, 0.0);
  step();
  // The wheels need a known speed before the burst, since the ramp of the next cycle starts from
  // it.
  ASSERT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{4215, 4215}));
  logged();
  // The stale commands ask for 1 m/s, a speed no other command in this test has, so carrying out
  // even one of them would show in the values sent.
  for (int i = 0; i < stale; ++i) command(1.0, 0.0);
  command(0.2, 0.5);
  step();
  // From 5 rad/s on both wheels to 0.8975 and 3.1025: within one ramp step.
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{756, 2615}));
  EXPECT_TRUE(contains(
      logged(), "WARN:InTargetVelocity: " + std::to_string(stale) + " stale commands dropped; the newest was taken"));
  // Nothing of the burst is left to be taken: the cycles after it keep the
  // newest command until the tenth without one stops the base.
  servo_.veloc_sent.clear();
  // The cycle that took the newest command does not count as one without a command, so nine more
  // keep it and the tenth sends zero.
  step(9);
  ASSERT_EQ(servo_.veloc_sent.size(), 9u);
  for (const auto& sent : servo_.veloc_sent) EXPECT_EQ(sent, (std::array<std::int16_t, 2>{756, 2615}));
  step();
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{0, 0}));
}

TEST_P(DriveUnitStall, a_burst_that_ends_in_a_stop_command_stops_the_wheels_in_the_next_cycle) {
  running();
  command(0.5, 0.0);
  step();
  for (int i = 0; i < GetParam(); ++i) command(0.5, 0.0);
  command(0.0, 0.0);
  step();
  // From 5 rad/s to 0: within one ramp step of 5.8.
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{0, 0}));
  // The second cycle has no new command; a 0.5 m/s command left over from the burst would set the
  // wheels going again here.
  step();
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{0, 0}));
}

// 2 is the smallest burst that gives the plural in the warning. 63 stale commands and the newest
// fill the 64 places exactly, and 100 overflows them; the warning must still count all 100.
INSTANTIATE_TEST_SUITE_P(Backlog, DriveUnitStall, ::testing::Values(2, 63, 100),
                         [](const ::testing::TestParamInfo<int>& p) { return "burst_of_" + std::to_string(p.param); });

TEST_F(DriveUnit, a_changed_acceleration_limit_holds_from_the_next_ramp_step) {
  running();
  command(1.0, 0.0);
  step();
  // From rest the ramp step is 50 * 0.0116 / 0.1 = 5.8 rad/s, or 4890 units. The wheels reach the
  // wanted 10 rad/s only in a later cycle.
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{4890, 4890})) << "5.8 rad/s of the 10 wanted";
  // Half the limit: the next step is 25 * 0.0116 / 0.1 = 2.9 rad/s, to
  // 8.7 rad/s (7335 units), with no activation in between.
  harness_->setConfig("Acceleration_limit", "25.0");
  command(1.0, 0.0);
  step();
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{7335, 7335}));
  EXPECT_TRUE(contains(logged(), "INFO:Limitation No.0 :WheelAngularVel [10.000000] -> [8.700000]"));
  // Back to 50: the last 1.3 rad/s are within one step.
  harness_->setConfig("Acceleration_limit", "50.0");
  command(1.0, 0.0);
  step();
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{8431, 8431}));
}

TEST_F(DriveUnit, ten_cycles_without_a_command_stop_the_base) {
  running();
  command(0.5, 0.0);
  step();
  // These are cycles one to nine without a command; the one before took the command and starts the
  // count afresh.
  step(9);
  EXPECT_EQ(lastVeloc()[0], 4215);
  EXPECT_EQ(countOf(logged(), "WARN: WheelVelocity zero"), 0);
  step();
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{0, 0}));
  step(2);
  // The warning comes with each cycle past the limit, not just the first: one from the tenth cycle
  // and two from these, as the log was emptied before the tenth.
  EXPECT_EQ(countOf(logged(), "WARN: WheelVelocity zero"), 3);
}

// A controller that answers in 40 ms (within the library's 50 ms time-out)
// slows the 1000 Hz cycle to 12.5 Hz; of the commands at 25 a second the
// cycle takes the newest and drops the other. Both are said at most once a
// second; nothing while the cycles keep their period.
TEST_F(DriveUnit, late_cycles_and_dropped_commands_are_warned_about_at_most_once_a_second) {
  running();
  double now_s = 500.0;
  // The component now takes its cycle times from now_s, so time passes only where the loop adds to
  // it and the result does not depend on the speed of the host.
  c().setCycleClock([&now_s] { return now_s; });
  for (int i = 0; i < 30; ++i) {  // 2.4 s
    // Two equal commands before every step leave exactly one to be dropped per cycle.
    command(0.1, 0.0);
    command(0.1, 0.0);
    step();
    now_s += 0.080;
  }
  const auto lines = logged();
  std::vector<std::string> late;
  std::vector<std::string> dropped;
  for (const auto& l : lines) {
    if (l.rfind("WARN: cycles overran their period: ", 0) == 0) late.push_back(l);
    if (l.rfind("WARN:InTargetVelocity: ", 0) == 0) dropped.push_back(l);
  }
  // At 80 ms a cycle, 13 gaps are the first to reach a full second: 1.04 s. The loop ends at
  // 502.40 s, before a third window could close. The first report says 12 of 13 because the very
  // first cycle has no earlier one to be measured against.
  ASSERT_EQ(late.size(), 2u) << "windows closed at 501.04 and 502.08 s";
  EXPECT_EQ(late[0],
            "WARN: cycles overran their period: 12 of 13 cycles in the last 1.04 s started more than 2 ms after the "
            "one before (period 1 ms, longest gap 80 ms)");
  // The first drop is told at once (500.00 s); the drops of the cycles
  // after it, one each, are summed up a second later: at 501.04 s, 13 of
  // them, and again at 502.08 s.
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[0], "WARN:InTargetVelocity: 1 stale command dropped; the newest was taken");
  EXPECT_EQ(dropped[1], "WARN:InTargetVelocity: 13 stale commands dropped; the newest was taken");
  EXPECT_EQ(dropped[2], "WARN:InTargetVelocity: 13 stale commands dropped; the newest was taken");
}

TEST_F(DriveUnit, cycles_that_keep_their_period_and_commands_that_do_not_pile_up_are_not_warned_about) {
  running();
  double now_s = 500.0;
  c().setCycleClock([&now_s] { return now_s; });
  for (int i = 0; i < 3000; ++i) {  // 3 s at 1000 Hz, a command every 50 ms
    // A command every 50 cycles is rarer than the ten-cycle limit, so the base stops in between
    // and the log is not empty. That is why the check looks for two phrases and does not ask for
    // silence.
    if (i % 50 == 0) command(0.1, 0.0);
    step();
    now_s += 0.001;
  }
  for (const auto& l : logged()) {
    EXPECT_EQ(l.find("cycles overran"), std::string::npos) << l;
    EXPECT_EQ(l.find("stale"), std::string::npos) << l;
  }
}

// A wheel speed is the body speed over the wheel's radius: with a radius of
// 0 any command would turn that wheel at the motor's full speed.
class DriveUnitWheelRadius : public DriveUnit,
                             public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(DriveUnitWheelRadius, that_is_not_a_positive_length_fails_the_activation_and_nothing_moves) {
  const auto [key, value] = GetParam();
  start();
  harness_->setConfig(key, value);
  step();  // applies the configuration
  logged();
  harness_->activate();
  // A bad radius is handled unlike a value beyond the servo's field: that one is clamped and only
  // warned about, this one keeps the component from becoming active.
  EXPECT_EQ(harness_->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(contains(logged(), std::string("ERROR:") + key + " = " + value +
                                     ": must be a positive length (the wheel speed is the body speed over it)"));
  command(0.5, 0.0);
  step();
  // Zeros are allowed and so is an empty list; the rule is that no pair sent since the start,
  // during the failed activation or after it, moves a wheel.
  for (const auto& sent : servo_.veloc_sent) {
    EXPECT_EQ(sent[0], 0) << key;
    EXPECT_EQ(sent[1], 0) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Radii, DriveUnitWheelRadius,
                         ::testing::Values(std::make_pair("WheelRadiusLeft", "0"),
                                           std::make_pair("WheelRadiusRight", "0"),
                                           std::make_pair("WheelRadiusLeft", "-0.1")),
                         [](const ::testing::TestParamInfo<std::pair<const char*, const char*>>& p) {
                           // WheelRadiusLeft appears twice in the table, so the sign is needed to
                           // keep the test names unique.
                           return std::string(p.param.first) + (p.param.second[0] == '-' ? "_negative" : "_zero");
                         });

TEST_F(DriveUnit, a_non_finite_command_is_logged_and_ignored) {
  running();
  command(0.5, 0.0);
  step();
  // Only the turning rate is not a number while the forward speed is fine; the command is refused
  // as a whole, and the good half is not used.
  command(0.5, std::nan(""));
  step();
  EXPECT_EQ(lastVeloc()[0], 4215) << "the last good command stays in force";
  EXPECT_TRUE(contains(logged(), "WARN: Velocity command not finite (vx:0.500000 w:nan): ignored"));
}

TEST_F(DriveUnit, a_bumper_stop_stops_the_base_at_once_and_only_a_command_or_the_panel_releases_it) {
  running();
  command(1.0, 0.0);
  // Two cycles are needed to reach 10 rad/s: 5.8 in the first and the remaining 4.2 in the second.
  step(2);
  ASSERT_EQ(lastVeloc()[0], 8431);
  c().bumperServant().Stop();
  c().bumperServant().Stop();  // several stops between two cycles count as one
  step();
  // From 10 rad/s straight to 0: a stop bypasses the ramp, which would have allowed no less than
  // 4.2 rad/s in this cycle.
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{0, 0}));
  c().bumperServant().Go();  // has no effect
  step();
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{0, 0}));
  // Unlike the bumper's, the panel's Go does release the base. The first cycle then ramps from 10
  // to 4.2 rad/s, or 3541 units, and the next covers the rest, being less than 5.8.
  c().panelServant().Go();
  step();
  // Released toward the zero target, from the 10 rad/s before the stop.
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{3541, 3541}));
  step();
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{0, 0}));
  command(0.5, 0.0);
  step();
  EXPECT_EQ(lastVeloc()[0], 4215);
  // Three cycles without a command are well below ten, so a zero here could only come from a stop
  // that was still pending, for instance the second of the two given above.
  step(3);
  EXPECT_EQ(lastVeloc()[0], 4215) << "the one stop is used up";
}

TEST_F(DriveUnit, a_panel_stop_and_go_before_one_cycle_ramp_the_wheels_down) {
  running();
  command(1.0, 0.0);
  step(2);
  c().panelServant().Stop();
  c().panelServant().Go();
  step();
  // The Go takes back the Stop before a cycle has acted on it, so the wheels do not halt at once,
  // yet the target is zero: 10 - 5.8 = 4.2 rad/s.
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{3541, 3541}));
}

TEST_F(DriveUnit, a_failed_encoder_read_sends_one_zero_and_ends_servo_calls_until_the_next_activation) {
  running();
  command(0.5, 0.0);
  step();
  // One read has succeeded already, so the failure begins with the next cycle's read.
  servo_.failFrom("get_posit", 2);
  // Takes out the angles of the good cycle; the check for an empty tap below would otherwise find
  // them.
  tap_->take();
  step();
  EXPECT_EQ(servo_.calls.back(), "set_veloc 0 0") << "the wheels do not run on at the last speed";
  EXPECT_TRUE(tap_->take().empty()) << "no angles without a reading";
  EXPECT_FALSE(c().linkUsable());
  const std::size_t calls = servo_.calls.size();
  c().bumperServant().Stop();  // stays pending while the link is unusable
  step(3);
  EXPECT_EQ(servo_.calls.size(), calls);
  auto lines = logged();
  EXPECT_TRUE(contains(lines, "ERROR: not get Wheel Angle data"));
  // The cycle in which the read fails reports that failure alone; "Device error" comes from the
  // three cycles after it.
  EXPECT_EQ(countOf(lines, "ERROR: Device error"), 3);

  // The link stays open: the next activation sets the servo up again.
  servo_.failFrom("get_posit", INT_MAX);
  harness_->deactivate();
  harness_->activate();
  EXPECT_TRUE(c().linkUsable());
  command(0.5, 0.0);
  step();
  // The 0.5 m/s command alone would give 4215, so the zero shows that the Stop survived both the
  // lost link and the new activation.
  EXPECT_EQ(lastVeloc(), (std::array<std::int16_t, 2>{0, 0})) << "the pending stop is acted on now";
}

TEST_F(DriveUnit, a_failed_velocity_send_tries_one_zero_and_skips_the_cycle_dump) {
  running();
  command(0.5, 0.0);
  // Every send from the first on fails, the zero included. The expected list therefore also shows
  // that the zero is tried once and not repeated.
  servo_.failFrom("set_veloc", 1);
  step();
  EXPECT_EQ(servo_.calls, (std::vector<std::string>{"get_posit", "set_veloc 4215 4215", "set_veloc 0 0"}));
  const auto lines = logged();
  EXPECT_TRUE(contains(lines, "ERROR: Velocity set error"));
  EXPECT_FALSE(contains(lines, "INFO: --- Angle Data"));
  EXPECT_FALSE(c().linkUsable());
}

TEST_F(DriveUnit, a_failed_set_up_closes_the_link_for_good) {
  start();
  servo_.failFrom("set_param", 1);
  harness_->activate();
  EXPECT_FALSE(c().linkUsable());
  EXPECT_EQ(servo_.calls.back(), "close");
  // From here on the number must not grow: cycles, a second activation and shutdown all have to
  // leave a closed link alone. This differs from a failed read, after which the link stays open
  // and can be set up again.
  const std::size_t calls = servo_.calls.size();
  step(2);
  harness_->deactivate();
  harness_->activate();
  step();
  harness_.reset();
  EXPECT_EQ(servo_.calls.size(), calls) << "no library call after the link was closed";
  const auto lines = logged();
  EXPECT_TRUE(contains(lines, "ERROR: Set Parameters Error"));
  // Two cycles before the second activation and one after it; that activation does not bring the
  // link back.
  EXPECT_EQ(countOf(lines, "ERROR: Device error"), 3);
}

TEST_F(DriveUnit, deactivation_stops_the_motors_and_shutdown_closes_the_link) {
  running();
  command(0.5, 0.0);
  step();
  harness_->deactivate();
  EXPECT_EQ(servo_.calls.back(), "set_veloc 0 0");
  EXPECT_TRUE(contains(logged(), "INFO: The motor is stopped"));
  harness_.reset();
  // Shutdown sends a zero of its own just before closing, even though deactivation has already
  // stopped the motors.
  EXPECT_EQ(servo_.calls[servo_.calls.size() - 2], "set_veloc 0 0");
  EXPECT_EQ(servo_.calls.back(), "close");
  EXPECT_FALSE(servo_.open_now);
}

TEST_F(DriveUnit, shutdown_after_a_lost_link_still_stops_and_closes_it) {
  running();
  servo_.failFrom("get_posit", 1);
  step();
  ASSERT_FALSE(c().linkUsable());
  servo_.calls.clear();
  harness_.reset();  // deactivation and shutdown
  // The first zero comes from deactivation and the second from shutdown, just before the close. An
  // unusable link is thus skipped by the cycles but still used to halt the wheels at the end.
  EXPECT_EQ(servo_.calls, (std::vector<std::string>{"set_veloc 0 0", "set_veloc 0 0", "close"}));
}

TEST_F(DriveUnit, the_clock_stamp_is_seconds_and_microseconds) {
  start();
  const RTC::Time t = c().GetTime();
  EXPECT_GT(t.sec, 1600000000u);
  EXPECT_LT(t.nsec, 1000000000u);
  // The stamp has microsecond resolution, so its last three digits are zero; a clock read in plain
  // nanoseconds would pass this only about once in a thousand times.
  EXPECT_EQ(t.nsec % 1000, 0u);
}

TEST_F(DriveUnit, initialisation_sets_fixed_notation_with_11_digits_on_standard_output) {
  start();
  std::cout << 0.5;
  // An untouched stream would print "0.5"; the eleven decimals can only come from the format set
  // during start().
  EXPECT_NE(out_.str().find("0.50000000000"), std::string::npos);
  // Format and precision belong to the stream and not to its buffer, so the destructor's change of
  // buffer does not reset them.
  std::cout << std::defaultfloat << std::setprecision(6);
}
