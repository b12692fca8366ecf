#include "CycleWatch.h"

namespace vemmet {

void CycleWatch::reset(double period_s, double window_s) {
  period_s_ = period_s;
  window_s_ = window_s;
  started_ = false;
}

void CycleWatch::cycle(double start_s, std::size_t waiting, LogSink& log) {
  if (!started_) {
    // The first cycle after activation has no cycle before it to be late to.
    started_ = true;
    last_start_s_ = start_s;
    window_start_s_ = start_s;
    cycles_ = 1;
    late_ = 0;
    longest_gap_s_ = 0.0;
    most_waiting_ = waiting;
    return;
  }
  const double gap = start_s - last_start_s_;
  last_start_s_ = start_s;
  const double elapsed = start_s - window_start_s_;
  if (elapsed >= window_s_) {
    report(elapsed, log);
    window_start_s_ = start_s;
    cycles_ = 0;
    late_ = 0;
    longest_gap_s_ = 0.0;
    most_waiting_ = 0;
  }
  ++cycles_;
  if (period_s_ > 0.0 && gap > kLatePeriods * period_s_) ++late_;
  if (gap > longest_gap_s_) longest_gap_s_ = gap;
  if (waiting > most_waiting_) most_waiting_ = waiting;
}

void CycleWatch::report(double elapsed_s, LogSink& log) const {
  if (late_ > 0) {
    logf(log, kLogWarn,
         " cycles overran their period: %llu of %llu cycles in the last %.2f s started more than %g ms after the "
         "one before (period %g ms, longest gap %g ms); commands are taken one per cycle",
         static_cast<unsigned long long>(late_), static_cast<unsigned long long>(cycles_), elapsed_s,
         kLatePeriods * period_s_ * 1000.0, period_s_ * 1000.0, longest_gap_s_ * 1000.0);
  }
  if (most_waiting_ >= kQueueLength) {
    // One command is taken per cycle: the newest waits for as many cycles
    // as there are commands before it.
    const double lag_s = static_cast<double>(most_waiting_) * elapsed_s / static_cast<double>(cycles_);
    logf(log, kLogWarn,
         " commands queue on InTargetVelocity: up to %zu waited after a cycle took its one; the newest is taken "
         "about %.2g s late",
         most_waiting_, lag_s);
  }
}

}  // namespace vemmet
