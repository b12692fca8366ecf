// Runs an outside program (a task script, the sound player) as a child
// process and waits for it, with a time-out so that a program that never
// ends cannot hold its caller for ever.
//
// The program is started with an argument list, never through a shell:
// argv[0] is looked up on PATH unless it holds a '/', and every argument
// reaches the program as it stands. In the child, every file descriptor but
// the standard three is closed, the signal mask is emptied and every signal
// has its default action, and the child leads a process group of its own,
// so that a time-out can end the program together with anything it started.
#pragma once

#include <string>
#include <vector>

namespace process {

struct RunResult {
  // The status of the child as waitpid gives it, not decoded: the exit code
  // times 256 when it exited (127 * 256 when the program could not be found
  // or started), the signal number when a signal ended it. -1 when no child
  // could be made or waited for, or when the request was refused.
  int wait_status = -1;
  // True when the child was still running after the time-out and was
  // killed (SIGKILL, to its whole process group) and reaped; wait_status
  // then holds the status of that kill.
  bool timed_out = false;
  // errno of the failure behind a wait_status of -1 (EINVAL for an empty
  // argument list or a time-out that is not a finite positive number).
  int error = 0;
};

// Runs `argv` and waits until the child has ended or `timeout_s` seconds
// have passed, whichever comes first. Only this one child is waited for;
// the child is always reaped before the call returns. Safe to call from
// several threads at once: each call has its own child.
RunResult runProgram(const std::vector<std::string>& argv, double timeout_s);

// `name` as an argument that the program reads as a plain file path: every
// relative name gets "./" in front, so that none is read as an option
// ("-..."), a shell pipeline ("|...") or a URL to fetch ("http:...",
// "ftp:..."). A name that starts with "/", "./" or "../", and the empty
// name, are returned as they stand.
std::string plainPathArgument(const std::string& name);

}  // namespace process
