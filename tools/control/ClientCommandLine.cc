/*
 * Turns a client's arguments into a naming address and a component name, and ends the process on
 * errors: status 2 for a bad command line, 1 for a failure reported later. Parsing returns only
 * for an accepted line, so callers have no error result to check.
 */
#include "ClientCommandLine.h"

#include <cstdio>
#include <cstdlib>

#include "morlet/Orb.h"

namespace morlet::control {

namespace {

// Adds no newline after `usage`, so that text must bring its own.
[[noreturn]] void usageError(const char* program, const char* usage, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n%s", program, why.c_str(), usage);
  std::exit(2);
}

}  // namespace

ClientCommandLine parseClientCommandLine(int argc, char** argv, const char* program, const char* usage,
                                         const std::string& default_component) {
  const char* env = std::getenv("MORLET_NAMING");
  // A variable that is set but empty counts as unset.
  ClientCommandLine line{env && *env ? env : "127.0.0.1:2809", default_component};
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if (arg == "-n") {
      // Takes the next argument whatever it looks like, even "-h"; the last -n wins.
      if (++i >= argc) usageError(program, usage, "-n takes HOST:PORT");
      line.naming = argv[i];
    } else if (!arg.empty() && arg[0] == '-') {
      usageError(program, usage, "unknown option " + arg);
    } else if (named) {
      usageError(program, usage, "one component only");
    } else {
      line.component = arg;
      named = true;
    }
  }
  return line;
}

void clientFailure(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  morlet::exitProgram(1);
}

}  // namespace morlet::control
