// Child processes of the tools: started from an argument list (never a
// shell) in a working directory of their own, with no descriptor but the
// standard three (standard input /dev/null), and always reaped.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace morlet::control {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string workdir;            // empty: the caller's
  std::string log_file;           // standard output and error appended here; empty: inherited
  std::vector<std::string> env;   // "KEY=VALUE" entries added, each replacing an inherited KEY
  // Ends (SIGTERM) when the thread that started it ends, the starting
  // program killed included: nothing a launch started outlives it.
  bool end_with_parent = false;
};

class Process {
 public:
  // Starts the program; throws ControlError naming the program and the
  // reason when it cannot be started (not found, working directory missing).
  explicit Process(const SpawnOptions& options);
  ~Process();  // stops it if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& program() const { return program_; }
  bool running();
  // The exit status as waitpid gives it, once the process has ended within
  // `timeout_s`; nothing while it still runs.
  std::optional<int> wait(double timeout_s);
  void signal(int signo);
  // SIGTERM, then SIGKILL after `grace_s`; returns the status.
  int stop(double grace_s);

 private:
  pid_t pid_ = -1;
  std::string program_;
  std::optional<int> status_;
};

// "exited 0", "exited 127", "killed by signal 9"
std::string describeStatus(int status);

// True when something accepts TCP connections at host:port.
bool listening(const std::string& host, int port);
// A TCP port of the loopback interface that is free now, drawn at random
// from below the kernel's range for outgoing connections.
int freePort();

}  // namespace morlet::control
