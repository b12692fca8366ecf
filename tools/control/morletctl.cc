// morletctl: drives running components through the naming service.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Control.h"
#include "morlet/Orb.h"

namespace {

// Parses the command line into a naming service address and one command, then carries that command
// out through a Control object and prints the result. Main strips the options and passes the rest
// to run, which checks the command name, builds the Control and branches on the command, with show
// and printCycles formatting the longest report. Results go to standard output, errors and
// warnings to standard error. The exit status is 0 for success, 1 for a request that failed, and
// misuse leaves through usage with 2.
const char* kUsage =
    "usage: morletctl [-n HOST:PORT] [--] COMMAND [ARGS]\n"
    "  list                          components with their states, and managers\n"
    "  show COMPONENT                state, ports with their types and connections (unread and dropped\n"
    "                                samples), cycles (rate reached, overruns), configuration\n"
    "  connect PORT PORT [NAME]      connect an out-port and an in-port, or two service ports\n"
    "  disconnect PORT PORT          drop every connection between two ports\n"
    "  activate COMPONENT            also: deactivate, reset, state\n"
    "  get COMPONENT [KEY]           configuration values of the active set\n"
    "  set COMPONENT KEY VALUE       set a configuration value of the active set\n"
    "  shutdown MANAGER              shut a manager's process down\n"
    "PORT is COMPONENT.PORT. The naming service is HOST:PORT of -n, else $MORLET_NAMING,\n"
    "else 127.0.0.1:2809. Options come before the command; everything after it (or after\n"
    "\"--\") is an argument, a VALUE that starts with \"-\" too.\n";

// Callers rely on this not returning: they go on to index arguments or read the next option
// without a check of their own.
[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "morletctl: %s\n%s", why.c_str(), kUsage);
  morlet::exitProgram(2);
}

// The count n includes the command word, because args[0] is the command: "set COMPONENT KEY VALUE"
// needs 4.
void need(const std::vector<std::string>& args, std::size_t n, const char* what) {
  if (args.size() != n) usage(std::string("'") + args[0] + "' takes " + what);
}

// A component that cannot keep its rate takes its in-port samples late
// (one per cycle): say so beside the queue its ports show.
void printCycles(const Morlet::CycleInfo& c) {
  // A period of zero or less has no rate, and the division below must not see it. A period of 0.02
  // s prints as 50 Hz and 20 ms.
  if (c.period_s <= 0.0) return;
  std::printf("  cycles: %g Hz set, ", 1.0 / c.period_s);
  if (c.recent_rate_hz > 0.0) {
    std::printf("%.1f Hz over the last second", c.recent_rate_hz);
  } else {
    std::printf("no full second yet");
  }
  std::printf("; %llu of %llu overran the %g ms period (longest %.1f ms)\n",
              static_cast<unsigned long long>(c.overruns), static_cast<unsigned long long>(c.cycles),
              c.period_s * 1000.0, c.longest_s * 1000.0);
}

// Mixes two routes: ports and cycles are asked of the component reference itself, state and
// configuration go through Control by name. These are separate calls, so the parts of one report
// may be from slightly different moments.
void show(morlet::control::Control& control, const std::string& name) {
  Morlet::ComponentControl_var c = control.component(name);
  std::printf("%s %s\n", name.c_str(), control.state(name).c_str());
  Morlet::PortInfoList_var ports = c->ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    // A reference into the sequence that `ports` owns, so it must not be kept beyond this
    // function.
    const Morlet::PortInfo& p = ports[i];
    if (p.kind == Morlet::SERVICE_PORT) {
      std::printf("  %-24s service\n", p.name.in());
      for (CORBA::ULong k = 0; k < p.interfaces.length(); ++k) std::printf("      %s\n", p.interfaces[k].in());
    } else {
      std::printf("  %-24s %-7s %s (%s)\n", p.name.in(), morlet::control::kindName(p.kind), p.type_name.in(),
                  p.repository_id.in());
    }
    for (CORBA::ULong k = 0; k < p.connections.length(); ++k) {
      const Morlet::Connection& conn = p.connections[k];
      // Only an in-port gets "<-"; out-ports and service ports both print "->".
      std::printf("      %s %s  [%s]", p.kind == Morlet::IN_PORT ? "<-" : "->", conn.peer.in(), conn.name.in());
      // Unread counts are shown for in-ports only, and each connection after the first (k > 0) is
      // marked as not read.
      if (p.kind == Morlet::IN_PORT)
        std::printf(" unread %lu%s", static_cast<unsigned long>(conn.unread),
                    k ? " (not read: not the first connection)" : "");
      if (conn.dropped > 0) std::printf(" dropped %llu", static_cast<unsigned long long>(conn.dropped));
      if (conn.lost) std::printf(" LOST (the peer does not answer; retried)");
      std::printf("\n");
    }
  }
  printCycles(c->cycles());
  const auto config = control.configuration(name);
  if (!config.empty()) std::printf("  configuration:\n");
  for (const auto& [key, value] : config) std::printf("      %s = %s\n", key.c_str(), value.c_str());
}

// Needs at least the command in args, which main ensures. Returns the exit status; failures
// reported by exception are left to main.
int run(const std::string& naming, const std::vector<std::string>& args) {
  const std::string& cmd = args[0];
  // A new command needs an entry here and a branch below: listed without a branch, it would print
  // nothing and return 0.
  static const char* known[] = {"list",  "show",  "connect", "disconnect", "activate", "deactivate",
                                "reset", "state", "get",     "set",        "shutdown"};
  bool ok = false;
  for (const char* k : known) ok = ok || cmd == k;
  // Tested before Control is built, so a mistyped command gets the usage text whatever the naming
  // address. Argument counts are checked only afterwards, in the branches.
  if (!ok) usage("unknown command '" + cmd + "'");

  morlet::control::Control control(naming);
  if (cmd == "list") {
    need(args, 1, "no arguments");
    // Every component is asked at once; one that does not answer within
    // the time-out is marked, and holds up nothing else.
    constexpr double kListTimeout_s = 2.0;
    for (const auto& s : control.survey(kListTimeout_s)) {
      // The time-out flag matters only when there was no answer; any other failure prints the
      // problem text instead.
      if (s.answered) {
        std::printf("%-32s %s", s.name.c_str(), s.state.c_str());
        if (s.lost > 0) std::printf("  %zu connection%s LOST", s.lost, s.lost == 1 ? "" : "s");
      } else if (s.timed_out) {
        std::printf("%-32s NOT ANSWERING (nothing within %.0f s)", s.name.c_str(), kListTimeout_s);
      } else {
        std::printf("%-32s UNREACHABLE (%s)", s.name.c_str(), s.problem.c_str());
      }
      std::printf("\n");
    }
    for (const auto& name : control.managerNames()) std::printf("manager %s\n", name.c_str());
  } else if (cmd == "show") {
    need(args, 2, "a component");
    show(control, args[1]);
  } else if (cmd == "connect") {
    if (args.size() != 3 && args.size() != 4) usage("'connect' takes two ports and an optional name");
    std::vector<std::string> warnings;
    const std::string id = control.connect(args[1], args[2], args.size() == 4 ? args[3] : "", &warnings);
    // Warnings go to standard error, so standard output holds just the result line.
    for (const auto& w : warnings) std::fprintf(stderr, "morletctl: warning: %s\n", w.c_str());
    std::printf("connected %s %s (%s)\n", args[1].c_str(), args[2].c_str(), id.c_str());
  } else if (cmd == "disconnect") {
    need(args, 3, "two ports");
    const std::size_t n = control.disconnect(args[1], args[2]);
    std::printf("disconnected %s %s (%zu connection%s)\n", args[1].c_str(), args[2].c_str(), n, n == 1 ? "" : "s");
  } else if (cmd == "activate" || cmd == "deactivate" || cmd == "reset" || cmd == "state") {
    need(args, 2, "a component");
    std::string state;
    if (cmd == "activate") state = control.activate(args[1]);
    if (cmd == "deactivate") state = control.deactivate(args[1]);
    if (cmd == "reset") state = control.reset(args[1]);
    if (cmd == "state") state = control.state(args[1]);
    std::printf("%s %s\n", args[1].c_str(), state.c_str());
    // A request that leaves the component in the error state has failed.
    if (cmd != "state" && state == "ERROR") {
      std::fprintf(stderr, "morletctl: %s is in the error state after '%s' (see its log)\n", args[1].c_str(),
                   cmd.c_str());
      return 1;
    }
  } else if (cmd == "get") {
    if (args.size() != 2 && args.size() != 3) usage("'get' takes a component and an optional key");
    bool found = false;
    for (const auto& [key, value] : control.configuration(args[1])) {
      if (args.size() == 3 && key != args[2]) continue;
      std::printf("%s = %s\n", key.c_str(), value.c_str());
      found = true;
    }
    // Only a named key can be missing. Without a key, an empty configuration prints nothing and
    // counts as success.
    if (args.size() == 3 && !found) {
      throw morlet::control::ControlError(args[1] + " has no configuration parameter '" + args[2] + "'");
    }
  } else if (cmd == "set") {
    need(args, 4, "a component, a key and a value");
    control.configure(args[1], args[2], args[3]);
    // Echoes the value as typed; it is not read back from the component.
    std::printf("%s %s = %s\n", args[1].c_str(), args[2].c_str(), args[3].c_str());
  } else if (cmd == "shutdown") {
    need(args, 2, "a manager");
    control.shutdown(args[1]);
    std::printf("%s shutting down\n", args[1].c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared first so that it is destroyed last, after run has returned and its Control is gone.
  const morlet::OrbShutdown orb_shutdown;
  std::string naming = std::getenv("MORLET_NAMING") ? std::getenv("MORLET_NAMING") : "127.0.0.1:2809";
  // Options come before the command (or end at "--"): what follows the
  // command is its arguments, a value such as "-n" included.
  int i = 1;
  // With "-n H:1 set C K -5" the loop stops at "set" (i = 3), so args becomes set, C, K, -5 and
  // the value keeps its dash.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(argv[i], "-n") == 0) {
      // The increment steps onto the value, which is taken even if it starts with "-". A repeated
      // -n overrides the earlier one.
      if (++i >= argc) usage("-n needs HOST:PORT");
      naming = argv[i];
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      usage(std::string("unknown option ") + argv[i]);
    }
  }
  const std::vector<std::string> args(argv + i, argv + argc);
  if (args.empty()) usage("no command");
  try {
    return run(naming, args);
  } catch (const morlet::control::ControlError& e) {
    std::fprintf(stderr, "morletctl: %s\n", e.what());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "morletctl: %s\n", e._name());
  }
  return 1;
}
