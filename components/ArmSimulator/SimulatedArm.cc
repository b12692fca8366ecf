#include "SimulatedArm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace armsimulator {

namespace {

// Seconds as the arm's single-precision state holds them, saturated at the
// largest float: a step beyond it would become infinite, and an infinite
// step times a zero velocity would make the position NaN for good.
float seconds_as_float(double s) {
  return static_cast<float>(std::min(s, static_cast<double>(std::numeric_limits<float>::max())));
}

}  // namespace

float calc_decay(float t, float t0, float tau) {
  if (!(t > t0)) return 1.0f;
  return static_cast<float>(std::exp(static_cast<double>(t0 - t) / tau));
}

void format_tick_lines(const TickResult& result, TickLines& lines) {
  for (int i = 0; i < kChannels; ++i) {
    const ChannelReport& c = result.channels[i];
    char* out = lines[i].data();
    const std::size_t size = lines[i].size();
    switch (c.clamp) {
      case Clamp::upper:
        std::snprintf(out, size, "over plimth[%d]:%.4f, th[%d] = %.4f", i, static_cast<double>(c.limit), i, c.computed);
        break;
      case Clamp::lower:
        std::snprintf(out, size, "over nlimth[%d]:%.4f, th[%d] = %.4f", i, static_cast<double>(c.limit), i, c.computed);
        break;
      case Clamp::none:
        if (i == kGripper)
          std::snprintf(out, size, "th[%d] = %.4f [m/sec]  ", i, static_cast<double>(c.position));
        else
          std::snprintf(out, size, "th[%d] = %.4f [rad]  ", i, static_cast<double>(c.position) * 180 / 3.14159265);
        break;
    }
  }
}

SimulatedArm::SimulatedArm() = default;

void SimulatedArm::activate(double now_s) {
  previous_tick_s_ = now_s;
  command_s_ = now_s;
  decay_ = 1.0f;
  command_.fill(0.0f);
}

TickResult SimulatedArm::tick(double now_s, const double* sample, std::size_t count) {
  TickResult r;
  double dt_s = 0.0;
  if (std::isfinite(now_s) && now_s >= previous_tick_s_) {
    dt_s = now_s - previous_tick_s_;
    previous_tick_s_ = now_s;
  } else {
    // The clock went back (or is not a number): integrate nothing, and move
    // the command's stamp back with the clock so that its age, and with it
    // the decay, carries on from where it was.
    r.clock_backwards = true;
    if (std::isfinite(now_s)) {
      command_s_ -= previous_tick_s_ - now_s;
      previous_tick_s_ = now_s;
    }
  }
  r.tick_s = seconds_as_float(dt_s);

  if (sample != nullptr) {
    if (count < static_cast<std::size_t>(kChannels)) {
      r.command = CommandStatus::too_short;
    } else {
      std::array<float, kChannels> next{};
      bool finite = true;
      for (int i = 0; i < kChannels; ++i) {
        next[i] = static_cast<float>(sample[i]);
        finite = finite && std::isfinite(next[i]);
      }
      if (finite) {
        command_ = next;
        r.command = CommandStatus::taken;
      } else {
        r.command = CommandStatus::not_finite;
      }
    }
  }

  // previous_tick_s_ is now this tick's time (or, on a clock that is not a
  // number, the last good one).
  const bool taken = r.command == CommandStatus::taken;
  if (taken) command_s_ = previous_tick_s_;
  r.since_command_s = seconds_as_float(previous_tick_s_ - command_s_);
  decay_ = taken ? 1.0f : calc_decay(r.since_command_s, kDecayAfter_s, kDecayTau_s);
  r.decay = decay_;

  for (int i = 0; i < kChannels; ++i) {
    ChannelReport& c = r.channels[i];
    const double applied = static_cast<double>(decay_) * static_cast<double>(command_[i]);
    c.computed = static_cast<double>(position_[i]) + applied * static_cast<double>(r.tick_s);
    if (c.computed > kUpperLimit[i]) {
      c.clamp = Clamp::upper;
      c.limit = kUpperLimit[i];
      position_[i] = kUpperLimit[i];
    } else if (c.computed < kLowerLimit[i]) {
      c.clamp = Clamp::lower;
      c.limit = kLowerLimit[i];
      position_[i] = kLowerLimit[i];
    } else {
      position_[i] = static_cast<float>(c.computed);
    }
    c.position = position_[i];
  }
  return r;
}

}  // namespace armsimulator
