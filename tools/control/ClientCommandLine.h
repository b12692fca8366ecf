// The command line of the one-call service clients: "[-n HOST:PORT]
// [COMPONENT]", with the naming service of -n, else $MORLET_NAMING, else
// 127.0.0.1:2809.
#pragma once

#include <string>

#include "Control.h"
#include "morlet/Orb.h"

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

// Finds the object that the service port `port` of the command line's
// component provides under the type name `type`, narrows it to `Service` and
// hands it to `call`; returns 0. A naming service or component that cannot
// be reached, a port without that offer, and a call that fails end the
// process through clientFailure, naming the port.
template <class Service, class Call>
int callService(const char* program, const ClientCommandLine& line, const char* port, const char* type, Call&& call) {
  const std::string where = line.component + "." + port;
  try {
    Control control(line.naming);
    CORBA::Object_var offered = control.offer({line.component, port}, type);
    typename Service::_var_type service = Service::_narrow(offered.in());
    if (CORBA::is_nil(service)) clientFailure(program, where + " does not provide " + type);
    call(service.in());
    return 0;
  } catch (const ControlError& e) {
    clientFailure(program, e.what());
  } catch (const CORBA::Exception& e) {
    clientFailure(program, "the call to " + where + " failed: " + morlet::describe(e));
  }
}

}  // namespace morlet::control
