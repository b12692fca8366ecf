#include "morlet/testing/ManualExecutionContext.h"

namespace morlet {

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
