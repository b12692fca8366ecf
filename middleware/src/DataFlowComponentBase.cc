/*
 * Runs a component's life cycle: it registers ports, loads configuration, and calls the on...
 * callbacks as the state changes. Requests to activate, deactivate, reset or report a fault are
 * only queued by the caller; tick() and shutdown() carry them out through processRequests(), so
 * the callbacks they cause run on the thread that drives the component. Each callback goes through
 * invoke(), which turns exceptions into a failure code. The order is initialize(), startup(),
 * repeated tick(), shutdown(), finalize(). state_mutex_ guards the state, the queue and the wake
 * handler, and is released while callbacks run.
 */
#include "morlet/DataFlowComponentBase.h"

#include <chrono>

#include "morlet/Programs.h"

namespace RTC {

const char* toString(LifeCycleState state) {
  switch (state) {
    case LifeCycleState::Created: return "CREATED";
    case LifeCycleState::Inactive: return "INACTIVE";
    case LifeCycleState::Active: return "ACTIVE";
    case LifeCycleState::Error: return "ERROR";
    case LifeCycleState::Finalized: return "FINALIZED";
  }
  // Reached only by a value that is not one of the enumerators.
  return "UNKNOWN";
}

DataFlowComponentBase::DataFlowComponentBase(Manager* manager) : rtclog("component"), manager_(manager) {}

DataFlowComponentBase::~DataFlowComponentBase() = default;

LifeCycleState DataFlowComponentBase::state() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_;
}

// All three kinds of port share one set of names, so an in-port and an out-port cannot both be
// called "data".
bool DataFlowComponentBase::nameTaken(const std::string& name) const {
  for (auto* p : in_ports_)
    if (p->name() == name) return true;
  for (auto* p : out_ports_)
    if (p->name() == name) return true;
  for (auto* p : service_ports_)
    if (p->name() == name) return true;
  return false;
}

template <class Port>
bool DataFlowComponentBase::publish(const char* name, Port& port, std::vector<Port*>& ports, const char* kind) {
  const std::string n = (name && *name) ? name : port.name();
  // A null or empty name stands for the port's own; any other name must equal it, because the find
  // functions compare with port.name().
  if (nameTaken(n) || n != port.name()) {
    RTC_ERROR(("%s: cannot register %s '%s'", instance_name_.c_str(), kind, n.c_str()));
    return false;
  }
  // Still empty if the port is registered before the instance has its name; initialize() sets it
  // again.
  port.setOwnerName(instance_name_);
  port.setFaultHandler([this] { reportFault(); });
  ports.push_back(&port);
  return true;
}

bool DataFlowComponentBase::addInPort(const char* name, morlet::InPortBase& port) {
  return publish(name, port, in_ports_, "in-port");
}

bool DataFlowComponentBase::addOutPort(const char* name, morlet::OutPortBase& port) {
  return publish(name, port, out_ports_, "out-port");
}

bool DataFlowComponentBase::addPort(CorbaPort& port) {
  return publish(port.name().c_str(), port, service_ports_, "service port");
}

CorbaPort* DataFlowComponentBase::findServicePort(const std::string& name) const {
  for (auto* p : service_ports_)
    if (p->name() == name) return p;
  return nullptr;
}

morlet::InPortBase* DataFlowComponentBase::findInPort(const std::string& name) const {
  for (auto* p : in_ports_)
    if (p->name() == name) return p;
  return nullptr;
}

morlet::OutPortBase* DataFlowComponentBase::findOutPort(const std::string& name) const {
  for (auto* p : out_ports_)
    if (p->name() == name) return p;
  return nullptr;
}

// Nothing thrown by a callback gets past this point, so a throw and a failure code have the same
// effect on the caller. CORBA exceptions need their own handler because they do not derive from
// std::exception.
ReturnCode_t DataFlowComponentBase::invoke(const char* callback, const std::function<ReturnCode_t()>& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    RTC_ERROR(("%s: %s threw: %s", instance_name_.c_str(), callback, e.what()));
  } catch (const CORBA::Exception& e) {
    RTC_ERROR(("%s: %s threw CORBA %s", instance_name_.c_str(), callback, e._name()));
  } catch (...) {
    RTC_ERROR(("%s: %s threw an unknown exception", instance_name_.c_str(), callback));
  }
  // Without parentheses this is the return code, not the logging macro used above.
  return RTC_ERROR;
}

void DataFlowComponentBase::applyConfiguration() {
  for (const auto& [key, text] : config_.update()) {
    RTC_WARN(("%s: configuration value '%s' for %s does not convert; default used", instance_name_.c_str(),
              text.c_str(), key.c_str()));
  }
}

std::string DataFlowComponentBase::programFor(const char* key, const std::string& value, std::string* message) const {
  // A value from the start-up configuration is returned unchanged and may be a path; only keys
  // changed after markStarted() are held to plain names. An empty result means refused.
  if (!config_.setAtRunTime(key)) return value;
  std::string reason;
  if (!morlet::plainProgramName(value)) {
    reason = "a program set at run time must be a plain name, looked up in manager.programs.path";
  } else {
    const std::string path = morlet::findProgram(value, &reason);
    if (!path.empty()) return path;
  }
  if (message) *message = std::string(key) + " = " + value + " refused: " + reason;
  return {};
}

// Returns false, with the state left at Created, when onInitialize() fails; queue() then keeps
// refusing requests.
bool DataFlowComponentBase::initialize(const quarn::Properties& sets) {
  rtclog = RTC::Logger(instance_name_.empty() ? getTypeName() : instance_name_);
  // Ports registered in the constructor get their owner's name now.
  for (auto* p : in_ports_) p->setOwnerName(instance_name_);
  for (auto* p : out_ports_) p->setOwnerName(instance_name_);
  for (auto* p : service_ports_) p->setOwnerName(instance_name_);
  // The profile's defaults form the "default" configuration set.
  config_.setValues("default", properties_.getNode("conf.default"));
  for (const auto& key : sets.propertyNames()) {
    const auto dot = key.find('.');
    // Split at the first dot: "fast.gain.x" sets "gain.x" in set "fast". A key without a dot is
    // skipped. Entries for "default" replace the profile's values, which were stored just before.
    if (dot != std::string::npos) config_.setValue(key.substr(0, dot), key.substr(dot + 1), sets.getProperty(key));
  }
  if (invoke("onInitialize", [this] { return onInitialize(); }) != RTC_OK) return false;
  // Comes after onInitialize() so that parameters bound there receive their configured texts;
  // during the callback they still hold their defaults. markStarted() follows last, so nothing set
  // up to here counts as set at run time.
  applyConfiguration();
  config_.markStarted();
  std::lock_guard<std::mutex> lock(state_mutex_);
  state_ = LifeCycleState::Inactive;
  return true;
}

void DataFlowComponentBase::finalize() {
  // No call may reach a servant of the component from here on.
  for (auto* p : service_ports_) p->deactivate();
  invoke("onFinalize", [this] { return onFinalize(); });
  std::lock_guard<std::mutex> lock(state_mutex_);
  state_ = LifeCycleState::Finalized;
}

void DataFlowComponentBase::startup(UniqueId ec_id) {
  if (invoke("onStartup", [&] { return onStartup(ec_id); }) != RTC_OK) enterError(ec_id);
}

void DataFlowComponentBase::shutdown(UniqueId ec_id) {
  // Requests still queued are carried out first, which may change the state tested next.
  processRequests(ec_id);
  if (state() == LifeCycleState::Active) {
    const ReturnCode_t rc = invoke("onDeactivated", [&] { return onDeactivated(ec_id); });
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_ = rc == RTC_OK ? LifeCycleState::Inactive : LifeCycleState::Error;
  }
  invoke("onShutdown", [&] { return onShutdown(ec_id); });
}

void DataFlowComponentBase::enterError(UniqueId ec_id) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // A component already in the error state stays there without a second onAborting().
    if (state_ == LifeCycleState::Error) return;
    state_ = LifeCycleState::Error;
  }
  RTC_ERROR(("%s: entered the error state", instance_name_.c_str()));
  invoke("onAborting", [&] { return onAborting(ec_id); });
}

bool DataFlowComponentBase::queue(Request r) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Before initialize() has succeeded and after finalize() a request is refused. Otherwise true
    // means queued, not done: whether it suits the state is judged when its turn comes.
    if (state_ == LifeCycleState::Created || state_ == LifeCycleState::Finalized) return false;
    requests_.push_back(r);
    wake = wake_;
  }
  // Called on a copy and without the lock, so the handler may itself call functions that take
  // state_mutex_.
  if (wake) wake();
  return true;
}

bool DataFlowComponentBase::requestActivate() { return queue(Request::Activate); }
bool DataFlowComponentBase::requestDeactivate() { return queue(Request::Deactivate); }
bool DataFlowComponentBase::requestReset() { return queue(Request::Reset); }
void DataFlowComponentBase::reportFault() { queue(Request::Fault); }

void DataFlowComponentBase::setWakeHandler(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  wake_ = std::move(wake);
}

void DataFlowComponentBase::configurationChanged() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    wake = wake_;
  }
  if (wake) wake();
}

// True once the queue is empty, at once if it already is; false after the time-out. Called from a
// callback that a request caused, it can only time out, since that request leaves the queue after
// the callback returns.
bool DataFlowComponentBase::waitRequestsDone(double timeout_s) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  return requests_done_.wait_for(lock, std::chrono::duration<double>(timeout_s), [this] { return requests_.empty(); });
}

void DataFlowComponentBase::transition(const char* callback, const std::function<ReturnCode_t()>& fn,
                                       LifeCycleState target, bool error_on_failure, UniqueId ec_id) {
  if (invoke(callback, fn) == RTC_OK) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Set only after the callback succeeded: during onActivated(), state() still gives Inactive.
    state_ = target;
  } else if (error_on_failure) {
    enterError(ec_id);
  }
}

void DataFlowComponentBase::processRequests(UniqueId ec_id) {
  // Values set meanwhile come first: an activation sees them.
  if (config_.pending()) applyConfiguration();
  for (;;) {
    Request r;
    LifeCycleState s;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      if (requests_.empty()) break;
      // Copied but left in the queue until it has been carried out, so that waitRequestsDone()
      // does not return early. This relies on one thread at a time running this function; two
      // could both take the same request.
      r = requests_.front();
      s = state_;
    }
    if (r == Request::Activate && s == LifeCycleState::Inactive) {
      transition(
          "onActivated", [&] { return onActivated(ec_id); }, LifeCycleState::Active, true, ec_id);
    } else if (r == Request::Deactivate && s == LifeCycleState::Active) {
      transition(
          "onDeactivated", [&] { return onDeactivated(ec_id); }, LifeCycleState::Inactive, true, ec_id);
    } else if (r == Request::Fault) {
      // A fault in the error state is dropped without a warning. From Inactive, a queue of
      // Activate and Fault runs onActivated(), then onAborting(), and ends in Error.
      if (s == LifeCycleState::Active || s == LifeCycleState::Inactive) enterError(ec_id);
    } else if (r == Request::Reset && s == LifeCycleState::Error) {
      // A failed reset leaves the component in the error state.
      transition(
          "onReset", [&] { return onReset(ec_id); }, LifeCycleState::Inactive, false, ec_id);
    } else {
      RTC_WARN(("%s: request ignored in state %s", instance_name_.c_str(), toString(s)));
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    requests_.pop_front();
    if (requests_.empty()) requests_done_.notify_all();
  }
}

void DataFlowComponentBase::tick(UniqueId ec_id) {
  processRequests(ec_id);
  // Read after the requests, so a component activated in this tick also executes in it.
  switch (state()) {
    case LifeCycleState::Active:
      if (invoke("onExecute", [&] { return onExecute(ec_id); }) != RTC_OK) enterError(ec_id);
      break;
    case LifeCycleState::Error: invoke("onError", [&] { return onError(ec_id); }); break;
    default: break;
  }
}

void DataFlowComponentBase::setCyclePeriod(double period_s) {
  std::lock_guard<std::mutex> lock(cycle_mutex_);
  cycle_stats_ = morlet::CycleStats{};
  cycle_stats_.period_s = period_s;
  // A negative start marks a window not begun yet; recordCycle() therefore expects start times of
  // zero or more.
  rate_window_start_s_ = -1.0;
  rate_window_cycles_ = 0;
}

void DataFlowComponentBase::recordCycle(double start_s, double duration_s) {
  std::lock_guard<std::mutex> lock(cycle_mutex_);
  morlet::CycleStats& s = cycle_stats_;
  ++s.cycles;
  // With a period of zero or less no overrun is counted.
  if (s.period_s > 0.0 && duration_s > s.period_s) ++s.overruns;
  if (duration_s > s.longest_s) s.longest_s = duration_s;
  // Ticks counted from one tick's start to the start of the first tick a
  // second or more later: the rate of whole periods, whatever the work.
  if (rate_window_start_s_ < 0.0) rate_window_start_s_ = start_s;
  const double elapsed = start_s - rate_window_start_s_;
  if (elapsed >= 1.0) {
    s.recent_rate_hz = static_cast<double>(rate_window_cycles_) / elapsed;
    rate_window_start_s_ = start_s;
    rate_window_cycles_ = 0;
  }
  // Counted after the check, so the tick that closes a window is the first of the next. Ticks at
  // 0, 0.25, 0.5, 0.75 and 1.0 s give a count of 4 over 1.0 s at the fifth, hence 4 Hz, and the
  // new window starts with a count of 1.
  ++rate_window_cycles_;
}

morlet::CycleStats DataFlowComponentBase::cycleStats() const {
  std::lock_guard<std::mutex> lock(cycle_mutex_);
  return cycle_stats_;
}

}  // namespace RTC
