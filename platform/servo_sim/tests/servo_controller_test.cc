// The simulated controller's model on a clock of the test's own: what it
// keeps, how it turns commands into counts, its watchdog and its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ServoController.h"

namespace sp = servo_protocol;
using servo_sim::FaultKind;
using servo_sim::MotionSample;
using servo_sim::ServoController;

namespace {

// The configuration the drive unit gives: left motor mirrored.
const svm_config_t kLeft{0, INT32_MIN, INT32_MAX, -1, -1, 0};
const svm_config_t kRight{0, INT32_MIN, INT32_MAX, 1, 1, 0};
// The 8431 is the velocity limit that the clamping test runs into; the other tests that use these
// parameters command far less.
const svm_param_t kParam{10, 0, 0, 50, 0, 0, 8431, 65000};

// Talks to the controller only in request frames, as the servo library would, but without a
// terminal. Time is whatever each call passes in, so a test can jump a second ahead without
// waiting and expect exact counts.
class Controller : public ::testing::Test {
 protected:
  Controller() : sim(0.0) {
    sim.setMotionListener([this](const MotionSample& s) { samples.push_back(s); });
  }

  // An empty result means the controller stayed silent. The payload must fit the frame's array,
  // since the copy does not check.
  std::optional<sp::Frame> request(double t, std::uint8_t command, const std::vector<std::uint8_t>& payload = {}) {
    sp::Frame f;
    f.seq = ++seq;
    f.command = command;
    f.length = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.payload.begin());
    return sim.handle(f, t);
  }
  // Each reply carries its status in the first payload byte. Silence becomes 0xFF, so that a
  // missing reply fails a comparison with kDone like a wrong status does.
  std::uint8_t status(const std::optional<sp::Frame>& reply) { return reply ? reply->payload[0] : 0xFF; }

  // Both motors travel in one request, the left one's block first.
  std::uint8_t setConfig(double t, const svm_config_t& left, const svm_config_t& right) {
    std::vector<std::uint8_t> p(2 * sp::kConfigWireSize);
    sp::encodeConfig(left, p.data());
    sp::encodeConfig(right, p.data() + sp::kConfigWireSize);
    return status(request(t, sp::kSetConfig, p));
  }
  std::uint8_t setParam(double t, const svm_param_t& both) {
    std::vector<std::uint8_t> p(2 * sp::kParamWireSize);
    sp::encodeParam(both, p.data());
    sp::encodeParam(both, p.data() + sp::kParamWireSize);
    return status(request(t, sp::kSetParam, p));
  }
  std::uint8_t setMode(double t, std::uint8_t mode) { return status(request(t, sp::kSetMode, {mode})); }
  // Two 16-bit speeds, left in bytes 0 and 1, right in bytes 2 and 3.
  std::uint8_t setVeloc(double t, std::int16_t left, std::int16_t right) {
    std::vector<std::uint8_t> p(4);
    sp::putI16(p.data(), left);
    sp::putI16(p.data() + 2, right);
    return status(request(t, sp::kSetVeloc, p));
  }
  // The nine bytes are the status, then the left count from byte 1 and the right one from byte 5.
  // The request also brings the model up to time t.
  std::array<std::int32_t, 2> posit(double t) {
    const auto reply = request(t, sp::kGetPosit);
    EXPECT_TRUE(reply && reply->payload[0] == sp::kDone && reply->length == 9);
    return {sp::getI32(reply->payload.data() + 1), sp::getI32(reply->payload.data() + 5)};
  }
  // A velocity command needs all three: without velocity mode it is refused, without a limit it
  // moves nothing, and without this configuration the left wheel rolls backward.
  void driveSetUp() {
    ASSERT_EQ(setConfig(0.0, kLeft, kRight), sp::kDone);
    ASSERT_EQ(setParam(0.0, kParam), sp::kDone);
    ASSERT_EQ(setMode(0.0, SVM_MODE_VELOCITY), sp::kDone);
  }

  ServoController sim;
  std::vector<MotionSample> samples;
  std::uint8_t seq = 0;
};

}  // namespace

TEST_F(Controller, keeps_and_returns_what_it_is_given) {
  driveSetUp();
  // The payload byte picks the motor, 0 for left and 1 for right; the reply holds that motor's
  // block after the status.
  const auto config = request(0.0, sp::kReadConfig, {0});
  ASSERT_TRUE(config);
  ASSERT_EQ(config->length, 1 + sp::kConfigWireSize);
  const svm_config_t left = sp::decodeConfig(config->payload.data() + 1);
  EXPECT_EQ(left.enc_dir, -1);
  EXPECT_EQ(left.drive_dir, -1);
  EXPECT_EQ(left.lower_limit, INT32_MIN);
  const auto param = request(0.0, sp::kReadParam, {1});
  ASSERT_TRUE(param);
  const svm_param_t right = sp::decodeParam(param->payload.data() + 1);
  EXPECT_EQ(std::memcmp(&right, &kParam, sizeof kParam), 0);
  EXPECT_EQ(sim.mode(), SVM_MODE_VELOCITY);
  EXPECT_EQ(sp::kReadConfig | sp::kReplyBit, config->command);
}

TEST_F(Controller, integrates_commands_by_the_clock_and_both_wheels_drive_forward) {
  driveSetUp();
  ASSERT_EQ(setVeloc(0.0, 100, 100), sp::kDone);
  // 100 units = 100 counts per 10 ms: 500 counts in 50 ms.
  const auto counts = posit(0.05);
  EXPECT_EQ(counts[0], 500);
  EXPECT_EQ(counts[1], 500);
  EXPECT_DOUBLE_EQ(sim.wheelCounts(0), 500.0) << "the mirrored left wheel rolls forward";
  EXPECT_DOUBLE_EQ(sim.wheelCounts(1), 500.0);
  // The new speeds hold for 20 ms, two periods of 10 ms: -40 * 2 = -80 and 60 * 2 = 120 on top of
  // the 500.
  ASSERT_EQ(setVeloc(0.05, -40, 60), sp::kDone);
  const auto later = posit(0.07);
  EXPECT_EQ(later[0], 500 - 80);
  EXPECT_EQ(later[1], 500 + 120);
}

TEST_F(Controller, clamps_commands_at_the_velocity_limit) {
  driveSetUp();
  // The ends of the 16-bit range, both beyond the limit; one period of 10 ms then shows the
  // clamped speed itself as the count.
  ASSERT_EQ(setVeloc(0.0, 32767, -32768), sp::kDone);
  const auto counts = posit(0.01);
  EXPECT_EQ(counts[0], 8431);
  EXPECT_EQ(counts[1], -8431);
}

TEST_F(Controller, nothing_moves_before_a_velocity_limit_is_given) {
  ASSERT_EQ(setMode(0.0, SVM_MODE_VELOCITY), sp::kDone);
  // The command is still answered with kDone; only the motion is held at zero.
  ASSERT_EQ(setVeloc(0.0, 1000, 1000), sp::kDone);
  const auto counts = posit(0.05);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 0);
}

// The table follows two rules. The mirrored wheel rolls by the negated drive_dir, and the encoder
// counts by enc_dir * drive_dir: for {+1, -1} the wheel goes +1 and the count -1.
struct DirectionCase {
  std::int8_t enc_dir, drive_dir;
  int left_encoder_sign, left_wheel_sign;  // for a positive command on the left motor
};

class LeftMotorDirections : public Controller, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(LeftMotorDirections, the_configuration_decides_which_way_the_mirrored_wheel_and_its_counts_go) {
  const DirectionCase c = GetParam();
  svm_config_t left = kLeft;
  left.enc_dir = c.enc_dir;
  left.drive_dir = c.drive_dir;
  ASSERT_EQ(setConfig(0.0, left, kRight), sp::kDone);
  ASSERT_EQ(setParam(0.0, kParam), sp::kDone);
  ASSERT_EQ(setMode(0.0, SVM_MODE_VELOCITY), sp::kDone);
  ASSERT_EQ(setVeloc(0.0, 10, 10), sp::kDone);
  const auto counts = posit(0.01);
  EXPECT_EQ(counts[0], 10 * c.left_encoder_sign);
  EXPECT_EQ(sim.wheelCounts(0), 10.0 * c.left_wheel_sign);
}

INSTANTIATE_TEST_SUITE_P(Table, LeftMotorDirections,
                         ::testing::Values(DirectionCase{-1, -1, +1, +1},  // the drive unit's set-up
                                           DirectionCase{+1, +1, +1, -1},  // power-up: wheel runs backward
                                           DirectionCase{+1, -1, -1, +1},  // forward, counts fall
                                           DirectionCase{-1, +1, -1, -1}),
                         [](const ::testing::TestParamInfo<DirectionCase>& param_info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // signs are spelled out.
                           auto sign = [](int v) { return v > 0 ? std::string("plus") : std::string("minus"); };
                           return "enc_" + sign(param_info.param.enc_dir) + "_drive_" +
                                  sign(param_info.param.drive_dir);
                         });

TEST_F(Controller, watchdog_stops_both_motors_100_ms_after_the_last_command) {
  driveSetUp();
  ASSERT_EQ(setVeloc(0.0, 100, -100), sp::kDone);
  ASSERT_EQ(setVeloc(0.05, 100, -100), sp::kDone);  // renews the watchdog
  ASSERT_TRUE(sim.nextDeadline());
  EXPECT_DOUBLE_EQ(*sim.nextDeadline(), 0.15);
  // One jump far past the deadline. The model must stop the motors at 0.15 s on the way, after 15
  // periods of 100 counts; running on to 1.0 s would give 10000.
  const auto counts = posit(1.0);
  EXPECT_EQ(counts[0], 15 * 100);
  EXPECT_EQ(counts[1], -15 * 100);
  EXPECT_EQ(sim.command(0), 0);
  EXPECT_FALSE(sim.nextDeadline());
  ASSERT_GE(samples.size(), 2u);
  // The stop is reported ahead of the request that uncovered it, and with the time it fell due
  // rather than the time of that request.
  const MotionSample& stop = samples[samples.size() - 2];
  EXPECT_EQ(stop.event, "watchdog");
  EXPECT_DOUBLE_EQ(stop.time_s, 0.15);
  EXPECT_EQ(samples.back().event, "get_posit");
  EXPECT_EQ(samples.back().wheel_veloc[0], 0.0);
}

TEST_F(Controller, encoder_counts_wrap_in_32_bits_and_carry_the_offset) {
  // Starts 47 counts below the largest 32-bit value. This replaces the whole controller, so the
  // set-up has to come after it.
  sim = ServoController(0.0, {2147483600.0, 0.0});
  svm_config_t right = kRight;
  right.calib_offset = -1000;
  driveSetUp();
  // Sent after driveSetUp(), which configures the right motor without an offset and would
  // overwrite this one.
  ASSERT_EQ(setConfig(0.0, kLeft, right), sp::kDone);
  ASSERT_EQ(setVeloc(0.0, 100, 100), sp::kDone);
  const auto counts = posit(0.01);  // 100 counts on: 2147483700 does not fit
  // 2147483700 - 2^32 = -2147483596, which is 52 above INT32_MIN.
  EXPECT_EQ(counts[0], INT32_MIN + 52);
  EXPECT_EQ(counts[1], 100 - 1000);
  EXPECT_DOUBLE_EQ(sim.wheelCounts(0), 2147483700.0) << "the true motion does not wrap";
}

TEST_F(Controller, refuses_what_it_cannot_do) {
  EXPECT_EQ(setVeloc(0.0, 1, 1), sp::kWrongMode) << "velocity commands need velocity mode";
  EXPECT_EQ(setMode(0.0, 1), sp::kBadArgument);
  svm_config_t stuck = kLeft;
  stuck.drive_dir = 0;
  EXPECT_EQ(setConfig(0.0, stuck, kRight), sp::kBadArgument);
  EXPECT_EQ(status(request(0.0, sp::kReadParam, {2})), sp::kBadArgument);
  // A missing motor number makes the request malformed, while a number out of range, as above, is
  // a bad argument.
  EXPECT_EQ(status(request(0.0, sp::kReadParam, {})), sp::kBadRequest);
  EXPECT_EQ(status(request(0.0, 0x42)), sp::kBadRequest);
  // The 1 is the power-up direction, still there after the request with 0 was refused.
  EXPECT_EQ(sim.config(0).drive_dir, 1) << "a refused configuration changes nothing";
}

TEST_F(Controller, injected_faults_start_at_the_nth_call_of_their_kind) {
  sim.injectFault(sp::kGetPosit, FaultKind::Fail, 3);
  sim.injectFault(sp::kSetVeloc, FaultKind::Silent, 2);
  // The set-up sends neither of the two faulted kinds, so their calls are counted from the lines
  // below.
  driveSetUp();
  EXPECT_EQ(status(request(0.0, sp::kGetPosit)), sp::kDone);
  EXPECT_EQ(status(request(0.0, sp::kGetPosit)), sp::kDone);
  EXPECT_EQ(status(request(0.0, sp::kGetPosit)), sp::kFault);
  EXPECT_EQ(status(request(0.0, sp::kGetPosit)), sp::kFault);
  EXPECT_EQ(setVeloc(0.0, 50, 50), sp::kDone);
  // Sent as zeros, so that the command still standing at 50 proves it was not carried out.
  EXPECT_FALSE(request(0.0, sp::kSetVeloc, {0, 0, 0, 0})) << "silent from the second velocity command";
  EXPECT_EQ(sim.command(0), 50) << "an unanswered command is not carried out";
  // Calls answered with a fault count too: two done and two failed.
  EXPECT_EQ(sim.calls(sp::kGetPosit), 4u);
}
