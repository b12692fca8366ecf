/*
 * Builds the list of paths to try, forks, runs the first path that execve accepts in the child,
 * and reaps the child with waitpid in the parent. The path list and the argument pointers are
 * complete before the fork, so the child only has system calls left to make. The parent learns of
 * a failed exec only through exit status 127, and a ProgramStatus with its default values means
 * that no child was reaped.
 */
#include "ChildProgram.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace vemmet {

namespace {

// Candidate files for `name`, in search order, as the shell finds them.
std::vector<std::string> candidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (;;) {
    const auto colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry stands for the current directory: "/bin::/opt" with the name "x" gives
    // "/bin/x", "./x" and "/opt/x".
    if (dir.empty()) dir = ".";
    out.push_back(dir + "/" + name);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const std::vector<std::string>& files, char* const argv[]) {
  // The signal mask and ignored signals survive exec, so without these resets the program would
  // inherit whatever the calling process had blocked or ignored.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  sigaction(SIGCHLD, &dfl, nullptr);
  // The system call fails on kernels that do not have it; the loop then closes the descriptors one
  // by one.
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < 4096; ++fd) close(fd);
  }
  // execve returns only when it fails, so reaching the next turn means trying the next path.
  for (const auto& file : files) execve(file.c_str(), argv, environ);
  // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
  // and flush a second time.
  _exit(127);
}

}  // namespace

ProgramStatus runProgram(const std::vector<std::string>& argv) {
  ProgramStatus status;
  if (argv.empty()) return status;
  // Everything the child needs is made before the fork.
  const std::vector<std::string> files = candidates(argv[0]);
  // A copy, because execve wants non-const char pointers. The pointers lead into these strings, so
  // args must stay unchanged until the exec.
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return status;
  if (pid == 0) execChild(files, arg_ptrs.data());

  int wstatus = 0;
  pid_t done;
  do {
    // A signal handled in the parent can interrupt the wait; giving up then would leave the child
    // unreaped.
    done = waitpid(pid, &wstatus, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid) return status;
  status.started = true;
  if (WIFEXITED(wstatus)) {
    status.exited = true;
    status.exit_status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    status.signal = WTERMSIG(wstatus);
  }
  return status;
}

std::string plainPathArgument(const std::string& name) {
  if (!name.empty() && name[0] == '-') return "./" + name;
  return name;
}

}  // namespace vemmet
