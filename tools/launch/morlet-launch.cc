// morlet-launch: starts a system from a deployment file, and stops it.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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
    "usage: morlet-launch FILE        start the system FILE describes; Ctrl-C stops it\n"
    "       morlet-launch stop FILE   stop a running launch of FILE\n";

std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

// The launch as others see it: "morlet-launch stop" (or the control tool's
// shutdown) asks it to stop.
class LaunchControl : public POA_Morlet::ManagerControl {
 public:
  explicit LaunchControl(std::string name) : name_(std::move(name)) {}
  char* name() override { return CORBA::string_dup(name_.c_str()); }
  CORBA::Long pid() override { return static_cast<CORBA::Long>(getpid()); }
  Morlet::ComponentControlList* components() override { return new Morlet::ComponentControlList; }
  void shutdown() override { g_stop = true; }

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
      std::printf("stopping %s\n", d_.name.c_str());
    } catch (const morlet::control::ControlError& e) {
      std::fprintf(stderr, "morlet-launch: %s\n", e.what());
      rc = 1;
    }
    stop();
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
      const std::string state = control_->activate(c);
      activated_.push_back(c);
      std::printf("%s %s\n", c.c_str(), state.c_str());
      if (state != "ACTIVE") throw morlet::control::ControlError(c + " did not activate (" + state + ")");
    }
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
        const std::string state = control_->activate(c);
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
  // that the launch file says to restart is started again.
  void watch() {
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

  void stop() {
    for (auto it = activated_.rbegin(); it != activated_.rend(); ++it) {
      try {
        std::printf("%s %s\n", it->c_str(), control_->deactivate(*it).c_str());
      } catch (const morlet::control::ControlError& e) {
        std::fprintf(stderr, "morlet-launch: %s\n", e.what());
      }
    }
    for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
      if (!it->process->running()) continue;
      if (it->entry->manager) {
        try {
          control_->shutdown(it->entry->name);
        } catch (const morlet::control::ControlError&) {
          it->process->signal(SIGTERM);  // not reachable by name: the signal does the same
        }
      } else {
        it->process->signal(SIGTERM);
      }
      auto status = it->process->wait(15.0);
      if (!status) status = it->process->stop(5.0);
      std::printf("%s stopped (%s)\n", it->entry->name.c_str(), morlet::control::describeStatus(*status).c_str());
    }
    running_.clear();
    morlet::naming::unbind(morlet::naming::Kind::Manager, launchName(d_), self_.in());
    if (naming_) {
      naming_.reset();
      std::printf("stopped the naming service\n");
    }
  }

  morlet::launch::Deployment d_;
  std::unique_ptr<morlet::control::NamingServer> naming_;
  std::unique_ptr<morlet::control::Control> control_;
  std::vector<Running> running_;
  std::vector<std::string> activated_;
  PortableServer::ObjectId_var oid_;
  CORBA::Object_var self_;
};

}  // namespace

int main(int argc, char** argv) {
  const morlet::OrbShutdown orb_shutdown;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool stop = argc == 3 && std::strcmp(argv[1], "stop") == 0;
  if (argc != 2 && !stop) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  try {
    morlet::launch::Deployment d = morlet::launch::loadDeployment(argv[argc - 1], programDir());
    if (stop) {
      morlet::control::Control control(d.naming);
      control.shutdown(launchName(d));
      std::printf("asked %s to stop\n", d.name.c_str());
      return 0;
    }
    return Launch(std::move(d)).run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morlet-launch: %s\n", e.what());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "morlet-launch: %s\n", morlet::describe(e).c_str());
  }
  return 1;
}
