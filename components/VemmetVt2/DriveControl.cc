#include "DriveControl.h"

#include <climits>
#include <cmath>

#include "Saturate.h"

namespace vemmet {

std::array<double, 2> wheelSpeeds(double vx, double w, const std::array<WheelRecord, 2>& wheels) {
  if (w == 0.0) return {vx / wheels[0].radius_m, vx / wheels[1].radius_m};
  const double turning_radius = vx / w;
  return {(turning_radius - wheels[0].half_tread_m) * w / wheels[0].radius_m,
          (turning_radius + wheels[1].half_tread_m) * w / wheels[1].radius_m};
}

double rampWheel(double wanted, double memory, double step, bool* limited) {
  // A negative step (negative limit or radius) taken as it stands would
  // push the wheel away from the wanted speed, further every cycle.
  step = std::fabs(step);
  *limited = false;
  // A speed that is no number (a zero wheel radius) must not reach the memory.
  if (std::isnan(wanted)) return memory;
  if (std::fabs(wanted - memory) > step) {
    *limited = true;
    return wanted > memory ? memory + step : memory - step;
  }
  return wanted;
}

void DriveControl::reset() {
  wanted_ = {0.0, 0.0};
  ramp_memory_ = {0.0, 0.0};
  missed_ = 0;
  target_vx_ = 0.0;
  target_w_ = 0.0;
}

void DriveControl::stop() {
  target_vx_ = 0.0;
  target_w_ = 0.0;
  stopped_ = true;
}

void DriveControl::missedCycle(LogSink& log) {
  // Saturates: the count stays at the top and the base stays stopped.
  if (missed_ < INT_MAX) ++missed_;
  if (missed_ >= kMissedCyclesToStop) {
    stop();
    logf(log, kLogWarn, " WheelVelocity zero");
  }
}

void DriveControl::intake(bool has_sample, double vx, double w, LogSink& log) {
  if (!has_sample) {
    logf(log, kLogInfo, " not get Velocity data");
    missedCycle(log);
    return;
  }
  logf(log, kLogInfo, " get Velocity data");
  if (!std::isfinite(vx) || !std::isfinite(w)) {
    logf(log, kLogWarn, " Velocity command not finite (vx:%f w:%f): ignored", vx, w);
    missedCycle(log);
    return;
  }
  missed_ = 0;
  stopped_ = false;
  target_vx_ = vx;
  target_w_ = w;
}

void DriveControl::command(const StopGoRequests& requests, double acceleration_limit, LogSink& log) {
  if (requests.bump_stop) stop();
  if (requests.panel_stop) stop();
  if (requests.panel_go) {
    stopped_ = false;
  } else if (stopped_) {
    commands_ = {0, 0};
    return;
  }
  const std::array<double, 2> speeds = wheelSpeeds(target_vx_, target_w_, wheels_);
  for (int i = 0; i < 2; ++i) {
    const double step = acceleration_limit * kRampFactor / wheels_[i].radius_m;
    bool limited = false;
    wanted_[i] = rampWheel(speeds[i], ramp_memory_[i], step, &limited);
    if (limited) logf(log, kLogInfo, "Limitation No.%d :WheelAngularVel [%f] -> [%f]", i, speeds[i], wanted_[i]);
    ramp_memory_[i] = wanted_[i];
    commands_[i] = saturateInt16(wanted_[i] / wheels_[i].velocity_unit);
  }
}

}  // namespace vemmet
