/*
 * Turns a command line and a configuration file into one process-wide manager that hosts
 * components. init() builds it; activateManager() checks the settings, starts the ORB, loads
 * modules, runs the init procedure, creates the configured components and binds names last.
 * createComponent() takes one instance from a registered factory through naming, set-up,
 * publishing and the start of its execution context. runManager() sleeps on a pipe that shutdown()
 * and the signal handler write to, then takes the components down. mutex_ guards the factory and
 * instance lists; factory functions and component set-up run outside it.
 */
#include "morlet/Manager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "LinkMonitor.h"
#include "RemoteControl.h"
#include "morlet/ComponentAccess.h"
#include "morlet/DataTransport.h"
#include "morlet/ExecutionContext.h"
#include "morlet/Naming.h"
#include "morlet/Orb.h"
#include "morlet/Programs.h"
#include "quarn/stringutil.h"

namespace RTC {

using morlet::internal::ComponentAccess;

namespace {

Manager* g_manager = nullptr;
std::mutex g_init_mutex;
// Write end of the manager's shutdown pipe once runManager() has set it; -1 means there is nothing
// to wake, and the handler then does nothing.
int g_signal_fd = -1;

// Does no more than write one byte, because write() is among the few calls allowed in a signal
// handler. The real take-down happens in runManager(), on an ordinary thread.
void onSignal(int) {
  if (g_signal_fd >= 0) {
    const char c = 's';
    ssize_t ignored = write(g_signal_fd, &c, 1);
    (void)ignored;
  }
}

// Splits at commas, trims blanks and tabs, and drops empty items: " a, ,b " gives "a" and "b".
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  // The added comma closes the last item, so the loop needs no extra step after it.
  for (char c : text + ",") {
    if (c == ',') {
      const auto b = item.find_first_not_of(" \t");
      const auto e = item.find_last_not_of(" \t");
      // Both ends are inclusive, hence the + 1: for " ab " b is 1 and e is 2, which takes two
      // characters. An item of blanks alone has no b and is skipped.
      if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  return out;
}

std::string usage(const std::string& program) {
  return "usage: " + program +
         " [-f FILE] [-o KEY=VALUE]... [-n HOST:PORT]\n"
         "  -f FILE        manager configuration file (\"key: value\" lines)\n"
         "  -o KEY=VALUE   one configuration entry; wins over the file (repeatable)\n"
         "  -n HOST:PORT   the naming service (key corba.naming_service); without it and without the\n"
         "                 key, $MORLET_NAMING, else 127.0.0.1:2809\n"
         "  -h, --help     this text\n"
         "Name instances with TYPE.instance_name=NAME[,NAME...]; every key is listed in\n"
         "middleware/include/morlet/Manager.h.\n";
}

// Ends the process with status 2. init() also uses it for a bad configuration file or log setting,
// so no Manager exists yet when it runs.
[[noreturn]] void usageError(const std::string& program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n%s", program.c_str(), what.c_str(), usage(program).c_str());
  std::exit(2);
}

// An instance name that the control tool can address: letters, digits, "_"
// and "-" (a "." would split it from a port's name).
bool plainInstanceName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Manager* Manager::instance() { return g_manager; }

Manager* Manager::init(int argc, char** argv) {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  // A second call returns the existing manager and ignores its arguments.
  if (g_manager) return g_manager;

  // The C library's allocator keeps its own thresholds: after the first
  // large block is freed, blocks of that size come from its heap, so the
  // memory of one frame serves the next. A fixed low threshold would give
  // every frame fresh pages from the system (225 page faults for 921,600
  // bytes) and hand them back when freed. No port holds more than its
  // budget (ports.buffer_bytes), and what a gone connection held goes back
  // to the allocator, which hands its free pages to the system then.

  const char* base = argc > 0 && argv[0] ? std::strrchr(argv[0], '/') : nullptr;
  // "/opt/bin/cam" becomes "cam". The result is also the default for manager.name below.
  const std::string program = base ? base + 1 : (argc > 0 && argv[0] ? argv[0] : "manager");
  // Command-line entries are gathered apart from the file's and merged after the loop, so -o and
  // -n win even when they stand before -f.
  quarn::Properties file_config, overrides;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage(program).c_str(), stdout);
      std::exit(0);
    }
    if (arg == "-f" || arg == "-o" || arg == "-n") {
      if (i + 1 >= argc) usageError(program, "option " + arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "-f") {
        try {
          // Assignment replaces what an earlier -f had loaded; two files are not merged.
          file_config = quarn::Properties::load(value, "manager configuration");
        } catch (const std::exception& e) {
          usageError(program, e.what());
        }
      } else if (arg == "-n") {
        overrides.setProperty("corba.naming_service", value);
      } else {
        // Only the first "=" splits, so "a=b=c" sets key "a" to "b=c". An empty value is accepted,
        // an empty key is not.
        const auto eq = value.find('=');
        if (eq == std::string::npos || eq == 0) usageError(program, "option -o needs key=value, not '" + value + "'");
        overrides.setProperty(value.substr(0, eq), value.substr(eq + 1));
      }
    } else {
      usageError(program, "unknown argument '" + arg + "'");
    }
  }
  file_config.merge(overrides);
  if (!file_config.hasKey("manager.name")) file_config.setProperty("manager.name", program);
  // The environment names the naming service only where neither the command
  // line nor the file does.
  if (!file_config.hasKey("corba.naming_service")) {
    if (const char* naming = std::getenv("MORLET_NAMING")) file_config.setProperty("corba.naming_service", naming);
  }
  // Logging is set up before the Manager is built, so its messages already go by the chosen level
  // and file.
  if (file_config.hasKey("logger.level") &&
      !morlet::LogSettings::setLevelByName(file_config.getProperty("logger.level"))) {
    usageError(program, "unknown logger.level '" + file_config.getProperty("logger.level") + "'");
  }
  if (file_config.hasKey("logger.file")) {
    std::string error;
    if (!morlet::LogSettings::setSinkToFile(file_config.getProperty("logger.file"), &error)) usageError(program, error);
  }
  g_manager = new Manager(file_config);
  return g_manager;
}

// The parameter has been moved from, so the body must read config_ and not config.
Manager::Manager(quarn::Properties config) : config_(std::move(config)) {
  morlet::setProgramDirectories(splitList(config_.getProperty("manager.programs.path")));
  // Non-blocking, so that neither the signal handler nor shutdown() can hang on a full pipe;
  // close-on-exec, so that programs started from here do not inherit the ends.
  if (pipe2(shutdown_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("manager: pipe");
    std::exit(1);
  }
}

Manager::~Manager() {
  teardown();
  // Cleared before the pipe is closed: the signal handlers stay installed, and a late signal would
  // otherwise write to a descriptor number that may by then belong to something else.
  g_signal_fd = -1;
  close(shutdown_pipe_[0]);
  close(shutdown_pipe_[1]);
  if (g_manager == this) g_manager = nullptr;
}

// Only stores the function. It runs inside activateManager(), so it has to be set before that
// call.
void Manager::setModuleInitProc(ModuleInitProc proc) { init_proc_ = proc; }

// Returns true at once when already active. Settings are checked before the ORB starts, so a bad
// value returns false with nothing to undo; from the name check onwards a failure goes through
// failActivation().
bool Manager::activateManager() {
  if (active_) return true;
  // The manager-wide rate is checked here although createComponent() reads it again: a bad value
  // stops the start-up before any module is loaded.
  if (config_.hasKey("exec_cxt.periodic.rate")) {
    const std::string text = config_.getProperty("exec_cxt.periodic.rate");
    std::string why;
    if (!morlet::periodOfRate(text, nullptr, nullptr, &why)) {
      std::fprintf(stderr, "manager: execution-context rate exec_cxt.periodic.rate = %s refused: %s\n", text.c_str(),
                   why.c_str());
      return false;
    }
  }
  morlet::OrbSettings orb;
  // A key that is not configured keeps the default that OrbSettings itself carries.
  orb.endpoint = config_.getProperty("corba.endpoint", orb.endpoint);
  orb.max_message_size = config_.getProperty("corba.max_message_size", orb.max_message_size);
  orb.naming_service = config_.getProperty("corba.naming_service", orb.naming_service);
  const std::string timeout = config_.getProperty("corba.call_timeout_ms", "10000");
  if (!quarn::stringTo(orb.call_timeout_ms, timeout.c_str())) {
    std::fprintf(stderr, "manager: corba.call_timeout_ms '%s' is not a number of milliseconds\n", timeout.c_str());
    return false;
  }
  morlet::PortLimits limits;
  std::size_t server_threads = orb.server_threads;
  // The three limits share one check. A missing key is replaced by the current default written as
  // text, so it takes the same path as a configured value.
  for (auto [key, value] : {std::pair{"ports.buffer_bytes", &limits.port_bytes},
                            std::pair{"ports.connections_max", &limits.connections_per_port},
                            std::pair{"corba.server_threads", &server_threads}}) {
    const std::string text = config_.getProperty(key, std::to_string(*value));
    unsigned long long n = 0;
    // The minus sign is refused by hand, so the outcome does not depend on how an unsigned parse
    // treats "-1". Zero is refused too.
    if (text.empty() || text[0] == '-' || !quarn::stringTo(n, text.c_str()) || n == 0) {
      std::fprintf(stderr, "manager: %s '%s' is not a positive whole number\n", key, text.c_str());
      return false;
    }
    *value = static_cast<std::size_t>(n);
  }
  orb.server_threads = server_threads;
  // An empty value is allowed: messageLimit() then derives the limit from the port budget.
  if (!orb.max_message_size.empty()) {
    unsigned long long n = 0;
    if (orb.max_message_size[0] == '-' || !quarn::stringTo(n, orb.max_message_size.c_str()) || n == 0) {
      std::fprintf(stderr, "manager: corba.max_message_size '%s' is not a positive whole number\n",
                   orb.max_message_size.c_str());
      return false;
    }
  }
  // Must come before initOrb(), which works out the default message limit from these port limits.
  morlet::setPortLimits(limits);
  try {
    morlet::initOrb(orb);
    // Set as soon as the ORB runs, so that teardown() shuts it down even if one of the next steps
    // throws.
    orb_started_ = true;
    // Made before any component, because publish() hands the monitor to each component's servant.
    monitor_ = std::make_unique<morlet::LinkMonitor>();
    monitor_->start();
    auto* servant = new morlet::ManagerServant(*this);
    PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
    oid_ = poa->activate_object(servant);
    // activate_object() took its own reference. Dropping ours leaves the object adapter as the
    // owner, and deactivating the object later releases the servant.
    servant->_remove_ref();
    object_ = poa->id_to_reference(oid_.in());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "manager: cannot start the ORB on endpoint %s: %s\n", orb.endpoint.c_str(),
                 morlet::describe(e).c_str());
    return false;
  }
  // Nothing is bound in the naming service until the whole activation has
  // succeeded: a launcher that aborts in its module init procedure, or any
  // failure below, leaves no name behind. A name held by a running manager
  // is refused before anything is loaded.
  const std::string name = config_.getProperty("manager.name");
  const bool naming = !orb.naming_service.empty();
  if (naming) {
    std::string error;
    // taken() also answers false when the naming service cannot be reached, so that case does not
    // stop the activation here; bindNames() deals with it later.
    if (morlet::naming::taken(morlet::naming::Kind::Manager, name, object_.in(), &error)) {
      std::fprintf(stderr, "manager: %s\n", error.c_str());
      return failActivation();
    }
  }
  // While this is set, publish() only checks that a name is free and leaves the binding to
  // bindNames().
  activating_ = true;
  for (const auto& module : splitList(config_.getProperty("manager.modules.load"))) {
    std::string error;
    if (!loadModule(module, &error)) {
      std::fprintf(stderr, "manager: %s\n", error.c_str());
      return failActivation();
    }
  }
  // Runs after the modules are loaded, so it can create components of the types they registered,
  // and before the configured components, so types it registers itself can be listed there.
  if (init_proc_) {
    try {
      init_proc_(this);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "manager: the module init procedure failed: %s\n", e.what());
      return failActivation();
    } catch (...) {
      std::fprintf(stderr, "manager: the module init procedure failed\n");
      return failActivation();
    }
  }
  for (const auto& type : splitList(config_.getProperty("manager.components.create"))) {
    if (!createComponent(type.c_str())) {
      std::fprintf(stderr, "manager: cannot create component '%s'\n", type.c_str());
      return failActivation();
    }
  }
  activating_ = false;
  // Components created from here on bind their own names in publish(), since activating_ is
  // already false. If a name turns out to be taken, failActivation() removes those bound so far.
  if (naming && !bindNames(name)) return failActivation();
  active_ = true;
  return true;
}

// Binds the manager first, then its components. Returns false only for a name held by another
// running object; an unreachable naming service costs a warning and the process goes on without
// names.
bool Manager::bindNames(const std::string& name) {
  std::string error;
  if (!morlet::naming::bind(morlet::naming::Kind::Manager, name, object_.in(), &error)) {
    // The two kinds of failure are told apart by this text, which takenBy() in Naming.cc writes.
    // Changing the wording there would turn a refused name into a mere warning.
    if (error.find("is taken") != std::string::npos) {
      std::fprintf(stderr, "manager: %s\n", error.c_str());
      return false;
    }
    RTC_WARN(("%s; the tools cannot reach this manager's components", error.c_str()));
    return true;
  }
  // Set before the components are bound, so that a failure among them still makes
  // destroyComponents() unbind the manager's name.
  naming_ok_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& inst : instances_) {
    if (CORBA::is_nil(inst.object)) continue;
    const std::string& instance = inst.component->getInstanceName();
    if (morlet::naming::bind(morlet::naming::Kind::Component, instance, inst.object.in(), &error)) {
      // Marks the names that destroyComponents() has to unbind.
      inst.named = true;
    } else if (error.find("is taken") != std::string::npos) {
      std::fprintf(stderr, "manager: %s\n", error.c_str());
      return false;
    } else {
      RTC_WARN(("createComponent: %s: %s", instance.c_str(), error.c_str()));
    }
  }
  return true;
}

// Undoes a partial activation and returns false, so that callers can return its result directly.
// The ORB keeps running until teardown().
bool Manager::failActivation() {
  activating_ = false;
  // Unbinds whatever was bound and takes the components down.
  destroyComponents();
  return false;
}

bool Manager::loadModule(const std::string& name, std::string* message) {
  // Module names are plain names: no path may sneak in through them.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    if (message) *message = "module name '" + name + "' is not a plain name";
    return false;
  }
  const std::string dir = config_.getProperty("manager.modules.path", ".");
  void* handle = nullptr;
  std::string tried;
  // For a module "Cam" in "." this tries ./Cam.so, then ./libCam.so. Only a missing file moves on
  // to the next; one that exists but does not load ends the search with the loader's message.
  for (const std::string& file : {dir + "/" + name + ".so", dir + "/lib" + name + ".so"}) {
    if (access(file.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + file;
      continue;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. RTLD_GLOBAL
    // lets modules loaded afterwards use this one's symbols, so the order in manager.modules.load
    // can matter.
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      if (message) *message = "cannot load module " + file + ": " + dlerror();
      return false;
    }
    break;
  }
  if (!handle) {
    if (message) *message = "module '" + name + "' not found (tried " + tried + ")";
    return false;
  }
  using InitFn = void (*)(Manager*);
  // For "Cam" the symbol is "CamInit". dlsym() looks up the exact name, so the module must export
  // it with C linkage.
  auto init = reinterpret_cast<InitFn>(dlsym(handle, (name + "Init").c_str()));
  if (!init) {
    if (message) *message = "module '" + name + "' has no init function " + name + "Init";
    dlclose(handle);
    return false;
  }
  // The module stays loaded for good (its handle is never closed): the
  // ORB's own clean-up at exit still reaches the type codes and proxy
  // factories it registered.
  init(this);
  return true;
}

// Adds a type that createComponent() can make. The first registration of a type name stays; a
// later one is refused. Both functions are required, since an instance is given back through
// destroy.
bool Manager::registerFactory(const quarn::Properties& profile, RtcNewFunc create, RtcDeleteFunc destroy) {
  const std::string type = profile.getProperty("type_name");
  if (type.empty() || !create || !destroy) {
    RTC_ERROR(("registerFactory: a profile without type_name or functions is refused"));
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& f : factories_) {
    if (f->profile.getProperty("type_name") == type) {
      RTC_WARN(("registerFactory: type %s is registered already", type.c_str()));
      return false;
    }
  }
  // Each factory is allocated on its own, so its address stays the same when the vector grows.
  // createComponent() and the instances keep plain pointers to it after the lock is released.
  factories_.push_back(std::make_unique<Factory>(Factory{profile, create, destroy, 0}));
  return true;
}

// Picks the factory and the name under the lock, settles the rate, then builds, initialises,
// publishes and starts the component. Returns null on failure, with whatever had been made taken
// down again. The manager keeps ownership of the returned component.
DataFlowComponentBase* Manager::createComponent(const char* type_name) {
  Factory* factory = nullptr;
  std::string instance_name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& f : factories_) {
      // A null type is looked up as "", which registerFactory() never accepts, so past the check
      // below type_name is not null.
      if (f->profile.getProperty("type_name") == (type_name ? type_name : "")) factory = f.get();
    }
    if (!factory) {
      RTC_ERROR(("createComponent: unknown component type '%s'", type_name ? type_name : ""));
      return nullptr;
    }
    int max_instance = 0;
    quarn::stringTo(max_instance, factory->profile.getProperty("max_instance").c_str());
    int live = 0;
    // The comparison adds 1 for each instance of this factory. A max_instance of zero or less
    // means no limit.
    for (const auto& inst : instances_) live += inst.factory == factory;
    if (max_instance > 0 && live >= max_instance) {
      RTC_ERROR(("createComponent: %s has its %d instances already", type_name, max_instance));
      return nullptr;
    }
    // The n-th instance of a type takes the n-th name that the manager's
    // configuration gives the type; past them, and without any, it is
    // numbered after its type.
    const int index = factory->created++;
    const auto names = splitList(config_.getProperty(std::string(type_name) + ".instance_name"));
    // With Cam.instance_name = left,right the first three calls get left, right and Cam2. The
    // index is used up even when the call fails further down.
    instance_name = index < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(index)]
                                                           : std::string(type_name) + std::to_string(index);
    if (!plainInstanceName(instance_name)) {
      RTC_ERROR(
          ("createComponent: instance name '%s' (%s.instance_name) is not a plain name of letters, digits, "
           "'_' and '-'",
           instance_name.c_str(), type_name));
      return nullptr;
    }
    // Names must be unique across types, because findComponent() and the naming service go by name
    // alone.
    for (const auto& inst : instances_) {
      if (inst.component->getInstanceName() == instance_name) {
        RTC_ERROR(
            ("createComponent: instance name '%s' is taken by a component of this manager", instance_name.c_str()));
        return nullptr;
      }
    }
  }

  // The rate: the instance's own key, else its profile's, else the
  // manager's. A bad one is refused before anything is made.
  double rate = 1000.0;
  std::string rate_key = instance_name + ".exec_cxt.periodic.rate";
  std::string rate_where = "manager configuration";
  // An empty value counts as not set, here and in the two fallbacks. rate_key and rate_where
  // follow the source in use so that the error can name it; with no source the rate stays at 1000.
  std::string rate_text = config_.getProperty(rate_key);
  if (rate_text.empty()) {
    rate_key = "exec_cxt.periodic.rate";
    rate_where = "profile of " + std::string(type_name);
    rate_text = factory->profile.getProperty(rate_key);
  }
  if (rate_text.empty()) {
    rate_where = "manager configuration";
    rate_text = config_.getProperty(rate_key);
  }
  std::string why;
  if (!rate_text.empty() && !morlet::periodOfRate(rate_text, &rate, nullptr, &why)) {
    RTC_ERROR(("createComponent: %s: execution-context rate %s = %s (%s) refused: %s", instance_name.c_str(),
               rate_key.c_str(), rate_text.c_str(), rate_where.c_str(), why.c_str()));
    return nullptr;
  }

  // Called without mutex_: component code may call back into the manager, for example
  // findComponent(), and locking this mutex twice on one thread would deadlock.
  DataFlowComponentBase* component = factory->create(this);
  if (!component) return nullptr;
  ComponentAccess::setInstanceName(*component, instance_name);
  ComponentAccess::properties(*component) = factory->profile;
  // Has to follow the assignment of the profile, which replaces the whole property set.
  ComponentAccess::properties(*component).setProperty("instance_name", instance_name);
  // The manager's configuration sets of this instance win over the profile.
  if (!ComponentAccess::initialize(*component, config_.getNode(instance_name + ".conf"))) {
    RTC_ERROR(("createComponent: %s refused to initialise", instance_name.c_str()));
    ComponentAccess::finalize(*component);
    // Given back through the factory's own function, which matches the create call that made it.
    factory->destroy(component);
    return nullptr;
  }

  Instance instance{component, factory, nullptr, nullptr, CORBA::Object::_nil(), false};
  // Publishing comes before the execution context, so a component whose name is refused never
  // starts to run.
  if (!publish(instance)) {
    ComponentAccess::finalize(*component);
    factory->destroy(component);
    return nullptr;
  }
  instance.ec = std::make_unique<morlet::PeriodicExecutionContext>(*component, rate);
  instance.ec->start();
  std::lock_guard<std::mutex> lock(mutex_);
  // Listed last, so lookups find only components whose context has been started.
  instances_.push_back(std::move(instance));
  return component;
}

// Offers the component as a remote object and settles its name. False means the component must not
// be kept; a naming service that merely fails leaves it running without a name.
bool Manager::publish(Instance& instance) {
  if (!orb_started_) return true;  // a process without remote control
  const std::string& name = instance.component->getInstanceName();
  try {
    PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
    Morlet::ManagerControl_var owner = Morlet::ManagerControl::_narrow(object_);
    auto* servant = new morlet::ComponentServant(*instance.component, owner.in(), monitor_.get());
    instance.oid = poa->activate_object(servant);
    servant->_remove_ref();
    instance.object = poa->id_to_reference(instance.oid.in());
  } catch (const CORBA::Exception& e) {
    RTC_ERROR(("createComponent: %s: cannot offer its control object: %s", name.c_str(), morlet::describe(e).c_str()));
    return false;
  }
  std::string error;
  if (activating_) {
    // Bound once the activation has succeeded; refused now if a running
    // component holds the name.
    if (!morlet::orbSettings().naming_service.empty() &&
        morlet::naming::taken(morlet::naming::Kind::Component, name, instance.object.in(), &error)) {
      RTC_ERROR(("createComponent: %s", error.c_str()));
      // Withdraws the object just activated, since the caller is about to destroy the component
      // its servant refers to.
      deactivate(instance.oid.in());
      return false;
    }
    return true;
  }
  // No manager name was bound, so component names are not tried either.
  if (!naming_ok_) return true;
  if (morlet::naming::bind(morlet::naming::Kind::Component, name, instance.object.in(), &error)) {
    instance.named = true;
    return true;
  }
  if (error.find("is taken") != std::string::npos) {
    RTC_ERROR(("createComponent: %s", error.c_str()));
    deactivate(instance.oid.in());
    return false;
  }
  RTC_WARN(("createComponent: %s: %s", name.c_str(), error.c_str()));
  return true;
}

// Returns references of the caller's own, so they stay valid after the lock is released.
// Components without a remote object are left out.
std::vector<CORBA::Object_var> Manager::componentObjects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CORBA::Object_var> out;
  for (const auto& inst : instances_) {
    if (!CORBA::is_nil(inst.object)) out.push_back(CORBA::Object::_duplicate(inst.object.in()));
  }
  return out;
}

// The pointer is borrowed: the manager destroys the component in destroyComponents(), and the lock
// does not protect it after the return.
DataFlowComponentBase* Manager::findComponent(const std::string& instance_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& inst : instances_) {
    if (inst.component->getInstanceName() == instance_name) return inst.component;
  }
  return nullptr;
}

std::vector<DataFlowComponentBase*> Manager::components() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DataFlowComponentBase*> out;
  for (const auto& inst : instances_) out.push_back(inst.component);
  return out;
}

// Wakes runManager() and returns without waiting for the take-down. A byte written before
// runManager() starts stays in the pipe and ends its wait at once. A full pipe loses nothing, as
// it is readable already.
void Manager::shutdown() {
  const char c = 'q';
  ssize_t ignored = write(shutdown_pipe_[1], &c, 1);
  (void)ignored;
}

// Takes the components down in a fixed order: names, incoming calls, execution contexts, then the
// components themselves. The ORB must still be running, since unbinding and deactivating go
// through it.
void Manager::destroyComponents() {
  if (monitor_) monitor_->stop();
  std::vector<Instance> instances;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Emptying the shared list first hides the components from lookups, lets the slow steps run
    // unlocked and leaves a second call nothing to destroy.
    instances.swap(instances_);
  }
  for (auto& inst : instances) {
    if (inst.named)
      morlet::naming::unbind(morlet::naming::Kind::Component, inst.component->getInstanceName(), inst.object.in());
  }
  if (naming_ok_) {
    morlet::naming::unbind(morlet::naming::Kind::Manager, config_.getProperty("manager.name"), object_.in());
    naming_ok_ = false;
  }
  if (orb_started_ && !instances.empty()) {
    // Calls that are running end first; later ones are turned away, so no
    // call reaches a component while it is taken down.
    try {
      PortableServer::POAManager_var pm = morlet::rootPoa()->the_POAManager();
      // True means wait for running calls. The manager's own object lives in the same adapter, so
      // its calls are turned away too.
      pm->discard_requests(true);
    } catch (const CORBA::Exception& e) {
      RTC_WARN(("shutdown: %s", morlet::describe(e).c_str()));
    }
  }
  // A separate loop, so that no context of these components is still running when the first one is
  // finalised.
  for (auto& inst : instances) inst.ec->stop();
  for (auto& inst : instances) {
    ComponentAccess::finalize(*inst.component);
    // The servant refers to the component, so its object is withdrawn before the component is
    // destroyed.
    if (!CORBA::is_nil(inst.object)) deactivate(inst.oid.in());
    inst.factory->destroy(inst.component);
  }
}

// A failure is only logged, so that the rest of a take-down still runs.
void Manager::deactivate(const PortableServer::ObjectId& oid) {
  try {
    morlet::rootPoa()->deactivate_object(oid);
  } catch (const CORBA::Exception& e) {
    RTC_WARN(("shutdown: %s", morlet::describe(e).c_str()));
  }
}

// Components go before the ORB they depend on. Clearing orb_started_ makes a repeated call
// harmless to the ORB.
void Manager::teardown() {
  destroyComponents();
  if (orb_started_) {
    if (!CORBA::is_nil(object_)) deactivate(oid_.in());
    morlet::shutdownOrb();
    orb_started_ = false;
  }
}

// With no_block it returns at once and installs no signal handlers. Otherwise it blocks until
// shutdown(), SIGINT or SIGTERM, then destroys the components; the ORB stays up until the
// destructor.
void Manager::runManager(bool no_block) {
  if (no_block) return;
  // Set before the handlers are installed, so that the first signal already finds the pipe.
  g_signal_fd = shutdown_pipe_[1];
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  pollfd p{shutdown_pipe_[0], POLLIN, 0};
  // A signal interrupts poll() with EINTR. For SIGINT and SIGTERM the handler has written its byte
  // by then, so the next round returns.
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  morlet::LogSettings::flushRepeats();
  destroyComponents();
}

}  // namespace RTC
