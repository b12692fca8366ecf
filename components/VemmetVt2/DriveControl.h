// The drive unit's command path for one cycle, from the command taken off
// the in-port to the two servo velocity commands: command intake with the
// no-command stop, stop and go requests, wheel speeds from the body
// velocity, the per-cycle ramp and the conversion into servo units.
#pragma once

#include <array>
#include <cstdint>

#include "DriveParameters.h"
#include "LogSink.h"

namespace vemmet {

// Cycles without a command after which the base is stopped.
constexpr int kMissedCyclesToStop = 10;

// Left and right wheel angular speeds (rad/s) for a body velocity: forward
// speed `vx` (m/s) and turn rate `w` (rad/s). [0] left, [1] right.
std::array<double, 2> wheelSpeeds(double vx, double w, const std::array<WheelRecord, 2>& wheels);

// Limits the change from `memory` to `wanted` to `step` (rad/s). A negative
// step counts by its size. Sets *limited when it cut the change.
double rampWheel(double wanted, double memory, double step, bool* limited);

// The stop and go requests taken from the two servants in this cycle.
struct StopGoRequests {
  bool bump_stop = false;
  bool panel_stop = false;
  bool panel_go = false;
};

class DriveControl {
 public:
  // Sets the wheel records (at activation).
  void configure(const std::array<WheelRecord, 2>& wheels) { wheels_ = wheels; }

  // Activation: zero wanted speeds, ramp memories, missed-cycle count and
  // target. The stopped flag and the velocity commands keep their values.
  void reset();

  // Command intake. `has_sample` tells whether the in-port had a new sample
  // (vx, w). A sample with a non-finite value is no command: it is logged
  // and counted as a cycle without one, and the target stays.
  void intake(bool has_sample, double vx, double w, LogSink& log);

  // Stop and go requests, then either the stop (both commands 0, wheel
  // speeds and ramp memory kept) or wheel speeds, ramp and conversion.
  // `acceleration_limit` is read afresh in every cycle.
  void command(const StopGoRequests& requests, double acceleration_limit, LogSink& log);

  // Both commands 0, for deactivation and shutdown.
  void zeroCommands() { commands_ = {0, 0}; }

  double targetVx() const { return target_vx_; }
  double targetW() const { return target_w_; }
  const std::array<double, 2>& wanted() const { return wanted_; }
  const std::array<double, 2>& rampMemory() const { return ramp_memory_; }
  const std::array<std::int16_t, 2>& commands() const { return commands_; }
  int missedCycles() const { return missed_; }
  bool stopped() const { return stopped_; }

 private:
  void stop();
  void missedCycle(LogSink& log);

  std::array<WheelRecord, 2> wheels_{};
  double target_vx_ = 0.0;
  double target_w_ = 0.0;
  std::array<double, 2> wanted_{};
  std::array<double, 2> ramp_memory_{};
  std::array<std::int16_t, 2> commands_{};
  int missed_ = 0;
  bool stopped_ = false;
};

}  // namespace vemmet
