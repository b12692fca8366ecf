// Unit constants and the records sent to the servo controller.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "DriveParameters.h"
#include "EncoderFollower.h"
#include "RobotDriveParameters.h"

using vemmet::DriveParameters;

// The constants are checked against each other as well as against fixed numbers: the unit times
// the counts per radian must be 100, because a second has a hundred spans of 10 ms.
TEST(DriveParameters, unit_constants_with_the_defaults) {
  const DriveParameters p = vemmet::testing::robotDriveParameters();
  EXPECT_NEAR(vemmet::velocityUnit(p), 0.0011860437, 1e-10);
  // One wheel turn is GearRatio * EncoderCount * 4 = 66.22 * 2000 * 4 =
  // 529760 counts, and 2 pi radians.
  EXPECT_NEAR(vemmet::countsPerRadian(p) * 6.283185307179586, 529760.0, 1e-6);
  EXPECT_NEAR(vemmet::wheelAngle(529760, vemmet::countsPerRadian(p), 1.0), 6.283185307179586, 1e-12);
  EXPECT_NEAR(vemmet::wheelAngle(-132440, vemmet::countsPerRadian(p), 1.0), -1.5707963267948966, 1e-12)
      << "a quarter turn back";
  // One velocity unit is one count per 10 ms.
  EXPECT_NEAR(vemmet::velocityUnit(p) * vemmet::countsPerRadian(p), 100.0, 1e-9);
  // Index 0 is the left wheel and 1 the right. The records hold half the tread, the distance from
  // the middle of the base to one wheel.
  const auto wheels = vemmet::makeWheelRecords(p);
  EXPECT_DOUBLE_EQ(wheels[0].half_tread_m, 0.2205);
  EXPECT_DOUBLE_EQ(wheels[1].radius_m, 0.1);
  EXPECT_DOUBLE_EQ(wheels[1].encoder_constant, 1.0);
}

// The record lists the derivative gain before the integral one, so the expected values follow that
// order. The velocity limit is sent in velocity units: 10 rad/s / 0.0011860437 = 8431.4, cut to
// 8431.
TEST(DriveParameters, default_servo_records) {
  const svm_param_t r = vemmet::makeServoParam(vemmet::testing::robotDriveParameters());
  const std::uint16_t expected[8] = {10, 0, 0, 50, 0, 0, 8431, 65000};
  const std::uint16_t got[8] = {r.p_gain,  r.d_gain,  r.i_gain,      r.vp_gain,
                                r.vd_gain, r.vi_gain, r.veloc_limit, r.accel_limit};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << "field " << i;
}

// Six different values make any swap visible. The parameters run P, I, D but the record runs P, D,
// I, so filling it by position would exchange two gains.
TEST(DriveParameters, each_gain_goes_to_its_own_field) {
  DriveParameters p = vemmet::testing::robotDriveParameters();
  p.gain_P = 1;
  p.gain_I = 2;
  p.gain_D = 3;
  p.gain_VP = 4;
  p.gain_VI = 5;
  p.gain_VD = 6;
  const svm_param_t r = vemmet::makeServoParam(p);
  EXPECT_EQ(r.p_gain, 1);
  EXPECT_EQ(r.i_gain, 2);
  EXPECT_EQ(r.d_gain, 3);
  EXPECT_EQ(r.vp_gain, 4);
  EXPECT_EQ(r.vi_gain, 5);
  EXPECT_EQ(r.vd_gain, 6);
}

// A wrapped value would look like a valid setting to the controller, so out-of-range values go to
// the nearest end instead.
TEST(DriveParameters, gains_and_velocity_limit_beyond_16_bits_saturate) {
  DriveParameters p = vemmet::testing::robotDriveParameters();
  p.gain_P = 70000;          // would wrap to 4464
  p.gain_VP = -5;            // would wrap to 65531
  p.Velocity_limit = 100.0;  // 84313 units, would wrap to 18777
  svm_param_t r = vemmet::makeServoParam(p);
  EXPECT_EQ(r.p_gain, 65535);
  EXPECT_EQ(r.vp_gain, 0);
  EXPECT_EQ(r.veloc_limit, 65535);
  // About -843 units, which would wrap to 64693, nearly the highest limit, instead of 0.
  p.Velocity_limit = -1.0;
  r = vemmet::makeServoParam(p);
  EXPECT_EQ(r.veloc_limit, 0);
}

// INT_MAX * 4 is 8589934588, far beyond a 32-bit int, so the product of the counts has to be
// formed in a wider type.
TEST(DriveParameters, large_encoder_counts_do_not_overflow) {
  DriveParameters p = vemmet::testing::robotDriveParameters();
  p.EncoderCount = INT_MAX;
  EXPECT_GT(vemmet::countsPerRadian(p), 0.0);
  EXPECT_TRUE(std::isfinite(vemmet::velocityUnit(p)));
}

// Both directions of the left motor are reversed together. With only one reversed, driving it
// forward would make its count run backward.
TEST(DriveParameters, the_left_motor_is_configured_mirrored) {
  const auto c = vemmet::driveConfig();
  EXPECT_EQ(c[0].enc_dir, -1);
  EXPECT_EQ(c[0].drive_dir, -1);
  EXPECT_EQ(c[1].enc_dir, 1);
  EXPECT_EQ(c[1].drive_dir, 1);
  for (const auto& m : c) {
    EXPECT_EQ(m.version, 0);
    EXPECT_EQ(m.lower_limit, INT32_MIN);
    EXPECT_EQ(m.upper_limit, INT32_MAX);
    EXPECT_EQ(m.calib_offset, 0);
  }
}
