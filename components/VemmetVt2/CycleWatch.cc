/*
 * Measures the gap between successive cycle starts and sums up late cycles in windows that end on
 * a cycle, not on a timer. The cycle that ends a window is counted in the next one, since the
 * report goes out before the counters are raised. After reset, the next cycle only sets the
 * starting point.
 */
#include "CycleWatch.h"

#include <cstdio>

namespace vemmet {

void CycleWatch::reset(double period_s, double window_s) {
  period_s_ = period_s;
  window_s_ = window_s;
  started_ = false;
}

void CycleWatch::cycle(double start_s, LogSink& log) {
  if (!started_) {
    // The first cycle after activation has no cycle before it to be late to.
    started_ = true;
    last_start_s_ = start_s;
    window_start_s_ = start_s;
    cycles_ = 1;
    late_ = 0;
    longest_gap_s_ = 0.0;
    return;
  }
  const double gap = start_s - last_start_s_;
  last_start_s_ = start_s;
  const double elapsed = start_s - window_start_s_;
  if (elapsed >= window_s_) {
    report(elapsed, log);
    window_start_s_ = start_s;
    // Zero here, not one as in the first cycle, because the increment below still counts the
    // current cycle.
    cycles_ = 0;
    late_ = 0;
    longest_gap_s_ = 0.0;
  }
  ++cycles_;
  // With a period of 0.01 s, a gap of 0.025 s is late and one of 0.015 s is not. A period of zero
  // or less turns the check off.
  if (period_s_ > 0.0 && gap > kLatePeriods * period_s_) ++late_;
  if (gap > longest_gap_s_) longest_gap_s_ = gap;
}

void CycleWatch::report(double elapsed_s, LogSink& log) const {
  if (late_ == 0 || !log.enabled(kLogWarn)) return;
  char line[256];
  std::snprintf(line, sizeof line,
                " cycles overran their period: %llu of %llu cycles in the last %.2f s started more than %g ms after "
                "the one before (period %g ms, longest gap %g ms)",
                static_cast<unsigned long long>(late_), static_cast<unsigned long long>(cycles_), elapsed_s,
                kLatePeriods * period_s_ * 1000.0, period_s_ * 1000.0, longest_gap_s_ * 1000.0);
  log.write(kLogWarn, line);
}

}  // namespace vemmet
