// Watches the drive unit's cycles for what makes its stops late: cycles
// that come further apart than the execution context's period (a slow
// controller, a starved process). They are written as a warning at most
// once per window, with the figures of that window. Plain numbers in:
// cycle start times in seconds on a steady clock.
#pragma once

#include <cstdint>

#include "LogSink.h"

namespace vemmet {

// A cycle that starts more than this many periods after the one before is
// late: at least one tick was lost.
constexpr double kLatePeriods = 2.0;

class CycleWatch {
 public:
  // Starts over, as at activation: `period_s` is the execution context's
  // period, `window_s` the time over which cycles are summed up before a
  // warning, and so the least time between two warnings of a kind.
  void reset(double period_s, double window_s = 1.0);

  // A cycle that started at `start_s`. A cycle that starts a window's time
  // or more after the window began closes it: the window's late cycles, if
  // any, are written to `log` at warning level.
  void cycle(double start_s, LogSink& log);

 private:
  void report(double elapsed_s, LogSink& log) const;

  double period_s_ = 0.0;
  double window_s_ = 1.0;
  bool started_ = false;
  double last_start_s_ = 0.0;
  double window_start_s_ = 0.0;
  std::uint64_t cycles_ = 0;
  std::uint64_t late_ = 0;
  double longest_gap_s_ = 0.0;
};

}  // namespace vemmet
