// RTC::DataFlowComponentBase: the base of every component. It holds the
// component's ports, configuration and logger, and runs the lifecycle:
//
//   created --onInitialize--> inactive --activate/onActivated--> active
//   active --deactivate/onDeactivated--> inactive
//   RTC_ERROR (or an exception) from onActivated, onExecute, onDeactivated
//   --> error (onAborting once, then onError every tick)
//   error --reset/onReset--> inactive
//
// Every callback but onInitialize and onFinalize runs on the component's
// execution-context thread; requests from other threads are queued and run
// there, in order, at the start of the next tick, after configuration values
// set meanwhile have been applied (so an activation sees them). A periodic
// context ticks only while the component is active or in the error state;
// otherwise it sleeps until a request or a configuration value wakes it.
#pragma once

#include <omniORB4/CORBA.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "morlet/ConfigAdmin.h"
#include "morlet/CorbaPort.h"
#include "morlet/DataPort.h"
#include "morlet/Logger.h"
#include "morlet/ReturnCode.h"
#include "quarn/Properties.h"
#include "quarn/stringutil.h"

namespace morlet {

// What the execution context measured of a component's ticks (each tick
// runs the queued requests and then onExecute or onError).
struct CycleStats {
  double period_s = 0.0;        // the context's period; 0 while ticks are run by hand
  std::uint64_t cycles = 0;     // ticks run
  std::uint64_t overruns = 0;   // ticks that took longer than the period
  double longest_s = 0.0;       // the longest tick
  double recent_rate_hz = 0.0;  // ticks per second over the last full second; 0 before one has passed
};

namespace internal {
class ComponentAccess;
}  // namespace internal

}  // namespace morlet

namespace RTC {

typedef CORBA::Long UniqueId;

class Manager;

enum class LifeCycleState { Created, Inactive, Active, Error, Finalized };
const char* toString(LifeCycleState state);

class DataFlowComponentBase {
 public:
  explicit DataFlowComponentBase(Manager* manager);
  virtual ~DataFlowComponentBase();
  DataFlowComponentBase(const DataFlowComponentBase&) = delete;
  DataFlowComponentBase& operator=(const DataFlowComponentBase&) = delete;

  // Lifecycle callbacks; each returns RTC_OK to go on.
  virtual ReturnCode_t onInitialize() { return RTC_OK; }
  virtual ReturnCode_t onFinalize() { return RTC_OK; }
  virtual ReturnCode_t onStartup(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onShutdown(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onActivated(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onDeactivated(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onExecute(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onAborting(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onError(UniqueId) { return RTC_OK; }
  virtual ReturnCode_t onReset(UniqueId) { return RTC_OK; }

  // Port registration; `name` is the name the port is published under (the
  // port's own name is kept when it is empty). False if the name is taken.
  bool addInPort(const char* name, morlet::InPortBase& port);
  bool registerInPort(const char* name, morlet::InPortBase& port) { return addInPort(name, port); }
  bool addOutPort(const char* name, morlet::OutPortBase& port);
  bool registerOutPort(const char* name, morlet::OutPortBase& port) { return addOutPort(name, port); }
  // A service port, published under its own name.
  bool addPort(CorbaPort& port);
  bool registerPort(CorbaPort& port) { return addPort(port); }

  // Binds configuration parameter `key` to `variable`, with `def` as its
  // default text. Logs "bindParameter(<key> (default: <def>))" at trace
  // level. A key bound already is skipped (false); otherwise the default is
  // converted into the variable and, if it converts, the binding is kept.
  // A value set through the control interface must convert as well: it is
  // refused otherwise, and the value in force stays.
  template <class T>
  bool bindParameter(const char* key, T& variable, const char* def,
                     bool (*convert)(T&, const char*) = &quarn::stringTo<T>) {
    RTC_TRACE(("bindParameter(%s (default: %s))", key, def));
    return config_.bind(
        key, def, [&variable, convert](const char* text) { return convert(variable, text); },
        [convert](const char* text) {
          T scratch{};
          return convert(scratch, text);
        },
        convert == static_cast<bool (*)(T&, const char*)>(&quarn::stringTo<T>) ? kindOf<T>() : std::string());
  }

  // The program that configuration parameter `key` (currently `value`)
  // names, as it is to be started. A value that the profile or the manager's
  // configuration gave is the path it says, relative to the working
  // directory; a value set at run time, through the control interface, must
  // be a plain name and is looked up in the directories of the manager's
  // manager.programs.path. Empty, with "<key> = <value> refused: <reason>"
  // in `message`, when refused.
  std::string programFor(const char* key, const std::string& value, std::string* message) const;

  // --- what the component is and where it stands ---

  Manager* getManager() const { return manager_; }
  const std::string& getInstanceName() const { return instance_name_; }
  std::string getTypeName() const { return properties_.getProperty("type_name"); }
  // The component's properties: its profile, as the factory registered it,
  // with the instance name the manager gave.
  const quarn::Properties& getProperties() const { return properties_; }
  // The bound configuration parameters and the configuration sets.
  const morlet::ConfigAdmin& config() const { return config_; }
  LifeCycleState state() const;

  // Requests from any thread, run on the context's thread. False when the
  // request does not fit the state it would apply to.
  bool requestActivate();
  bool requestDeactivate();
  bool requestReset();
  // An exception escaped the component's code on another thread (a data
  // listener, a servant): the component enters the error state on its own
  // thread, as if a callback had returned RTC_ERROR.
  void reportFault();
  // Waits until no request is queued (false on time-out).
  bool waitRequestsDone(double timeout_s);

  // What the execution context measured of the component's ticks.
  morlet::CycleStats cycleStats() const;

  std::vector<morlet::InPortBase*> inPorts() const { return in_ports_; }
  std::vector<morlet::OutPortBase*> outPorts() const { return out_ports_; }
  morlet::InPortBase* findInPort(const std::string& name) const;
  morlet::OutPortBase* findOutPort(const std::string& name) const;
  std::vector<CorbaPort*> servicePorts() const { return service_ports_; }
  CorbaPort* findServicePort(const std::string& name) const;

 protected:
  RTC::Logger rtclog;

 private:
  // The manager, the execution contexts, the remote control and the
  // testing harness drive the component through ComponentAccess
  // (morlet/ComponentAccess.h, internal to the middleware).
  friend class morlet::internal::ComponentAccess;

  void setInstanceName(const std::string& name) { instance_name_ = name; }
  // Calls onInitialize, then applies the configuration set (so the set's
  // values win over the binding defaults). `sets` holds values that win over
  // the profile's, as "<set>.<key>" entries. False if the component refused.
  bool initialize(const quarn::Properties& sets = quarn::Properties());
  // Calls onFinalize; the component is then finished.
  void finalize();

  // Execution-context hooks, on the context's thread.
  void startup(UniqueId ec_id);
  void shutdown(UniqueId ec_id);  // deactivates an active component first
  void tick(UniqueId ec_id);      // processRequests, then onExecute or onError
  // Applies configuration values set since the last cycle, then runs the
  // queued lifecycle requests.
  void processRequests(UniqueId ec_id);
  // Called when a request is queued, so that a sleeping context wakes.
  void setWakeHandler(std::function<void()> wake);
  // A configuration value was set from another thread: the context wakes, if
  // it sleeps (the component is inactive), and applies it.
  void configurationChanged();
  // Cycle timing, kept by a periodic execution context: its period (s),
  // then each tick's start on a steady clock and its duration (s).
  void setCyclePeriod(double period_s);
  void recordCycle(double start_s, double duration_s);

  enum class Request { Activate, Deactivate, Reset, Fault };
  // Runs one callback; an exception counts as RTC_ERROR and is logged.
  ReturnCode_t invoke(const char* callback, const std::function<ReturnCode_t()>& fn);
  void enterError(UniqueId ec_id);
  // Runs a request's callback; on success the state becomes `target`, on
  // failure the component enters the error state if `error_on_failure`.
  void transition(const char* callback, const std::function<ReturnCode_t()>& fn, LifeCycleState target,
                  bool error_on_failure, UniqueId ec_id);
  void applyConfiguration();
  bool nameTaken(const std::string& name) const;
  template <class Port>
  bool publish(const char* name, Port& port, std::vector<Port*>& ports, const char* kind);
  bool queue(Request r);

  // What converts to T, in words, for a refusal.
  template <class T>
  static std::string kindOf() {
    if constexpr (std::is_same_v<T, bool>) {
      return "true, false, 1 or 0";
    } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                         std::is_same_v<T, unsigned char>) {
      return "one character";
    } else if constexpr (std::is_integral_v<T>) {
      return "a whole number from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
             std::to_string(std::numeric_limits<T>::max());
    } else if constexpr (std::is_floating_point_v<T>) {
      return "a number";
    } else {
      return std::string();
    }
  }

  Manager* manager_;
  std::string instance_name_;
  quarn::Properties properties_;
  morlet::ConfigAdmin config_;

  mutable std::mutex state_mutex_;
  std::condition_variable requests_done_;
  LifeCycleState state_ = LifeCycleState::Created;
  std::deque<Request> requests_;
  std::function<void()> wake_;

  mutable std::mutex cycle_mutex_;
  morlet::CycleStats cycle_stats_;
  double rate_window_start_s_ = -1.0;  // start of the current one-second count
  std::uint64_t rate_window_cycles_ = 0;

  std::vector<morlet::InPortBase*> in_ports_;
  std::vector<morlet::OutPortBase*> out_ports_;
  std::vector<CorbaPort*> service_ports_;
};

// Create and delete functions for a component factory.
template <class T>
DataFlowComponentBase* Create(Manager* manager) {
  return new T(manager);
}
template <class T>
void Delete(DataFlowComponentBase* component) {
  delete component;
}

}  // namespace RTC
