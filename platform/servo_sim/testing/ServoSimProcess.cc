/*
 * Spawns the simulator with its standard output on a pipe and learns the terminal's path from the
 * line it prints there once its link exists. The child's pid and the pipe's read end are then held
 * until reap() collects the child, the one way out that terminate(), kill() and the destructor
 * share. A pid_ of -1 means nothing is left to collect, so ending twice does no harm. The motion
 * log is read back separately, from the file named to the child with --log.
 */
#include "ServoSimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace servo_sim::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/servo-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminating zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory: " + pattern);
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ServoSimProcess::ServoSimProcess(const std::string& program, const std::string& link,
                                 const std::vector<std::string>& options, const std::string& stderr_file)
    : link_(link) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made on its standard output does
  // not inherit the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {program, "--link", link};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv points into the strings of args, which must not change until the spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (!stderr_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this copy of the write end stayed open, a child that died early would never show as end
  // of file below.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  out_fd_ = fds[0];
  // The controller it stands in for has a processor of its own and answers
  // within the servo library's 50 ms however busy the host is; where the
  // test may raise the stand-in's priority, it does, so that a loaded
  // machine does not starve it past that time-out. Elsewhere it runs as any
  // process.
  setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), -10);

  // Wait for "ready <terminal> <link>".
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (out.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{out_fd_, POLLIN, 0};
    char buf[256];
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream line(out);
  std::string word, link_seen;
  if (!(line >> word >> terminal_ >> link_seen) || word != "ready") {
    // A constructor that throws runs no destructor, so the child and the pipe are released here.
    kill();
    throw std::runtime_error("servo_sim did not report ready (said: '" + out + "')");
  }
}

ServoSimProcess::~ServoSimProcess() { terminate(); }

int ServoSimProcess::reap(int signal) {
  if (pid_ < 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
  // A simulator that catches SIGTERM and ends its loop gives 0, one ended by SIGKILL gives 128 + 9
  // = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ServoSimProcess::terminate() { return reap(SIGTERM); }

void ServoSimProcess::kill() { reap(SIGKILL); }

void ServoSimProcess::signal(int signal) const {
  // The guard matters: kill() with -1 would signal every process the test may reach.
  if (pid_ > 0) ::kill(pid_, signal);
}

std::vector<MotionLine> readMotionLog(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read motion log " + path);
  std::vector<MotionLine> lines;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    MotionLine l;
    if (fields >> l.time_s >> l.event >> l.counts[0] >> l.counts[1] >> l.veloc[0] >> l.veloc[1] >> l.command[0] >>
        l.command[1]) {
      lines.push_back(l);
    }
  }
  return lines;
}

}  // namespace servo_sim::testing
