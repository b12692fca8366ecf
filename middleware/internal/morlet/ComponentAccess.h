// What drives a component from outside: the manager names, initialises and
// finalises it, an execution context runs its hooks and ticks, the remote
// control sets its configuration, the testing harness does all of these by
// hand. A component sees none of it (morlet/DataFlowComponentBase.h).
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "morlet/DataFlowComponentBase.h"

namespace morlet::internal {

class ComponentAccess {
 public:
  static void setInstanceName(RTC::DataFlowComponentBase& component, const std::string& name) {
    component.setInstanceName(name);
  }
  // The properties and the configuration, to be changed.
  static quarn::Properties& properties(RTC::DataFlowComponentBase& component) { return component.properties_; }
  static ConfigAdmin& config(RTC::DataFlowComponentBase& component) { return component.config_; }

  // Calls onInitialize, then applies the configuration set (so the set's
  // values win over the binding defaults). `sets` holds values that win over
  // the profile's, as "<set>.<key>" entries. False if the component refused.
  static bool initialize(RTC::DataFlowComponentBase& component, const quarn::Properties& sets = quarn::Properties()) {
    return component.initialize(sets);
  }
  // Calls onFinalize; the component is then finished.
  static void finalize(RTC::DataFlowComponentBase& component) { component.finalize(); }

  // Execution-context hooks, on the context's thread.
  static void startup(RTC::DataFlowComponentBase& component, RTC::UniqueId ec_id) { component.startup(ec_id); }
  // Deactivates an active component first.
  static void shutdown(RTC::DataFlowComponentBase& component, RTC::UniqueId ec_id) { component.shutdown(ec_id); }
  // processRequests, then onExecute or onError.
  static void tick(RTC::DataFlowComponentBase& component, RTC::UniqueId ec_id) { component.tick(ec_id); }
  // Applies configuration values set since the last cycle, then runs the
  // queued lifecycle requests.
  static void processRequests(RTC::DataFlowComponentBase& component, RTC::UniqueId ec_id) {
    component.processRequests(ec_id);
  }
  // Called when a request is queued, so that a sleeping context wakes.
  static void setWakeHandler(RTC::DataFlowComponentBase& component, std::function<void()> wake) {
    component.setWakeHandler(std::move(wake));
  }
  // A configuration value was set from another thread: the context wakes, if
  // it sleeps (the component is inactive), and applies it.
  static void configurationChanged(RTC::DataFlowComponentBase& component) { component.configurationChanged(); }
  // Cycle timing, kept by a periodic execution context: its period (s),
  // then each tick's start on a steady clock and its duration (s).
  static void setCyclePeriod(RTC::DataFlowComponentBase& component, double period_s) {
    component.setCyclePeriod(period_s);
  }
  static void recordCycle(RTC::DataFlowComponentBase& component, double start_s, double duration_s) {
    component.recordCycle(start_s, duration_s);
  }
};

}  // namespace morlet::internal
