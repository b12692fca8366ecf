// The simulated six-joint arm and its gripper: seven channels integrated
// from commanded velocities over the time between ticks of a monotonic
// clock, held within fixed limits, the command fading once it is more than
// 0.1 s old. The whole state is single precision, as the arm it stands in
// for reports it.
//
// Channels 0 to 5 are joints 1 to 6 (velocity rad/s, position rad);
// channel 6 is the gripper (opening velocity m/s, positive opens; width m).
// Times are seconds from any monotonic clock.
#pragma once

#include <array>
#include <cstddef>

namespace armsimulator {

constexpr int kChannels = 7;
constexpr int kGripper = 6;

// The limits, given in degrees (joints) and metres (gripper) and stored as
// these single-precision values, which are the ones used and printed.
constexpr std::array<float, kChannels> kUpperLimit = {2.7925267f, 2.268928f,  2.6179938f, 2.7750735f,
                                                      2.2514746f, 2.8797932f, 0.085f};
constexpr std::array<float, kChannels> kLowerLimit = {-2.7925267f, -1.134464f,  0.0f, -2.7750735f,
                                                      -1.553343f,  -2.8797932f, 0.0f};

// A command older than this starts to fade, with this time constant.
constexpr float kDecayAfter_s = 0.1f;
constexpr float kDecayTau_s = 1.0f;

// 1 when t is not greater than t0 (also when t is not a number), else
// exp((t0 - t) / tau) in single precision.
float calc_decay(float t, float t0, float tau);

enum class CommandStatus {
  none,        // no sample this tick: the last command goes on, fading
  taken,       // the sample is the new command
  too_short,   // fewer than seven values: refused whole, as none
  not_finite,  // a value is not a finite single-precision number: refused whole, as none
};

enum class Clamp { none, upper, lower };

// What became of one channel in a tick.
struct ChannelReport {
  Clamp clamp = Clamp::none;
  float limit = 0.0f;     // the limit held to, when clamped
  double computed = 0.0;  // the position the velocity would have reached
  float position = 0.0f;  // the position stored
};

struct TickResult {
  CommandStatus command = CommandStatus::none;
  bool clock_backwards = false;  // the clock went back (or is not finite): nothing moved
  float tick_s = 0.0f;           // time integrated over
  float since_command_s = 0.0f;  // age of the command in force
  float decay = 1.0f;            // factor applied to the command
  std::array<ChannelReport, kChannels> channels{};
};

// One log line per channel, as the tick reports it:
//   "over plimth[%d]:%.4f, th[%d] = %.4f"  clamped at the upper limit (limit, computed position)
//   "over nlimth[%d]:%.4f, th[%d] = %.4f"  clamped at the lower limit
//   "th[%d] = %.4f [m/sec]  "               the gripper width in metres (the unit word is historical)
//   "th[%d] = %.4f [rad]  "                 a joint angle in degrees (the unit word is historical)
constexpr std::size_t kLineLength = 128;
using TickLines = std::array<std::array<char, kLineLength>, kChannels>;
void format_tick_lines(const TickResult& result, TickLines& lines);

class SimulatedArm {
 public:
  // Positions and commands 0.
  SimulatedArm();

  // Starts (again) at now_s: commands 0, no decay, the clocks restarted.
  // The positions stay where they are.
  void activate(double now_s);

  // One tick at now_s, with the sample waiting on the command port (null
  // when none): takes the sample as the new command or refuses it whole,
  // then moves every channel by its faded command over the time since the
  // previous tick, holding it within its limits. A clock that went back
  // moves nothing and restarts the tick time from now_s, keeping the age
  // of the command.
  TickResult tick(double now_s, const double* sample, std::size_t count);

  const std::array<float, kChannels>& positions() const { return position_; }
  const std::array<float, kChannels>& commands() const { return command_; }
  float decay() const { return decay_; }

 private:
  std::array<float, kChannels> position_{};
  std::array<float, kChannels> command_{};
  float decay_ = 1.0f;
  double previous_tick_s_ = 0.0;
  double command_s_ = 0.0;
};

}  // namespace armsimulator
