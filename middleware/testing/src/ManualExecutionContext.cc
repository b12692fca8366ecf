/*
 * Drives a component's startup, ticks, queued requests and shutdown by direct calls on the
 * caller's thread. A flag pairs each startup with one shutdown, even when the destructor follows
 * an explicit stop. Stepping does not look at that flag.
 */
#include "morlet/testing/ManualExecutionContext.h"

#include "morlet/ComponentAccess.h"

namespace morlet {

using internal::ComponentAccess;

ManualExecutionContext::ManualExecutionContext(RTC::DataFlowComponentBase& component, RTC::UniqueId id)
    : component_(component), id_(id) {}

ManualExecutionContext::~ManualExecutionContext() { stop(); }

void ManualExecutionContext::start() {
  if (started_) return;
  started_ = true;
  ComponentAccess::startup(component_, id_);
}

void ManualExecutionContext::stop() {
  if (!started_) return;
  started_ = false;
  ComponentAccess::shutdown(component_, id_);
}

void ManualExecutionContext::step(int n) {
  for (int i = 0; i < n; ++i) ComponentAccess::tick(component_, id_);
}

void ManualExecutionContext::processRequests() { ComponentAccess::processRequests(component_, id_); }

}  // namespace morlet
