// RTC::Manager: the one manager of a process. It reads the manager
// configuration, runs the ORB, loads component modules, keeps the component
// factories, creates components with an execution context each, and shuts
// everything down.
//
// Command line (passed whole by every program):
//   -f FILE         manager configuration file ("key: value" lines)
//   -o KEY=VALUE    one configuration entry; wins over the file (repeatable)
//   -n HOST:PORT    the naming service: the same as -o corba.naming_service=HOST:PORT
//   -h, --help      the usage, under the program's own name
// Without corba.naming_service on the command line or in the file, the
// environment's MORLET_NAMING names the naming service.
//
// Configuration keys:
//   manager.name                  name of this manager (default: the program's name)
//   manager.modules.path          directory modules are loaded from (default ".")
//   manager.modules.load          modules to load at activation, comma-separated;
//                                 module M is the file "M.so" or "libM.so" there,
//                                 with the init function "MInit"
//   manager.components.create     component types to create at activation, comma-separated
//   manager.programs.path         directories, comma-separated, in which a program that a component's
//                                 configuration value set at run time names (a viewer) is looked up
//                                 by its plain name (default: none, so such a value is refused);
//                                 values from this configuration or a profile are paths as given
//   exec_cxt.periodic.rate        execution-context rate in Hz when a profile sets none (default 1000);
//                                 every rate must give a period from 1 microsecond to a day
//                                 (1/86400 to 1000000 Hz), else it is refused, naming key and value
//   logger.level                  SILENT, FATAL, ERROR, WARN, INFO, DEBUG or TRACE (default WARN)
//   logger.file                   log file (default: standard error)
//   corba.endpoint                ORB endpoint (default "giop:tcp:127.0.0.1:", loopback only)
//   corba.max_message_size        largest GIOP message in bytes, sent or received (default
//                                 ports.buffer_bytes + 65536: every sample a port lets through)
//   corba.server_threads          calls from other processes taken in at once (default 8); others
//                                 wait unread in their connections. Arriving calls hold at most
//                                 corba.server_threads x corba.max_message_size bytes, whatever
//                                 the number of connections
//   corba.naming_service          naming service as host:port (default "127.0.0.1:2809");
//                                 empty: components are not published
//   corba.call_timeout_ms         time-out of calls to other processes in ms (default 10000)
//   <Type>.instance_name          names of the instances of component type <Type>, comma-separated,
//                                 in creation order ("Odometry.instance_name: OdometryLeft"); letters,
//                                 digits, "_" and "-". An instance past the list, or of a type without
//                                 the key, is named type name + its number in this process ("Odometry0"),
//                                 so two processes that create one type must name their instances.
//   corba.call_timeout_ms         time-out of calls to other processes in ms, data calls
//                                 included (default 10000)
//   ports.buffer_bytes            byte budget of one data port as a whole, whatever the number
//                                 of its connections: an in-port's unread samples and records
//                                 kept for reuse, an out-port's samples encoded for other
//                                 processes (waiting or being sent); what does not fit is
//                                 dropped and counted, and a sample larger than the budget
//                                 never gets through (default 16777216, 18 camera frames)
//   ports.connections_max         connections one port takes (default 32)
//   <instance>.conf.<set>.<key>   configuration value of a component instance
//   <instance>.exec_cxt.periodic.rate   rate of that instance's execution context
//
// A manager binds its name and its components' names in the naming service
// only once activateManager has succeeded; an activation that fails leaves
// none of them bound.
#pragma once

#include <omniORB4/CORBA.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morlet/DataFlowComponentBase.h"
#include "quarn/Properties.h"

namespace morlet {
class PeriodicExecutionContext;
class ManagerServant;
class LinkMonitor;
}  // namespace morlet

namespace RTC {

typedef DataFlowComponentBase* (*RtcNewFunc)(Manager*);
typedef void (*RtcDeleteFunc)(DataFlowComponentBase*);
typedef void (*ModuleInitProc)(Manager*);

class Manager {
 public:
  // The process's manager, made on the first call from the command line;
  // later calls return the same manager and ignore their arguments. Exits
  // the process with a message when the command line or the configuration
  // file is wrong.
  static Manager* init(int argc, char** argv);
  // The manager made by init, or null.
  static Manager* instance();

  void setModuleInitProc(ModuleInitProc proc);
  // Starts the ORB, loads the configured modules, runs the module init
  // procedure and creates the configured components. False on failure.
  bool activateManager();
  // Blocks until shutdown (a shutdown() call, SIGINT or SIGTERM) unless
  // `no_block`; then stops and destroys every component.
  void runManager(bool no_block = false);
  // Asks a running manager to shut down; returns at once.
  void shutdown();

  // Registers a component type. False when the profile has no type_name or
  // the type is registered already.
  bool registerFactory(const quarn::Properties& profile, RtcNewFunc create, RtcDeleteFunc destroy);
  // Creates, initialises and starts an instance of `type_name`; null when the
  // type is unknown, the instance limit is reached or initialisation fails.
  DataFlowComponentBase* createComponent(const char* type_name);
  // Loads module `name` from the module directory and calls its init function.
  bool loadModule(const std::string& name, std::string* message);

  DataFlowComponentBase* findComponent(const std::string& instance_name) const;
  std::vector<DataFlowComponentBase*> components() const;
  // The control objects of the components, in creation order.
  std::vector<CORBA::Object_var> componentObjects() const;
  const quarn::Properties& configuration() const { return config_; }

  ~Manager();

 private:
  explicit Manager(quarn::Properties config);
  struct Factory {
    quarn::Properties profile;
    RtcNewFunc create;
    RtcDeleteFunc destroy;
    int created = 0;
  };
  struct Instance {
    DataFlowComponentBase* component;
    Factory* factory;
    std::unique_ptr<morlet::PeriodicExecutionContext> ec;
    PortableServer::ObjectId_var oid;  // its control object, when the ORB runs
    CORBA::Object_var object;
    bool named = false;  // bound in the naming service
  };
  // Offers a new component to other processes; false when its name is taken.
  bool publish(Instance& instance);
  // Binds the manager's and its components' names once activation has
  // succeeded; false when a running manager or component holds one.
  bool bindNames(const std::string& name);
  // Undoes a failed activation: unbinds every name and destroys the
  // components made; returns false.
  bool failActivation();
  void destroyComponents();
  void teardown();
  void deactivate(const PortableServer::ObjectId& oid);

  quarn::Properties config_;
  ModuleInitProc init_proc_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Factory>> factories_;
  std::vector<Instance> instances_;
  int shutdown_pipe_[2] = {-1, -1};
  bool active_ = false;
  bool orb_started_ = false;
  bool naming_ok_ = false;   // the naming service took the manager's name
  bool activating_ = false;  // inside activateManager: names are bound at its end
  std::unique_ptr<morlet::LinkMonitor> monitor_;
  CORBA::Object_var object_;  // the manager's control object
  PortableServer::ObjectId_var oid_;
  RTC::Logger rtclog{"manager"};
};

}  // namespace RTC
