// What the whole-robot tests read off a running robot: its processes (by
// the run tree they work in) and the simulated base's true pose.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace robot_test {

// The command lines of running processes that hold `text`.
inline std::string processesNaming(const std::string& text) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = test_support::readFile(entry.path().string() + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(text) != std::string::npos) found += pid + ": " + command + "\n";
  }
  return found;
}

// The pid and command line of every running process whose working
// directory is `dir` or below it.
inline std::map<int, std::string> processesIn(const std::string& dir) {
  std::map<int, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", error).string();
    if (error || cwd.compare(0, dir.size(), dir) != 0) continue;
    std::string command = test_support::readFile(entry.path().string() + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    found.emplace(std::stoi(pid), command);
  }
  return found;
}

// The one process of the run working in `dir` whose command line holds
// `program`, or 0.
inline int processOf(const std::string& dir, const std::string& program) {
  int pid = 0;
  for (const auto& [p, command] : processesIn(dir)) {
    if (command.find(program) == std::string::npos) continue;
    if (pid != 0) return 0;
    pid = p;
  }
  return pid;
}

inline bool alive(int pid) { return kill(pid, 0) == 0; }

struct Pose {
  double x = NAN, y = NAN, heading = NAN;
};

// The simulated servo controller's pose file: "x y heading t".
inline Pose truePose(const std::string& file) {
  std::istringstream in(test_support::readFile(file));
  Pose p;
  double t;
  if (!(in >> p.x >> p.y >> p.heading >> t)) return Pose{};
  return p;
}

// The true path of the simulated base, sampled from its pose file every
// 50 ms for as long as the sampler lives.
class TruePathSampler {
 public:
  explicit TruePathSampler(std::string file) : file_(std::move(file)), thread_([this] { run(); }) {}
  ~TruePathSampler() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    thread_.join();
  }
  // The samples taken since the n-th.
  std::vector<Pose> since(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<Pose>(path_.begin() + std::min(n, path_.size()), path_.end());
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_.size();
  }

 private:
  void run() {
    for (;;) {
      const Pose p = truePose(file_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        if (!std::isnan(p.x)) path_.push_back(p);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::string file_;
  std::mutex mutex_;
  bool done_ = false;
  std::vector<Pose> path_;
  std::thread thread_;
};

inline double distance(const Pose& a, double x, double y) { return std::hypot(a.x - x, a.y - y); }

// True once the simulated base stands: its true pose moves less than 1 mm
// in 200 ms.
inline bool baseStands(const std::string& pose_file) {
  const Pose before = truePose(pose_file);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return distance(truePose(pose_file), before.x, before.y) < 0.001;
}

}  // namespace robot_test
