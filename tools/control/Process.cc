#include "Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "Control.h"

extern char** environ;

namespace morlet::control {

Process::Process(const SpawnOptions& options) {
  if (options.argv.empty()) throw ControlError("no program to start");
  program_ = options.argv[0];
  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // An entry of the options replaces the inherited one of its name: with
  // two entries getenv would find the inherited one first.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                      [&](const std::string& mine) { return nameOf(mine) == nameOf(entry); });
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& e : options.env) env_text.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Standard input is never the caller's: the child runs in a process group
  // of its own, and a background group that touches its terminal (a sound
  // player setting up the keyboard) is stopped by it.
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) throw ControlError(std::string("cannot open /dev/null: ") + std::strerror(errno));
  int log_fd = -1;
  if (!options.log_file.empty()) {
    log_fd = open(options.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
      const int open_errno = errno;
      close(null_fd);
      throw ControlError("cannot open log file " + options.log_file + ": " + std::strerror(open_errno));
    }
  }
  // The child reports a failed start through this pipe; a successful exec
  // closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(null_fd);
    if (log_fd >= 0) close(log_fd);
    throw ControlError(std::string("pipe: ") + std::strerror(errno));
  }
  const char* workdir = options.workdir.empty() ? nullptr : options.workdir.c_str();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    int stage = 0;
    if (options.end_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The parent died before the request took: end now.
      if (getppid() != parent) _exit(127);
    }
    if (workdir && chdir(workdir) != 0) stage = 1;
    if (stage == 0 && dup2(null_fd, 0) < 0) stage = 2;
    if (stage == 0 && log_fd >= 0 && (dup2(log_fd, 1) < 0 || dup2(log_fd, 2) < 0)) stage = 2;
    if (stage == 0) {
      // Nothing of the parent but the standard three and the report pipe.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != report[1]) close(fd);
      }
      setpgid(0, 0);  // a Ctrl-C at the terminal reaches the launcher, which stops children in order
      execve(argv[0], argv.data(), envp.data());
      stage = 3;
    }
    const int err[2] = {stage, errno};
    ssize_t ignored = write(report[1], err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  const int fork_errno = errno;
  close(report[1]);
  close(null_fd);
  if (log_fd >= 0) close(log_fd);
  if (pid < 0) {
    close(report[0]);
    throw ControlError("cannot start " + program_ + ": " + std::strerror(fork_errno));
  }
  pid_ = pid;
  int err[2] = {0, 0};
  ssize_t n;
  do {
    n = read(report[0], err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    wait(5.0);
    pid_ = -1;
    const char* what = err[0] == 1   ? "cannot enter working directory "
                       : err[0] == 2 ? "cannot redirect standard input or output"
                                     : "cannot run ";
    const std::string object = err[0] == 1 ? options.workdir : err[0] == 3 ? program_ : "";
    throw ControlError(std::string(what) + object + ": " + std::strerror(err[1]));
  }
}

Process::~Process() {
  if (pid_ > 0 && !status_) stop(2.0);
}

bool Process::running() { return pid_ > 0 && !wait(0.0); }

std::optional<int> Process::wait(double timeout_s) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      status_ = -1;  // not our child any more: nothing to reap
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::signal(int signo) {
  if (pid_ > 0 && !status_) kill(pid_, signo);
}

int Process::stop(double grace_s) {
  if (pid_ <= 0) return -1;
  signal(SIGTERM);
  if (auto s = wait(grace_s)) return *s;
  signal(SIGKILL);
  if (auto s = wait(5.0)) return *s;
  return -1;
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

bool listening(const std::string& host, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1 &&
                  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

namespace {

// The first port of the range from which the kernel picks the local ports
// of outgoing connections (and of a bind to port 0).
int ephemeralStart() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  if (in >> low >> high && low > 1024) return low;
  return 32768;
}

// Nothing holds the port: a bind without SO_REUSEADDR fails on a listener
// and on a connection still in TIME_WAIT.
bool bindable(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

int freePort() {
  // A port below the kernel's range for outgoing connections: between
  // this check and the server's bind no connection of this machine can
  // take it, and ports drawn at random keep parallel callers apart.
  static std::mt19937 draw(static_cast<std::uint32_t>(getpid()) * 2654435761u ^
                           static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const int high = ephemeralStart();
  const int low = std::min(20000, high - 1000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = std::uniform_int_distribution<int>(low, high - 1)(draw);
    if (bindable(port)) return port;
  }
  throw ControlError("cannot find a free port between " + std::to_string(low) + " and " + std::to_string(high - 1));
}

}  // namespace morlet::control
