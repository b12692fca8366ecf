// morlet-launch: starts a system from a deployment file, and stops it.
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "Deployment.h"
#include "NamingServer.h"
#include "Process.h"
#include "morlet/Naming.h"
#include "morlet/Orb.h"
#include "quarn/stringutil.h"

namespace {

const char* kUsage =
    "usage: morlet-launch [--end-with-parent] FILE   start the system FILE describes; Ctrl-C stops it\n"
    "       morlet-launch stop FILE                  stop a running launch of FILE\n"
    "  --end-with-parent   stop the system when the program that started the launcher ends,\n"
    "                      however it ends (a run script killed included)\n";

std::atomic<bool> g_stop{false};
// What asked for the stop first: a signal's number, kAsked for "morlet-launch
// stop" (or the control tool's shutdown), 0 for nothing yet.
constexpr int kAsked = -1;
std::atomic<int> g_reason{0};
void askStop(int reason) {
  int none = 0;
  g_reason.compare_exchange_strong(none, reason);
  g_stop = true;
}
void onSignal(int signo) { askStop(signo); }

// The launch as others see it: "morlet-launch stop" (or the control tool's
// shutdown) asks it to stop.
class LaunchControl : public POA_Morlet::ManagerControl {
 public:
  explicit LaunchControl(std::string name) : name_(std::move(name)) {}
  char* name() override { return CORBA::string_dup(name_.c_str()); }
  CORBA::Long pid() override { return static_cast<CORBA::Long>(getpid()); }
  Morlet::ComponentControlList* components() override { return new Morlet::ComponentControlList; }
  void shutdown() override { askStop(kAsked); }

 private:
  std::string name_;
};

std::string programDir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

void makeDirs(const std::string& dir) {
  std::string partial;
  for (const auto& part : quarn::split(dir, '/', false)) {
    partial += part + "/";
    if (part.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      throw morlet::control::ControlError("cannot make directory " + partial + ": " + std::strerror(errno));
    }
  }
}

std::string launchName(const morlet::launch::Deployment& d) { return d.name + "-launch"; }

struct Running {
  const morlet::launch::ProcessEntry* entry;
  std::unique_ptr<morlet::control::Process> process;
  bool reported = false;
  int restarts_failed = 0;  // restarts in a row that did not come up
};

// A process that is restarted but does not come up this many times in a row
// is left ended.
constexpr int kRestartAttempts = 3;
// A restarted process's connections are made this long before its
// components are activated, so that what its peers write meanwhile waits in
// its in-ports at the first cycle: a restarted component starts from the
// system's live state (the locator re-seeds from the odometry's pose), not
// from its configured start.
constexpr auto kRestartSettle = std::chrono::milliseconds(500);

// While the launch stops, what moves the robot ("stop_first") has this long
// to answer its deactivation, every other component this long; a process
// that does not answer is ended, so a hung process neither keeps the base
// moving nor holds the stop up.
constexpr double kStopFirstAnswer_s = 1.0;
constexpr double kDeactivateAnswer_s = 3.0;
// A process asked to end (SIGTERM, and SIGCONT in case it was stopped) has
// this long to finalise its components before it is killed.
constexpr double kEndGrace_s = 10.0;

// Where "morlet-launch stop" finds the launcher when the naming service
// does not answer.
std::string pidFileOf(const morlet::launch::Deployment& d) { return d.log_dir + "/" + launchName(d) + ".pid"; }

// Why the launch stops, for its output.
std::string stopReason() {
  switch (g_reason.load()) {
    case kAsked: return " (asked by morlet-launch stop)";
    case SIGINT: return " (Ctrl-C)";
    case SIGTERM: return " (SIGTERM)";
    case SIGHUP: return " (its terminal or the program that started it ended)";
    default: return "";
  }
}

class Launch {
 public:
  explicit Launch(morlet::launch::Deployment d) : d_(std::move(d)) {}

  int run() {
    makeDirs(d_.log_dir);
    naming_ = morlet::control::NamingServer::ensure(d_.naming, d_.log_dir + "/naming");
    if (naming_) std::printf("started the naming service at %s\n", d_.naming.c_str());
    control_ = std::make_unique<morlet::control::Control>(d_.naming);
    offerStop();
    int rc = 0;
    try {
      start();
      std::printf("%s is running; stop it with Ctrl-C or: morlet-launch stop <file>\n", d_.name.c_str());
      std::fflush(stdout);
      while (!g_stop) {
        watch();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      std::printf("stopping %s%s\n", d_.name.c_str(), stopReason().c_str());
    } catch (const morlet::control::ControlError& e) {
      std::fprintf(stderr, "morlet-launch: %s\n", e.what());
      rc = 1;
    }
    std::fflush(stdout);
    stop();
    unlink(pidFileOf(d_).c_str());
    return rc;
  }

 private:
  void offerStop() {
    auto* servant = new LaunchControl(launchName(d_));
    PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
    oid_ = poa->activate_object(servant);
    servant->_remove_ref();
    self_ = poa->id_to_reference(oid_.in());
    std::string error;
    if (!morlet::naming::bind(morlet::naming::Kind::Manager, launchName(d_), self_.in(), &error)) {
      if (error.find("is taken") != std::string::npos) {
        throw morlet::control::ControlError("a launch of " + d_.name + " is running already");
      }
      throw morlet::control::ControlError(error);
    }
    // Bound by name, so this launch is the only one of the file: the pid
    // file is its own.
    std::FILE* f = std::fopen(pidFileOf(d_).c_str(), "w");
    if (f) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }

  void start() {
    for (const auto& entry : d_.processes) {
      for (const auto& c : entry.components) {
        if (control_->waitFor({c}, 0.01)) {
          throw morlet::control::ControlError("component " + c + " runs already (another launch?)");
        }
      }
    }
    for (const auto& entry : d_.processes) {
      running_.push_back(Running{&entry, spawn(entry)});
      waitRegistered(running_.back(), logOf(entry));
    }
    for (const auto& [a, b] : d_.connections) connect(a, b);
    for (const auto& c : d_.activate) {
      const std::string state = activate(c);
      activated_.push_back(c);
      std::printf("%s %s\n", c.c_str(), state.c_str());
      if (state != "ACTIVE") throw morlet::control::ControlError(c + " did not activate (" + state + ")");
    }
  }

  // Activates a component and keeps its control object: the stop reaches it
  // even when the naming service is gone by then.
  std::string activate(const std::string& c) {
    handles_[c] = control_->component(c);
    return control_->activate(c);
  }

  std::string logOf(const morlet::launch::ProcessEntry& entry) const { return d_.log_dir + "/" + entry.name + ".log"; }

  std::unique_ptr<morlet::control::Process> spawn(const morlet::launch::ProcessEntry& entry) {
    morlet::control::SpawnOptions options;
    options.argv = d_.commandLine(entry);
    options.workdir = entry.dir;
    options.log_file = logOf(entry);
    options.env = entry.env;
    options.end_with_parent = true;
    std::printf("starting %s (%s) in %s\n", entry.name.c_str(), entry.program.c_str(), entry.dir.c_str());
    std::fflush(stdout);
    return std::make_unique<morlet::control::Process>(options);
  }

  void connect(const std::string& a, const std::string& b) {
    std::vector<std::string> warnings;
    control_->connect(a, b, "", &warnings);
    for (const auto& w : warnings) std::fprintf(stderr, "morlet-launch: warning: %s\n", w.c_str());
    std::printf("connected %s %s\n", a.c_str(), b.c_str());
  }

  static bool holds(const morlet::launch::ProcessEntry& entry, const std::string& port_or_component) {
    const std::string component = port_or_component.substr(0, port_or_component.find('.'));
    return std::find(entry.components.begin(), entry.components.end(), component) != entry.components.end();
  }

  Running* holderOf(const std::string& component) {
    for (auto& r : running_) {
      if (holds(*r.entry, component)) return &r;
    }
    return nullptr;
  }

  // Starts an ended process again, makes the connections of its components
  // again (their peers dropped the old ones when the process went) and
  // activates those of its components that the launch activated. False, said
  // why, when it does not come up.
  bool restart(Running& r) {
    std::printf("restarting %s\n", r.entry->name.c_str());
    std::fflush(stdout);
    try {
      r.process = spawn(*r.entry);
      waitRegistered(r, logOf(*r.entry));
      for (const auto& [a, b] : d_.connections) {
        const bool mine_a = holds(*r.entry, a), mine_b = holds(*r.entry, b);
        if (!mine_a && !mine_b) continue;
        // The peer may still hold the connection to the ended process (it
        // drops it within a second or so): gone first, or the peer's port
        // would read the old one before the new.
        if (mine_a != mine_b) {
          try {
            control_->disconnect(mine_a ? b : a, mine_a ? a : b);
          } catch (const morlet::control::ControlError&) {
            // dropped already
          }
        }
        connect(a, b);
      }
      std::this_thread::sleep_for(kRestartSettle);
      for (const auto& c : activated_) {
        if (!holds(*r.entry, c)) continue;
        const std::string state = activate(c);
        std::printf("%s %s\n", c.c_str(), state.c_str());
        if (state != "ACTIVE") throw morlet::control::ControlError(c + " did not activate (" + state + ")");
      }
    } catch (const morlet::control::ControlError& e) {
      std::fprintf(stderr, "morlet-launch: restarting %s failed: %s\n", r.entry->name.c_str(), e.what());
      // Ended, so that the next try starts it afresh.
      if (r.process->running()) r.process->stop(5.0);
      return false;
    }
    r.reported = false;
    std::printf("%s is running again\n", r.entry->name.c_str());
    std::fflush(stdout);
    return true;
  }

  bool ready(const Running& r) {
    if (!r.entry->wait_for.empty() && access(r.entry->wait_for.c_str(), F_OK) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return false;
    }
    return control_->waitFor(r.entry->components, 0.1);
  }

  void waitRegistered(Running& r, const std::string& log) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(d_.start_timeout_s);
    while (!ready(r)) {
      if (auto status = r.process->wait(0.0)) {
        r.reported = true;
        throw morlet::control::ControlError(r.entry->name + " ended at start (" +
                                            morlet::control::describeStatus(*status) + "); see " + log);
      }
      if (g_stop) throw morlet::control::ControlError("stopped while starting " + r.entry->name);
      if (std::chrono::steady_clock::now() > deadline) {
        throw morlet::control::ControlError(
            r.entry->name + " was not ready within " + std::to_string(static_cast<int>(d_.start_timeout_s)) + " s (" +
            (r.entry->wait_for.empty() ? "components not registered" : "no " + r.entry->wait_for) + "); see " + log);
      }
    }
  }

  // A process that ends on its own is reported once; the rest run on. One
  // that the launch file says to restart is started again. The naming
  // service the launch started is started again on its data.
  void watch() {
    watchNaming();
    for (auto& r : running_) {
      if (r.reported) continue;
      if (auto status = r.process->wait(0.0)) {
        r.reported = true;
        std::fprintf(stderr, "morlet-launch: %s ended (%s); see %s/%s.log\n", r.entry->name.c_str(),
                     morlet::control::describeStatus(*status).c_str(), d_.log_dir.c_str(), r.entry->name.c_str());
        if (!r.entry->restart && !g_stop) {
          std::fprintf(stderr, "morlet-launch: %s is not restarted (no %s.restart: yes)\n", r.entry->name.c_str(),
                       r.entry->name.c_str());
        }
        std::fflush(stderr);
        if (!r.entry->restart || g_stop) continue;
        if (restart(r)) {
          r.restarts_failed = 0;
        } else if (++r.restarts_failed < kRestartAttempts) {
          r.reported = false;  // tried again at the next watch
          std::this_thread::sleep_for(std::chrono::seconds(1));
        } else {
          std::fprintf(stderr, "morlet-launch: %s did not come up %d times in a row; left ended\n",
                       r.entry->name.c_str(), kRestartAttempts);
        }
      }
    }
  }

  // Components and connections do not need the naming service once made;
  // names do (the tools, a restart, "morlet-launch stop"). Its data holds
  // every name bound, so it is started again on it.
  void watchNaming() {
    if (!naming_ || naming_lost_) return;
    const auto status = naming_->ended();
    if (!status) return;
    std::fprintf(stderr, "morlet-launch: the naming service (omniNames) ended (%s); starting it again on its data\n",
                 morlet::control::describeStatus(*status).c_str());
    std::fflush(stderr);
    for (int attempt = 1;; ++attempt) {
      try {
        naming_->restart();
        std::printf("the naming service is running again at %s\n", d_.naming.c_str());
        std::fflush(stdout);
        return;
      } catch (const morlet::control::ControlError& e) {
        std::fprintf(stderr, "morlet-launch: starting the naming service again failed: %s\n", e.what());
        if (attempt == kRestartAttempts || g_stop) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
    std::fprintf(stderr,
                 "morlet-launch: the system runs on without its naming service: the tools cannot find it, and "
                 "no process is started again; stop it with Ctrl-C or morlet-launch stop <file>\n");
    std::fflush(stderr);
    naming_lost_ = true;
  }

  // Deactivates a component within `answer_s`; a process that does not
  // answer in time is ended. Said either way.
  void deactivateWithin(const std::string& c, double answer_s) {
    Running* holder = holderOf(c);
    if (holder && !holder->process->running()) return;  // ended, and its components with it
    std::string failure;
    try {
      auto found = handles_.find(c);
      Morlet::ComponentControl_var handle =
          found != handles_.end() ? Morlet::ComponentControl::_duplicate(found->second.in()) : control_->component(c);
      omniORB::setClientCallTimeout(handle.in(), static_cast<CORBA::ULong>(answer_s * 1000.0));
      CORBA::String_var state = handle->deactivate();
      std::printf("%s %s\n", c.c_str(), state.in());
      std::fflush(stdout);
      return;
    } catch (const Morlet::Refused& e) {
      // It answered: its process works and ends in its turn.
      std::fprintf(stderr, "morlet-launch: %s could not be deactivated: %s\n", c.c_str(), e.reason.in());
      std::fflush(stderr);
      return;
    } catch (const CORBA::TIMEOUT& e) {
      failure = "did not answer within " + quarn::sprintf("%g", answer_s) + " s (" + morlet::describe(e) + ")";
    } catch (const CORBA::Exception& e) {
      failure = "could not be deactivated (" + morlet::describe(e) + ")";
    } catch (const morlet::control::ControlError& e) {
      failure = std::string("could not be deactivated (") + e.what() + ")";
    }
    std::fprintf(stderr, "morlet-launch: %s %s", c.c_str(), failure.c_str());
    if (holder && holder->process->running()) {
      std::fprintf(stderr, "; ending its process %s\n", holder->entry->name.c_str());
      std::fflush(stderr);
      end(*holder);
    } else {
      std::fprintf(stderr, "\n");
    }
    std::fflush(stderr);
  }

  // Asks a process to end (SIGTERM, and SIGCONT in case it was stopped, so
  // that its components are finalised and what they hold is given back);
  // kills it after the grace. Reports its status.
  void end(Running& r) {
    r.process->signal(SIGTERM);
    r.process->signal(SIGCONT);
    auto status = r.process->wait(kEndGrace_s);
    if (!status) {
      std::fprintf(stderr, "morlet-launch: %s did not end within %g s; killing it\n", r.entry->name.c_str(),
                   kEndGrace_s);
      status = r.process->stop(0.0);
    }
    r.reported = true;
    std::printf("%s stopped (%s)\n", r.entry->name.c_str(), morlet::control::describeStatus(*status).c_str());
    std::fflush(stdout);
  }

  // What moves the robot stops first, within a second; then every other
  // component, in reverse order of activation; then the processes, in
  // reverse order of start. No step waits on a process that does not
  // answer for longer than its bound.
  void stop() {
    for (const auto& c : d_.stop_first) {
      if (std::find(activated_.begin(), activated_.end(), c) != activated_.end()) {
        deactivateWithin(c, kStopFirstAnswer_s);
      }
    }
    for (auto it = activated_.rbegin(); it != activated_.rend(); ++it) {
      if (std::find(d_.stop_first.begin(), d_.stop_first.end(), *it) != d_.stop_first.end()) continue;
      deactivateWithin(*it, kDeactivateAnswer_s);
    }
    for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
      if (it->process->running()) end(*it);
    }
    running_.clear();
    handles_.clear();
    if (!naming_lost_) morlet::naming::unbind(morlet::naming::Kind::Manager, launchName(d_), self_.in());
    if (naming_) {
      naming_.reset();
      std::printf("stopped the naming service\n");
    }
  }

  morlet::launch::Deployment d_;
  std::unique_ptr<morlet::control::NamingServer> naming_;
  bool naming_lost_ = false;  // ended, and not started again
  std::unique_ptr<morlet::control::Control> control_;
  std::vector<Running> running_;
  std::vector<std::string> activated_;
  std::map<std::string, Morlet::ComponentControl_var> handles_;  // of the components activated
  PortableServer::ObjectId_var oid_;
  CORBA::Object_var self_;
};

// The pid of the running launch of `d` from its pid file, when that process
// is a launcher: nothing else is sent a signal.
pid_t launcherFromPidFile(const morlet::launch::Deployment& d) {
  std::FILE* f = std::fopen(pidFileOf(d).c_str(), "r");
  if (!f) return 0;
  int pid = 0;
  const bool read = std::fscanf(f, "%d", &pid) == 1;
  std::fclose(f);
  if (!read || pid <= 1) return 0;
  char exe[PATH_MAX];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return 0;
  const std::string path(exe, static_cast<std::size_t>(n));
  const std::string name = "/morlet-launch";
  return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 ? pid : 0;
}

// "morlet-launch stop FILE": through the naming service, or, when it does
// not answer, by signal to the launcher its pid file names.
int stopLaunch(const morlet::launch::Deployment& d) {
  std::string why;
  try {
    morlet::control::Control control(d.naming);
    control.shutdown(launchName(d));
    std::printf("asked %s to stop\n", d.name.c_str());
    return 0;
  } catch (const morlet::control::ControlError& e) {
    why = e.what();
  }
  const pid_t pid = launcherFromPidFile(d);
  if (pid > 0 && kill(pid, SIGTERM) == 0) {
    std::printf("asked %s to stop (pid %d, by signal: %s)\n", d.name.c_str(), static_cast<int>(pid), why.c_str());
    return 0;
  }
  std::fprintf(stderr, "morlet-launch: %s; and no launcher of %s runs by %s\n", why.c_str(), d.name.c_str(),
               pidFileOf(d).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const morlet::OrbShutdown orb_shutdown;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool stop = args.size() == 2 && args[0] == "stop";
  const bool with_parent = args.size() == 2 && args[0] == "--end-with-parent";
  if (args.size() != 1 && !stop && !with_parent) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  if (with_parent) {
    // Asked of the kernel: it holds when the parent is killed outright.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != parent) askStop(SIGHUP);  // it ended before the request took
  }
  try {
    morlet::launch::Deployment d = morlet::launch::loadDeployment(args.back(), programDir());
    if (stop) return stopLaunch(d);
    return Launch(std::move(d)).run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morlet-launch: %s\n", e.what());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "morlet-launch: %s\n", morlet::describe(e).c_str());
  }
  return 1;
}
