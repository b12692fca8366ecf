// Runs an outside program as a child process and waits for it: started
// with an argument list, never through a shell, found through the search
// path, with every file descriptor but the standard three closed in the
// child.
#pragma once

#include <string>
#include <vector>

namespace vemmet {

struct ProgramStatus {
  bool started = false;  // a child process was made and reaped
  bool exited = false;   // it exited; exit_status holds its status
  int exit_status = -1;  // 127: the program could not be found or run
  int signal = 0;        // the signal that ended it, when it did not exit
};

// Runs argv[0] (searched in PATH unless it holds a '/') with `argv` and
// waits until it ends.
ProgramStatus runProgram(const std::vector<std::string>& argv);

// `name` as an argument that no program reads as an option: a name that
// starts with '-' gets "./" in front.
std::string plainPathArgument(const std::string& name);

}  // namespace vemmet
