// Test support: runs the simulated servo controller as a real process on a
// pseudo-terminal, and a private temporary directory for its link, its
// motion log and side files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace servo_sim::testing {

// A directory of its own under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One line of the motion log.
struct MotionLine {
  double time_s = 0.0;
  std::string event;
  double counts[2] = {0.0, 0.0};  // forward travel, [left, right]
  double veloc[2] = {0.0, 0.0};   // forward speed, counts per 10 ms
  int command[2] = {0, 0};
};

class ServoSimProcess {
 public:
  // Starts `program` (the servo_sim binary) with --link `link` and
  // `options`, and waits until it reports that the link is ready. Throws
  // std::runtime_error when it does not start or report in time. With
  // `stderr_file` its standard error goes to that file (made anew), else to
  // the test's own.
  ServoSimProcess(const std::string& program, const std::string& link, const std::vector<std::string>& options = {},
                  const std::string& stderr_file = "");
  ~ServoSimProcess();  // terminate()
  ServoSimProcess(const ServoSimProcess&) = delete;
  ServoSimProcess& operator=(const ServoSimProcess&) = delete;

  const std::string& link() const { return link_; }
  const std::string& terminal() const { return terminal_; }
  pid_t pid() const { return pid_; }

  // SIGTERM, then waits; returns the exit status (or 128 + signal).
  int terminate();
  // SIGKILL, then waits: a controller that dies on the spot.
  void kill();
  // Sends `signal` and goes on: the simulator's fault switches.
  void signal(int signal) const;

 private:
  int reap(int signal);

  std::string link_;
  std::string terminal_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

// Reads a motion log written with --log.
std::vector<MotionLine> readMotionLog(const std::string& path);

}  // namespace servo_sim::testing
