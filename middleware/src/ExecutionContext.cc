#include "morlet/ExecutionContext.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace morlet {

PeriodicExecutionContext::PeriodicExecutionContext(RTC::DataFlowComponentBase& component, double rate_hz,
                                                   RTC::UniqueId id)
    : component_(component), rate_hz_(rate_hz), id_(id) {
  if (!(rate_hz > 0) || !std::isfinite(rate_hz)) {
    throw std::invalid_argument("execution context rate must be a positive number of Hz, not " +
                                std::to_string(rate_hz));
  }
}

PeriodicExecutionContext::~PeriodicExecutionContext() { stop(); }

void PeriodicExecutionContext::start() {
  if (running_) return;
  stop_ = false;
  running_ = true;
  component_.setWakeHandler([this] { wake(); });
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
  component_.setWakeHandler(nullptr);
  running_ = false;
}

void PeriodicExecutionContext::run() {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / rate_hz_));
  component_.setCyclePeriod(1.0 / rate_hz_);
  component_.startup(id_);
  auto next = clock::now();
  while (!stop_) {
    const auto start = clock::now();
    component_.tick(id_);
    next += period;
    const auto now = clock::now();
    component_.recordCycle(std::chrono::duration<double>(start.time_since_epoch()).count(),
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
      component_.processRequests(id_);
    }
  }
  component_.shutdown(id_);
}

ManualExecutionContext::ManualExecutionContext(RTC::DataFlowComponentBase& component, RTC::UniqueId id)
    : component_(component), id_(id) {}

ManualExecutionContext::~ManualExecutionContext() { stop(); }

void ManualExecutionContext::start() {
  if (started_) return;
  started_ = true;
  component_.startup(id_);
}

void ManualExecutionContext::stop() {
  if (!started_) return;
  started_ = false;
  component_.shutdown(id_);
}

void ManualExecutionContext::step(int n) {
  for (int i = 0; i < n; ++i) component_.tick(id_);
}

void ManualExecutionContext::processRequests() { component_.processRequests(id_); }

}  // namespace morlet
