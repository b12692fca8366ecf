// The simulated two-motor servo controller, without any I/O: it answers
// request frames, keeps the configuration, parameters and mode it is given,
// and in velocity mode integrates each motor's commanded velocity into
// encoder counts over the time the caller passes in.
//
// Motion model, per motor:
//   shaft counts += drive_dir * clamp(command, ±veloc_limit) * dt / 10 ms
//   encoder reading = enc_dir * shaft counts + calib_offset (wrapping in 32 bits)
// The left motor (0) is mounted mirrored: its wheel rolls forward when its
// shaft turns backward. So with the left motor set to drive_dir -1 and
// enc_dir -1, positive commands and rising counts on both motors mean the
// base drives forward.
//
// Command watchdog: when no velocity command has come for 100 ms, both
// motors stop (command 0), as a real controller's does.
//
// Fault injection: from the Nth request of a kind on (counting from 1), the
// controller answers with the status kFault, or does not answer at all.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ServoProtocol.h"
#include "svm.h"

namespace servo_sim {

constexpr double kWatchdog_s = 0.100;
constexpr double kVelocityUnit_s = 0.010;  // one velocity unit: one count per 10 ms

// What a motion-log line records: the time, the event and the true motion
// of both wheels, in encoder counts of forward travel of the base.
struct MotionSample {
  double time_s = 0.0;
  std::string event;                      // request kind, "watchdog" or "mode"
  std::array<double, 2> wheel_counts{};   // forward travel, counts, [left, right]
  std::array<double, 2> wheel_veloc{};    // forward speed, counts per 10 ms
  std::array<std::int16_t, 2> command{};  // last velocity command as received
};

enum class FaultKind { Fail, Silent };

class ServoController {
 public:
  // Power-up state: mode free, parameters all zero (so nothing moves before
  // a velocity limit is given), configuration {0, INT32_MIN, INT32_MAX, +1,
  // +1, 0} for both motors, shafts at `start_counts` (forward travel of each
  // wheel, counts), clock at `now_s`.
  explicit ServoController(double now_s, std::array<double, 2> start_counts = {0.0, 0.0});

  // Injects a fault for requests of `command` from the `nth` on (nth >= 1).
  void injectFault(servo_protocol::Command command, FaultKind kind, unsigned nth);

  // Called for every motion event.
  void setMotionListener(std::function<void(const MotionSample&)> listener) { listener_ = std::move(listener); }

  // Answers one request received at `now_s`. Returns no reply when the
  // request is to be left unanswered.
  std::optional<servo_protocol::Frame> handle(const servo_protocol::Frame& request, double now_s);

  // Moves the motors on to `now_s` (watchdog included).
  void advance(double now_s);

  // When the watchdog would next stop the motors, or nothing while they
  // stand still.
  std::optional<double> nextDeadline() const;

  svm_mode_t mode() const { return mode_; }
  const svm_config_t& config(int motor) const { return config_[motor]; }
  const svm_param_t& param(int motor) const { return param_[motor]; }
  std::int32_t encoder(int motor) const;
  double wheelCounts(int motor) const;  // forward travel of the wheel
  std::int16_t command(int motor) const { return command_[motor]; }
  unsigned calls(servo_protocol::Command command) const;

  static const char* kindName(std::uint8_t command);

 private:
  double effectiveVeloc(int motor) const;  // shaft counts per 10 ms
  void integrate(double until_s);
  void record(const std::string& event);

  double now_s_;
  double last_command_s_;
  svm_mode_t mode_ = SVM_MODE_FREE;
  std::array<svm_config_t, 2> config_{};
  std::array<svm_param_t, 2> param_{};
  std::array<double, 2> shaft_{};  // shaft counts
  std::array<std::int16_t, 2> command_{};
  std::array<unsigned, 8> calls_{};
  std::array<unsigned, 8> fail_from_{};
  std::array<unsigned, 8> silent_from_{};
  std::function<void(const MotionSample&)> listener_;
};

}  // namespace servo_sim
