// An execution context driven by hand, from a test.
#pragma once

#include "morlet/DataFlowComponentBase.h"

namespace morlet {

// Runs the callbacks when told to, on the caller's thread: onExecute runs
// exactly once per step() while the component is active.
class ManualExecutionContext {
 public:
  explicit ManualExecutionContext(RTC::DataFlowComponentBase& component, RTC::UniqueId id = 0);
  ~ManualExecutionContext();

  void start();
  void stop();
  // Runs `n` ticks.
  void step(int n = 1);
  // Runs queued lifecycle requests now, without a tick.
  void processRequests();

 private:
  RTC::DataFlowComponentBase& component_;
  RTC::UniqueId id_;
  bool started_ = false;
};

}  // namespace morlet
