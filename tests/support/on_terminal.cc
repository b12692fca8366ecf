// on_terminal PROGRAM [ARGS...]: runs PROGRAM as a person's shell runs a
// command typed at a terminal: in a session of its own whose controlling
// terminal (a pseudo-terminal that this program holds) is its standard
// input, its process group in the terminal's foreground. Standard output
// and error stay as given. SIGTERM, SIGINT and SIGHUP are passed on to the
// program; on_terminal ends as the program ended (its exit status, or the
// same signal).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

namespace {

volatile sig_atomic_t g_child = 0;

void passOn(int signo) {
  if (g_child > 0) kill(g_child, signo);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: on_terminal PROGRAM [ARGS...]\n");
    return 2;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    fprintf(stderr, "on_terminal: cannot open a pseudo-terminal: %s\n", strerror(errno));
    return 1;
  }
  const char* slave_name = ptsname(master);
  if (slave_name == nullptr) {
    fprintf(stderr, "on_terminal: no name for the pseudo-terminal: %s\n", strerror(errno));
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = passOn;
  sigemptyset(&action.sa_mask);
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signo, &action, nullptr);

  const pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "on_terminal: fork: %s\n", strerror(errno));
    return 1;
  }
  if (child == 0) {
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) signal(signo, SIG_DFL);
    // A new session: the first terminal it opens becomes its controlling
    // terminal, with this process group in the foreground.
    if (setsid() < 0) _exit(126);
    const int slave = open(slave_name, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, 0) < 0) _exit(126);
    if (slave != 0) close(slave);
    execv(argv[1], argv + 1);
    fprintf(stderr, "on_terminal: cannot run %s: %s\n", argv[1], strerror(errno));
    _exit(127);
  }
  g_child = child;

  // What reaches the terminal is read and dropped, so that nothing blocks
  // on a full terminal; the terminal stays open until the program ended.
  bool reading = true;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) {
      if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (r < 0 && errno != EINTR) {
      fprintf(stderr, "on_terminal: waitpid: %s\n", strerror(errno));
      return 1;
    }
    if (!reading) {
      usleep(20000);
      continue;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      // No terminal side is open now (EIO): nothing more to read.
      if (n <= 0 && !(n < 0 && errno == EINTR)) reading = false;
    }
  }
}
