#include "ProcessRunner.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace process {

namespace {

// The files that `name` may be, in the order a shell tries them.
std::vector<std::string> candidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (;;) {
    const auto colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    out.push_back(dir + "/" + name);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

int highestDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }
  return 1 << 16;
}

// Between fork and exec the child may only make async-signal-safe calls:
// everything it needs was prepared before the fork.
[[noreturn]] void execChild(const std::vector<std::string>& files, char* const argv[], int fd_limit) {
  setpgid(0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < fd_limit; ++fd) close(fd);
  }
  // No fall-back to a shell for a file that is not an executable format:
  // the program runs as itself or not at all.
  for (const auto& file : files) execve(file.c_str(), argv, environ);
  _exit(127);
}

int waitBlocking(pid_t pid, int* status) {
  pid_t done;
  do {
    done = waitpid(pid, status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid ? 0 : -1;
}

// Waits until the child has ended or the time is up. True when it has
// ended (it is then ready to be reaped without blocking).
bool waitForEnd(pid_t pid, double timeout_s, int* status, bool* reaped) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto left_s = [&] { return timeout_s - std::chrono::duration<double>(clock::now() - start).count(); };
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    bool ended = false;
    for (;;) {
      const double left = left_s();
      if (left <= 0) break;
      const int ms = static_cast<int>(std::min(std::ceil(left * 1000.0), 1e9));
      pollfd p{pidfd, POLLIN, 0};
      const int n = poll(&p, 1, ms);
      if (n > 0) {
        ended = true;
        break;
      }
      if (n < 0 && errno != EINTR) break;
    }
    close(pidfd);
    if (ended) return true;
    // The last moment may still have brought the end.
    const pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) *reaped = true;
    return done == pid;
  }
  // Without process descriptors: look now and then.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) {
      *reaped = true;
      return true;
    }
    if (done < 0 && errno != EINTR) return true;  // reaping will report it
    const double left = left_s();
    if (left <= 0) return false;
    std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(pause, std::chrono::duration<double>(left)));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, double timeout_s) {
  RunResult result;
  if (argv.empty() || !std::isfinite(timeout_s) || timeout_s <= 0) {
    result.error = EINVAL;
    return result;
  }
  const std::vector<std::string> files = candidates(argv[0]);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  const int fd_limit = highestDescriptorLimit();

  const pid_t pid = fork();
  if (pid < 0) {
    result.error = errno;
    return result;
  }
  if (pid == 0) execChild(files, arg_ptrs.data(), fd_limit);
  // Also from this side, so that a time-out right after the fork finds the
  // group in place.
  setpgid(pid, pid);

  int status = 0;
  bool reaped = false;
  if (!waitForEnd(pid, timeout_s, &status, &reaped)) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    result.timed_out = true;
  }
  if (!reaped && waitBlocking(pid, &status) != 0) {
    result.error = errno;
    return result;
  }
  result.wait_status = status;
  return result;
}

std::string plainPathArgument(const std::string& name) {
  // Players and tools read far more than "-" and "|" at the start of a
  // name: "http:", "ftp:" and other schemes in any letter case, with or
  // without "//", are fetched through a shell. Only a name that starts with
  // "/", "./" or "../" is a path to every one of them.
  if (name.empty() || name[0] == '/' || name.compare(0, 2, "./") == 0 || name.compare(0, 3, "../") == 0) {
    return name;
  }
  return "./" + name;
}

}  // namespace process
