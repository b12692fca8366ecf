// Outside programs in real child processes: exit statuses as waitpid gives
// them, a missing program, a killed child, arguments that no shell sees,
// and no inherited file descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ChildProgram.h"
#include "TempDir.h"

using vemmet::ProgramStatus;
using vemmet::runProgram;
using vemmet::testing::TempDir;

TEST(ChildProgram, reports_the_exit_status) {
  const ProgramStatus s = runProgram({"sh", "-c", "exit 3"});
  EXPECT_TRUE(s.started);
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.exit_status, 3);
}

TEST(ChildProgram, a_missing_program_is_a_child_that_exits_127) {
  const ProgramStatus s = runProgram({"no-such-program-for-the-drive-unit", "x"});
  // Starting means that the child was created. The program lookup fails after that, so it shows
  // only as exit status 127.
  EXPECT_TRUE(s.started);
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.exit_status, 127);
  const ProgramStatus by_path = runProgram({"/nonexistent/dir/setserial"});
  EXPECT_EQ(by_path.exit_status, 127);
}

TEST(ChildProgram, a_killed_child_reports_its_signal) {
  // The shell expands $$ to its own process id and so kills itself, leaving a signal and no exit
  // status.
  const ProgramStatus s = runProgram({"sh", "-c", "kill -KILL $$"});
  EXPECT_TRUE(s.started);
  EXPECT_FALSE(s.exited);
  EXPECT_EQ(s.signal, SIGKILL);
}

TEST(ChildProgram, arguments_reach_the_program_as_they_are) {
  TempDir dir;
  const std::string out = dir.file("args");
  // With sh -c, the first argument after the script becomes $0, here the output file, and the
  // other four become "$@". printf repeats its format for each, giving one line per argument; a
  // second shell pass would expand $HOME and *.
  const ProgramStatus s =
      runProgram({"sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out, "a b", "$HOME", ";echo x", "*"});
  ASSERT_TRUE(s.exited);
  ASSERT_EQ(s.exit_status, 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "a b\n$HOME\n;echo x\n*\n");
}

TEST(ChildProgram, is_found_through_the_search_path) {
  TempDir dir;
  dir.write("drive-unit-tool", "#!/bin/sh\nexit 5\n", true);
  const char* old = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("PATH", ("/nonexistent:" + dir.path() + ":/usr/bin:/bin").c_str(), 1);
  const ProgramStatus s = runProgram({"drive-unit-tool"});
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(s.exit_status, 5);
}

TEST(ChildProgram, the_child_inherits_only_the_standard_descriptors) {
  // A descriptor without close-on-exec, which a plain fork and exec would pass on.
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // A fixed number lets the script name the descriptor, and dup2 leaves close-on-exec off on the
  // copy.
  ASSERT_EQ(dup2(fd, 37), 37);
  // Status 1 means that descriptor 37 leaked, 2 that standard output is missing; 0 needs both
  // checks to pass.
  const ProgramStatus s =
      runProgram({"sh", "-c", "test -e /proc/self/fd/37 && exit 1; test -e /proc/self/fd/1 || exit 2"});
  close(37);
  close(fd);
  EXPECT_EQ(s.exit_status, 0);
}

TEST(ChildProgram, names_that_look_like_options_become_plain_paths) {
  EXPECT_EQ(vemmet::plainPathArgument("-dev"), "./-dev");
  EXPECT_EQ(vemmet::plainPathArgument("--help"), "./--help");
  EXPECT_EQ(vemmet::plainPathArgument("/dev/ttyUSB0"), "/dev/ttyUSB0");
  // Only a leading hyphen matters: one further on cannot be taken for an option, so the name stays
  // unchanged.
  EXPECT_EQ(vemmet::plainPathArgument("tty-1"), "tty-1");
}
