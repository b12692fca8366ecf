// ComponentHarness: runs one component in the test's own thread. The test
// creates the component, steps its execution context by hand (onExecute runs
// exactly once per step while active), writes samples into its in-ports,
// reads what its out-ports wrote and sets configuration values, with no
// threads or timing of its own.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "morlet/ComponentAccess.h"
#include "morlet/DataFlowComponentBase.h"
#include "morlet/DataTransport.h"
#include "morlet/testing/ManualExecutionContext.h"

namespace morlet::testing {

// A writer connected to one in-port of the component under test.
template <class T>
class Feeder {
 public:
  Feeder(const std::string& name, InPortBase& target) : port_(name.c_str(), record_) {
    port_.setOwnerName("harness");
    std::string error;
    if (connectLocal(port_, target, "harness." + name, &error).empty()) throw std::logic_error(error);
  }
  void write(const T& sample) { port_.write(sample); }

 private:
  T record_;
  RTC::OutPort<T> port_;
};

// A reader connected to one out-port of the component under test; it keeps
// every sample written.
template <class T>
class Tap {
 public:
  Tap(const std::string& name, OutPortBase& source) : port_(name.c_str(), record_) {
    port_.setOwnerName("harness");
    std::string error;
    if (connectLocal(source, port_, "harness." + name, &error).empty()) throw std::logic_error(error);
  }
  // Every sample written since the last call, oldest first (the port keeps
  // at most the newest 64).
  std::vector<T> take() {
    std::vector<T> out;
    while (port_.read()) out.push_back(record_);
    return out;
  }
  bool empty() const { return port_.isEmpty(); }

 private:
  T record_;
  RTC::InPort<T> port_;
};

template <class Component>
class ComponentHarness {
 public:
  // `profile` is the component's profile array; its "conf.default." entries
  // form the default configuration set.
  explicit ComponentHarness(const char* const profile[], const std::string& instance_name = "")
      : ComponentHarness(profile ? quarn::Properties(profile) : quarn::Properties(), instance_name) {}
  // The same with the profile made already (morlet::profileWith).
  explicit ComponentHarness(const quarn::Properties& profile, const std::string& instance_name = "")
      : component_(new Component(nullptr)), ec_(*component_) {
    morlet::internal::ComponentAccess::properties(*component_) = profile;
    std::string name = instance_name;
    if (name.empty()) name = component_->getTypeName().empty() ? "component0" : component_->getTypeName() + "0";
    morlet::internal::ComponentAccess::setInstanceName(*component_, name);
  }
  ~ComponentHarness() {
    if (initialized_) {
      ec_.stop();
      morlet::internal::ComponentAccess::finalize(*component_);
    }
  }

  Component& component() { return *component_; }
  RTC::LifeCycleState state() const { return component_->state(); }

  // onInitialize, the configuration set, then onStartup.
  bool initialize() {
    if (!morlet::internal::ComponentAccess::initialize(*component_)) return false;
    initialized_ = true;
    ec_.start();
    return true;
  }
  void activate() { request(component_->requestActivate()); }
  void deactivate() { request(component_->requestDeactivate()); }
  void reset() { request(component_->requestReset()); }
  void step(int n = 1) { ec_.step(n); }

  // A configuration value of the active set, applied at the next step.
  void setConfig(const std::string& key, const std::string& value) {
    morlet::internal::ComponentAccess::config(*component_).setValue(component_->config().activeSet(), key, value);
  }

  template <class T>
  Feeder<T>& feed(const std::string& in_port) {
    InPortBase* port = component_->findInPort(in_port);
    if (!port) throw std::logic_error("no in-port " + in_port);
    auto feeder = std::make_shared<Feeder<T>>(in_port, *port);
    keep_.push_back(feeder);
    return *feeder;
  }

  template <class T>
  Tap<T>& tap(const std::string& out_port) {
    OutPortBase* port = component_->findOutPort(out_port);
    if (!port) throw std::logic_error("no out-port " + out_port);
    auto tap = std::make_shared<Tap<T>>(out_port, *port);
    keep_.push_back(tap);
    return *tap;
  }

 private:
  void request(bool accepted) {
    if (!accepted) throw std::logic_error("component does not take lifecycle requests before initialisation");
    ec_.processRequests();
  }

  std::vector<std::shared_ptr<void>> keep_;
  std::unique_ptr<Component> component_;
  ManualExecutionContext ec_;
  bool initialized_ = false;
};

}  // namespace morlet::testing
