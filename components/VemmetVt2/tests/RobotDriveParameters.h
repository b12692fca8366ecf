// The drive unit's configuration as the robot is delivered, written out
// for the unit tests: at run time the component's parameter table is the
// one place these values live.
#pragma once

#include "DriveParameters.h"

namespace vemmet::testing {

inline DriveParameters robotDriveParameters() {
  DriveParameters p;
  p.DeviceFileName = "/dev/ttyUSB0";
  p.gain_P = 10;
  p.gain_I = 0;
  p.gain_D = 0;
  p.gain_VP = 50;
  p.gain_VI = 0;
  p.gain_VD = 0;
  p.Velocity_limit = 10.0;
  p.Acceleration_limit = 50.0;
  p.WheelTread = 0.441;
  p.WheelRadiusLeft = 0.1;
  p.WheelRadiusRight = 0.1;
  p.GearRatio = 66.22;
  p.EncoderCount = 2000;
  p.EncoderConstant_L = 1.0;
  p.EncoderConstant_R = 1.0;
  return p;
}

}  // namespace vemmet::testing
