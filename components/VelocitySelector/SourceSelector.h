// Joystick priority over autonomous velocity commands, judged by the host
// times at which the commands are read: plain times in, a pass or drop out.
#pragma once

#include <cstdint>

namespace velocity_selector {

// A time of day as gettimeofday gives it: seconds and microseconds since
// 1970-01-01 00:00:00 UTC.
struct HostTime {
  std::int64_t sec = 0;
  std::int64_t usec = 0;
};

// An autonomous command passes only when the joystick has been silent for
// more than this.
constexpr std::int64_t kJoystickHold_us = 500000;

// (to.sec - from.sec) * 1000000 + (to.usec - from.usec), in 64 bits. A
// result beyond the 64-bit range (only reachable with times no clock gives)
// saturates at the range's end, so its sign still tells which came first.
std::int64_t elapsedMicroseconds(const HostTime& from, const HostTime& to);

// True when an autonomous command read `elapsed_us` after the last joystick
// command passes: after more than kJoystickHold_us, or with a negative
// difference (the host clock was set back past the joystick command).
bool autonomousPasses(std::int64_t elapsed_us);

// The two read times and the decision between them. Both times start at
// zero, the epoch, so autonomous commands pass until the first joystick
// command.
class SourceSelector {
 public:
  // A joystick command read at `now`: it always passes.
  void joystickRead(const HostTime& now) { joystick_ = now; }

  // An autonomous command read at `now`: true when it passes, false when it
  // is to be dropped.
  bool autonomousRead(const HostTime& now);

  // Both times back to zero.
  void reset();

  const HostTime& joystickTime() const { return joystick_; }
  const HostTime& autonomousTime() const { return autonomous_; }

 private:
  HostTime joystick_;
  HostTime autonomous_;
};

}  // namespace velocity_selector
