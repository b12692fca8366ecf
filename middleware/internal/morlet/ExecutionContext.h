// Execution contexts: what runs a component's callbacks on a thread of its
// own (PeriodicExecutionContext). Tests run them by hand instead
// (ManualExecutionContext, in the middleware's testing target).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "morlet/DataFlowComponentBase.h"

namespace morlet {

// Shortest and longest period of an execution context: rates from one tick a
// day to 1 MHz.
constexpr std::chrono::nanoseconds kShortestPeriod{1000};
constexpr std::chrono::nanoseconds kLongestPeriod{86400LL * 1000000000LL};

// The period of a context ticking `rate_hz` times a second, rounded to whole
// nanoseconds. False, with the reason in `message`, when the rate is not a
// positive number or lies outside the rates of kLongestPeriod..kShortestPeriod
// (1/86400 Hz to 1000000 Hz, compared as the rate stands: 1000001 Hz is
// refused though its period would round to 1 microsecond).
bool periodOfRate(double rate_hz, std::chrono::nanoseconds* period, std::string* message);
// The same for a rate written as text (a number of Hz); `rate_hz` gets the
// number read.
bool periodOfRate(const std::string& text, double* rate_hz, std::chrono::nanoseconds* period, std::string* message);

class PeriodicExecutionContext {
 public:
  // `rate_hz` ticks per second; a rate that periodOfRate refuses is refused
  // with std::invalid_argument.
  PeriodicExecutionContext(RTC::DataFlowComponentBase& component, double rate_hz, RTC::UniqueId id = 0);
  ~PeriodicExecutionContext();  // stops

  // Starts the thread: onStartup, then a tick every period.
  void start();
  // Deactivates an active component, calls onShutdown and joins the thread.
  void stop();
  bool running() const { return running_; }
  double rate() const { return rate_hz_; }

 private:
  void run();
  void wake();

  RTC::DataFlowComponentBase& component_;
  double rate_hz_;
  std::chrono::nanoseconds period_{0};
  RTC::UniqueId id_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace morlet
