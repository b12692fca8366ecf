// Outside programs in real child processes: statuses as waitpid gives them,
// arguments that no shell sees, the time-out, and children that are all
// reaped, each by the call that made it.
#include "ProcessRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "ScratchDir.h"

using process::plainPathArgument;
using process::runProgram;
using process::RunResult;
using process::testing::ScopedEnv;
using process::testing::ScratchDir;

namespace {

// Long enough that a slow machine does not turn a program that ends by itself into a timed-out
// result.
constexpr double kGenerous_s = 60.0;

// True once no process has `pid`, or only its zombie is left (a zombie
// whose parent is the container's first process may never be reaped).
bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // No /proc entry means the process has ended and been reaped.
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold blanks or ')', so the last ')'
  // marks its end. The state letter is two characters further: in "12 (a) b) Z 1" the search stops
  // after "b" and finds Z. An entry that vanishes between open and read gives empty text and
  // false, which the next poll settles.
  const auto close_paren = text.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] == 'Z';
}

bool waitUntil(const std::function<bool()>& done, double timeout_s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last look after the deadline, so that a condition that came true during the final sleep
  // still counts.
  return done();
}

}  // namespace

struct StatusCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // differ from the other cases.
  const char* name;
  std::vector<std::string> argv;
  int wait_status;  // the raw value the caller reports
};

class RunnerStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RunnerStatus, is_the_raw_wait_status) {
  const RunResult r = runProgram(GetParam().argv, kGenerous_s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.wait_status, GetParam().wait_status);
}

// An exit code sits in the second byte of a wait status and a signal number in the low bits: exit
// 3 gives 3 * 256 = 768, while death by SIGTERM gives plain 15. A program that cannot be started
// is expected to look like exit code 127, as a shell reports it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerStatus,
    ::testing::Values(
        StatusCase{"success", {"sh", "-c", "exit 0"}, 0}, StatusCase{"exit_1_is_256", {"sh", "-c", "exit 1"}, 256},
        StatusCase{"exit_3_is_768", {"sh", "-c", "exit 3"}, 768},
        StatusCase{"program_not_on_path_is_127_times_256", {"no-such-program-for-the-supervisor", "x"}, 127 * 256},
        StatusCase{"missing_path_is_127_times_256", {"/nonexistent/dir/python"}, 127 * 256},
        StatusCase{"terminated_by_sigterm_is_15", {"sh", "-c", "kill -TERM $$"}, SIGTERM},
        StatusCase{"killed_by_sigkill_is_9", {"sh", "-c", "kill -KILL $$"}, SIGKILL}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Runner, a_file_that_cannot_be_executed_is_not_handed_to_a_shell) {
  ScratchDir dir;
  // Executable, but no interpreter line: execvp would run it with /bin/sh.
  const std::string marker = dir.file("ran");
  const std::string script = dir.write("plain-text", "touch " + marker + "\n", true);
  // Has an interpreter line but no execute permission, so here it is the permission that makes the
  // start fail.
  const std::string unreadable = dir.write("not-executable", "#!/bin/sh\nexit 0\n", false);
  EXPECT_EQ(runProgram({script}, kGenerous_s).wait_status, 127 * 256);
  EXPECT_EQ(runProgram({unreadable}, kGenerous_s).wait_status, 127 * 256);
  // The marker would exist if any shell had read the text, whatever status came back.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Runner, arguments_reach_the_program_as_they_are) {
  ScratchDir dir;
  const std::string out = dir.file("args");
  // With sh -c, the first argument after the script is $0, here the output file, and the other six
  // are "$@". printf repeats its format for each of them, so "a b" must stay on one line and the
  // empty last argument must give an empty line.
  const RunResult r = runProgram(
      {"sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out, "a b", "$HOME", ";echo x", "*", "|cat", ""}, kGenerous_s);
  ASSERT_EQ(r.wait_status, 0);
  EXPECT_EQ(dir.read("args"), "a b\n$HOME\n;echo x\n*\n|cat\n\n");
}

TEST(Runner, is_found_through_the_search_path) {
  ScratchDir dir;
  dir.write("supervisor-tool", "#!/bin/sh\nexit 5\n", true);
  // The search has to get past a directory that does not exist and an empty entry, which stands
  // for the working directory. Declared after `dir`, so PATH is put back before the directory is
  // removed.
  ScopedEnv path("PATH", "/nonexistent::" + dir.path() + ":/usr/bin:/bin");
  EXPECT_EQ(runProgram({"supervisor-tool"}, kGenerous_s).wait_status, 5 * 256);
}

TEST(Runner, the_child_inherits_only_the_standard_descriptors) {
  // Without close-on-exec, which a plain fork and exec would pass on.
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // A fixed number that the script below can name; the copy dup2 makes has close-on-exec off.
  ASSERT_EQ(dup2(fd, 37), 37);
  // The exit code tells the failures apart: 1 when descriptor 37 was passed on, 2 when standard
  // output is missing.
  const RunResult r = runProgram(
      {"sh", "-c", "test -e /proc/self/fd/37 && exit 1; test -e /proc/self/fd/1 || exit 2; exit 0"}, kGenerous_s);
  close(37);
  close(fd);
  EXPECT_EQ(r.wait_status, 0);
}

TEST(Runner, signals_ignored_here_have_their_default_action_in_the_child) {
  struct sigaction ignore {
  }, old{};
  // An ignored signal stays ignored across exec, and so does the signal mask, so the child has to
  // have both reset before its program starts.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // If the signal were still ignored or blocked, the shell would survive its own kill and reach
  // exit 0, giving status 0 instead of the signal's number.
  const RunResult term = runProgram({"sh", "-c", "kill -TERM $$; exit 0"}, kGenerous_s);
  const RunResult intr = runProgram({"sh", "-c", "kill -INT $$; exit 0"}, kGenerous_s);
  // Both settings belong to the test process, so they are put back before anything else runs in
  // it.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_EQ(term.wait_status, SIGTERM);
  EXPECT_EQ(intr.wait_status, SIGINT);
}

TEST(Runner, a_program_that_does_not_end_is_killed_and_reaped_at_the_time_out) {
  ScratchDir dir;
  const std::string pid_file = dir.file("grandchild");
  const auto start = std::chrono::steady_clock::now();
  // The shell starts a grandchild and waits for it: both must go.
  const RunResult r = runProgram({"sh", "-c", "sleep 300 & echo $! > \"$0\"; wait", pid_file}, 0.5);
  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(r.timed_out);
  ASSERT_TRUE(WIFSIGNALED(r.wait_status));
  EXPECT_EQ(WTERMSIG(r.wait_status), SIGKILL);
  EXPECT_GE(took_s, 0.5);
  EXPECT_LT(took_s, 30.0) << "the time-out did not end the wait";
  // The child itself is reaped: there is nothing left to wait for.
  errno = 0;
  // -1 with ECHILD means no children at all; a child still running would give 0, and a zombie its
  // pid. This holds only while no other test leaves a child behind.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild) << "the shell did not start its grandchild";
  // The grandchild is not a child of this process, so waitpid cannot see it and /proc is polled
  // instead.
  EXPECT_TRUE(waitUntil([&] { return processEnded(grandchild); }, 10.0))
      << "waited for the grandchild " << grandchild << " to be killed with the group";
}

TEST(Runner, a_program_that_ends_in_time_is_not_marked_timed_out) {
  const RunResult r = runProgram({"sh", "-c", "sleep 0.1; exit 4"}, 30.0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.wait_status, 4 * 256);
}

// Goes through the different ways to end: success, failure, a program that cannot start, death by
// signal and the time-out. Each must be reaped before runProgram returns.
TEST(Runner, leaves_no_zombie_behind) {
  runProgram({"sh", "-c", "exit 0"}, kGenerous_s);
  runProgram({"sh", "-c", "exit 2"}, kGenerous_s);
  runProgram({"no-such-program-for-the-supervisor"}, kGenerous_s);
  runProgram({"sh", "-c", "kill -KILL $$"}, kGenerous_s);
  runProgram({"sleep", "300"}, 0.2);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Runner, waits_for_its_own_child_only) {
  // A child of this process that ended before the call and is not the
  // runner's: its status must still be here for its owner to collect.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  // _exit skips the exit handlers and the flushing of buffers that the fork copied from the test
  // program.
  if (other == 0) _exit(42);
  // Looking in /proc does not reap, so the child stays a zombie with its status intact.
  ASSERT_TRUE(waitUntil([&] { return processEnded(other); }, 10.0)) << "waited for the other child to end";

  EXPECT_EQ(runProgram({"sh", "-c", "exit 7"}, kGenerous_s).wait_status, 7 * 256);

  int status = 0;
  // Would fail if the runner had waited for any child rather than for its own.
  ASSERT_EQ(waitpid(other, &status, WNOHANG), other);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(Runner, refuses_what_it_cannot_run_without_starting_a_child) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN is tried on its own because every ordered comparison with it is false, so a plain "not
  // above 0" test written as timeout_s <= 0 would let it through.
  for (double timeout_s : {0.0, -1.0, nan, inf}) {
    const RunResult r = runProgram({"sh", "-c", "exit 0"}, timeout_s);
    EXPECT_EQ(r.wait_status, -1) << timeout_s;
    EXPECT_EQ(r.error, EINVAL) << timeout_s;
  }
  const RunResult empty = runProgram({}, kGenerous_s);
  EXPECT_EQ(empty.wait_status, -1);
  EXPECT_EQ(empty.error, EINVAL);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

struct PathCase {
  const char* name;
  const char* given;
  const char* passed;
};

class PlainPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PlainPath, is_read_as_a_file_name) { EXPECT_EQ(plainPathArgument(GetParam().given), GetParam().passed); }

// In these cases a name gets "./" in front unless it starts with "/", "./" or "../" or is empty.
// "-n" becomes "./-n", the same file but no longer an option; "..a.wav" has no slash after its
// dots, so it gets the prefix too. An empty name stays empty, since "./" would name the directory.
INSTANTIATE_TEST_SUITE_P(Names, PlainPath,
                         ::testing::Values(PathCase{"plain_name", "sound.wav", "./sound.wav"},
                                           PathCase{"name_with_a_blank", "my sound.wav", "./my sound.wav"},
                                           PathCase{"absolute", "/usr/share/sounds/a.wav", "/usr/share/sounds/a.wav"},
                                           PathCase{"above", "../sounds/a.wav", "../sounds/a.wav"},
                                           PathCase{"already_relative", "./a.wav", "./a.wav"},
                                           PathCase{"short_option", "-n", "./-n"},
                                           PathCase{"long_option", "--help", "./--help"},
                                           PathCase{"dash_alone", "-", "./-"},
                                           PathCase{"leading_pipe", "|rm -rf x", "./|rm -rf x"},
                                           PathCase{"url", "http://host/a.wav", "./http://host/a.wav"},
                                           PathCase{"scheme_with_a_command", "http:$(touch x)", "./http:$(touch x)"},
                                           PathCase{"scheme_in_capitals", "HTTPS:a", "./HTTPS:a"},
                                           PathCase{"ftp_url", "ftp://host/a.wav", "./ftp://host/a.wav"},
                                           PathCase{"pipe_inside", "a|b.wav", "./a|b.wav"},
                                           PathCase{"two_dots_then_a_name", "..a.wav", "./..a.wav"},
                                           PathCase{"hidden_file", ".a.wav", "./.a.wav"}, PathCase{"empty", "", ""}),
                         [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.name); });
