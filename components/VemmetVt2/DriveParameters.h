// The drive unit's configuration and what follows from it: the per-wheel
// records (unit constants, geometry) and the servo parameter and
// configuration records sent at each activation.
#pragma once

#include <array>
#include <string>

#include "svm.h"

namespace vemmet {

constexpr double kTwoPi = 6.283185307179586;
// Largest change of a wheel's speed per cycle, per unit of
// Acceleration_limit and per metre of wheel radius.
constexpr double kRampFactor = 0.0116;
constexpr std::uint16_t kAccelLimit = 65000;

// The sixteen configuration parameters. Their defaults are the
// component's parameter table; a struct made here is all zero until the
// binding fills it.
struct DriveParameters {
  std::string DeviceFileName;
  int gain_P = 0;
  int gain_I = 0;
  int gain_D = 0;
  int gain_VP = 0;
  int gain_VI = 0;
  int gain_VD = 0;
  double Velocity_limit = 0.0;      // rad/s
  double Acceleration_limit = 0.0;  // see kRampFactor
  double WheelTread = 0.0;          // m
  double WheelRadiusLeft = 0.0;     // m
  double WheelRadiusRight = 0.0;    // m
  double GearRatio = 0.0;
  int EncoderCount = 0;  // one wheel turn is GearRatio * EncoderCount * 4 counts
  double EncoderConstant_L = 0.0;
  double EncoderConstant_R = 0.0;
};

// One wheel's record, filled at activation. [0] left, [1] right.
struct WheelRecord {
  double counts_per_rad = 0.0;
  double velocity_unit = 0.0;  // rad/s per servo velocity unit (one count per 10 ms)
  double radius_m = 0.0;
  double half_tread_m = 0.0;
  double encoder_constant = 0.0;
};

double countsPerRadian(const DriveParameters& p);
double velocityUnit(const DriveParameters& p);
std::array<WheelRecord, 2> makeWheelRecords(const DriveParameters& p);

// The servo parameters sent for both motors; gains and the velocity limit
// saturate at the 16-bit range.
svm_param_t makeServoParam(const DriveParameters& p);

// The servo configuration of both motors: the left motor is mounted
// mirrored, so its encoder and drive directions are reversed.
std::array<svm_config_t, 2> driveConfig();

}  // namespace vemmet
