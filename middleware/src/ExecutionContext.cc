#include "morlet/ExecutionContext.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

#include "morlet/ComponentAccess.h"
#include "quarn/stringutil.h"

namespace morlet {

using internal::ComponentAccess;

bool periodOfRate(double rate_hz, std::chrono::nanoseconds* period, std::string* message) {
  auto refuse = [message](const std::string& reason) {
    if (message) *message = reason;
    return false;
  };
  if (!(rate_hz > 0) || !std::isfinite(rate_hz)) return refuse("not a positive number of Hz");
  // Weighed in double before any conversion: 1e-12 Hz would overflow the
  // nanosecond count, 1e308 Hz would give a period of 0 and spin.
  const double ns = 1e9 / rate_hz;
  // The rates are compared as they stand, not as the periods they round
  // to: 1000001 Hz would round to a period of 1000 ns.
  if (!(rate_hz <= 1e9 / static_cast<double>(kShortestPeriod.count()))) {
    return refuse(quarn::sprintf("its period of %.6g ns is shorter than 1 microsecond (at most 1000000 Hz)", ns));
  }
  if (!(rate_hz >= 1e9 / static_cast<double>(kLongestPeriod.count()))) {
    return refuse(quarn::sprintf("its period of %.6g s is longer than a day (at least 1/86400 Hz)", ns / 1e9));
  }
  if (period) *period = std::chrono::nanoseconds(std::llround(ns));
  return true;
}

bool periodOfRate(const std::string& text, double* rate_hz, std::chrono::nanoseconds* period, std::string* message) {
  double rate = 0;
  if (!quarn::stringTo(rate, text)) {
    if (message) *message = "not a number of Hz";
    return false;
  }
  if (rate_hz) *rate_hz = rate;
  return periodOfRate(rate, period, message);
}

PeriodicExecutionContext::PeriodicExecutionContext(RTC::DataFlowComponentBase& component, double rate_hz,
                                                   RTC::UniqueId id)
    : component_(component), rate_hz_(rate_hz), id_(id) {
  std::string why;
  if (!periodOfRate(rate_hz, &period_, &why)) {
    throw std::invalid_argument("execution-context rate " + quarn::sprintf("%g", rate_hz) + " Hz refused: " + why);
  }
}

PeriodicExecutionContext::~PeriodicExecutionContext() { stop(); }

void PeriodicExecutionContext::start() {
  if (running_) return;
  stop_ = false;
  running_ = true;
  ComponentAccess::setWakeHandler(component_, [this] { wake(); });
  thread_ = std::thread([this] { run(); });
}

void PeriodicExecutionContext::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  cv_.notify_all();
}

void PeriodicExecutionContext::stop() {
  if (!running_) return;
  stop_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  ComponentAccess::setWakeHandler(component_, nullptr);
  running_ = false;
}

void PeriodicExecutionContext::run() {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<clock::duration>(period_);
  ComponentAccess::setCyclePeriod(component_, std::chrono::duration<double>(period_).count());
  ComponentAccess::startup(component_, id_);
  auto next = clock::now();
  while (!stop_) {
    // A component that neither executes nor is in the error state has
    // nothing to tick: the context sleeps until a request, a configuration
    // value set from outside or the stop wakes it.
    const RTC::LifeCycleState state = component_.state();
    if (state != RTC::LifeCycleState::Active && state != RTC::LifeCycleState::Error) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return woken_ || stop_.load(); });
      if (stop_) break;
      woken_ = false;
      lock.unlock();
      ComponentAccess::processRequests(component_, id_);
      next = clock::now();
      continue;
    }
    const auto start = clock::now();
    ComponentAccess::tick(component_, id_);
    next += period;
    const auto now = clock::now();
    ComponentAccess::recordCycle(component_, std::chrono::duration<double>(start.time_since_epoch()).count(),
                                 std::chrono::duration<double>(now - start).count());
    if (next < now) next = now;  // after an overrun, ticks do not run back to back
    // Until the next tick, a queued lifecycle request wakes the context and
    // is run at once, without an extra onExecute.
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      const bool woken = cv_.wait_until(lock, next, [this] { return woken_ || stop_.load(); });
      if (stop_ || !woken) break;
      woken_ = false;
      lock.unlock();
      ComponentAccess::processRequests(component_, id_);
    }
  }
  ComponentAccess::shutdown(component_, id_);
}

}  // namespace morlet
