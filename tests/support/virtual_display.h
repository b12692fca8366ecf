// Running a program with windows on a virtual X server (xvfb-run from the
// Debian package xvfb), for tests of windows and key presses on machines
// without a screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace test_support {

// The full path of `program` on PATH, or "" when it is not there.
std::string programOnPath(const std::string& program);

// Whether `program` is on PATH. A test that cannot do without it fails,
// naming the Debian package that holds it, rather than skip on a machine
// that lacks it:
//   ASSERT_TRUE(test_support::installed("xdotool", "xdotool"));
::testing::AssertionResult installed(const std::string& program, const std::string& package);

// Runs `argv` (argv[0] a path) under xvfb-run on a 640x480 24-bit screen of
// its own and collects its standard output as runProgram does. Display
// numbers are picked per process and retried, so that tests running side by
// side do not take each other's server. Throws when xvfb-run is missing.
ProgramResult runUnderXvfb(const std::vector<std::string>& argv, double timeout_s = 60.0);

}  // namespace test_support
