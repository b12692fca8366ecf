// The command line of the one-call service clients: "[-n HOST:PORT]
// [COMPONENT]", with the naming service of -n, else $MORLET_NAMING, else
// 127.0.0.1:2809.
#pragma once

#include <string>

namespace morlet::control {

struct ClientCommandLine {
  std::string naming;
  std::string component;
};

// Reads the command line. "-h" or "--help" prints `usage` on standard output
// and ends the process with 0; an unknown option, "-n" without its address
// or a second component prints the reason after "<program>: " and `usage`
// on standard error and ends the process with 2.
ClientCommandLine parseClientCommandLine(int argc, char** argv, const char* program, const char* usage,
                                         const std::string& default_component);

// Prints "<program>: <why>" on standard error and ends the process with 1,
// its ORB shut down first.
[[noreturn]] void clientFailure(const char* program, const std::string& why);

}  // namespace morlet::control
