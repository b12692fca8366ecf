// Runs a program with an argument list (never through a shell) and collects
// its standard output (and, with `with_stderr`, its standard error in the
// same text) and exit status, for tests that use real processes.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct ProgramResult {
  int exit_code = -1;  // the exit status, or 128 + signal number
  std::string out;
};

ProgramResult runProgram(const std::vector<std::string>& argv, double timeout_s = 30.0, bool with_stderr = false);

}  // namespace test_support
