/*
 * Derives unit constants from the gearing and fills the per-wheel and per-motor records with them.
 * Both wheels share the unit constants and half the tread; radius and encoder constant differ by
 * side. Index 0 is left and 1 is right in the arrays returned here.
 */
#include "DriveParameters.h"

#include <climits>

#include "Saturate.h"

namespace vemmet {

// In doubles throughout: an int EncoderCount times 4 could overflow.
double countsPerRadian(const DriveParameters& p) {
  // With EncoderCount 1000 and GearRatio 10, one wheel turn is 40000 counts, which gives about
  // 6366.2 counts per radian.
  return static_cast<double>(p.EncoderCount) * 4.0 / kTwoPi * p.GearRatio;
}

double velocityUnit(const DriveParameters& p) {
  // The factor 0.01 is the 10 ms of the servo unit: with 40000 counts per turn, one count per 10
  // ms is 100 counts/s, or about 0.0157 rad/s.
  return kTwoPi / (p.GearRatio * (static_cast<double>(p.EncoderCount) * 4.0 * 0.01));
}

std::array<WheelRecord, 2> makeWheelRecords(const DriveParameters& p) {
  std::array<WheelRecord, 2> w;
  for (auto& r : w) {
    r.counts_per_rad = countsPerRadian(p);
    r.velocity_unit = velocityUnit(p);
    r.half_tread_m = p.WheelTread * 0.5;
  }
  w[0].radius_m = p.WheelRadiusLeft;
  w[1].radius_m = p.WheelRadiusRight;
  w[0].encoder_constant = p.EncoderConstant_L;
  w[1].encoder_constant = p.EncoderConstant_R;
  return w;
}

svm_param_t makeServoParam(const DriveParameters& p) {
  svm_param_t r{};
  // The cast picks the integer overload; a plain int would be ambiguous between it and the one
  // taking double.
  r.p_gain = saturateUint16(static_cast<long long>(p.gain_P));
  r.d_gain = saturateUint16(static_cast<long long>(p.gain_D));
  r.i_gain = saturateUint16(static_cast<long long>(p.gain_I));
  r.vp_gain = saturateUint16(static_cast<long long>(p.gain_VP));
  r.vd_gain = saturateUint16(static_cast<long long>(p.gain_VD));
  r.vi_gain = saturateUint16(static_cast<long long>(p.gain_VI));
  // A limit of 5 rad/s with a unit of 0.0157 rad/s is about 318.3 units and is sent as 318.
  r.veloc_limit = saturateUint16(p.Velocity_limit / velocityUnit(p));
  r.accel_limit = kAccelLimit;
  return r;
}

std::array<svm_config_t, 2> driveConfig() {
  std::array<svm_config_t, 2> c{};
  for (auto& m : c) {
    m.version = 0;
    m.lower_limit = INT32_MIN;
    m.upper_limit = INT32_MAX;
    m.calib_offset = 0;
  }
  c[0].enc_dir = -1;
  c[0].drive_dir = -1;
  c[1].enc_dir = 1;
  c[1].drive_dir = 1;
  return c;
}

}  // namespace vemmet
