// The process's one ORB and its root POA, shared by the manager, the remote
// ports, the service ports and the tools.
#pragma once

#include <omniORB4/CORBA.h>

#include <string>

namespace morlet {

struct OrbSettings {
  // Where the ORB listens; loopback unless a deployment says otherwise.
  std::string endpoint = "giop:tcp:127.0.0.1:";
  // Largest GIOP message in bytes: big enough for camera frames and maps.
  std::string max_message_size = "67108864";
  // Naming service as "host:port"; empty means none.
  std::string naming_service = "127.0.0.1:2809";
  // Time-out of calls this process makes, in milliseconds (0: none).
  unsigned long call_timeout_ms = 10000;
};

// Starts the ORB with `settings` unless it runs already, activates the root
// POA and installs the guard that turns exceptions escaping a servant into
// CORBA system exceptions. Throws CORBA::Exception when the ORB cannot start.
CORBA::ORB_ptr initOrb(const OrbSettings& settings);
// The ORB, or nil before initOrb.
CORBA::ORB_ptr orb();
// The active root POA; throws std::logic_error before initOrb.
PortableServer::POA_ptr rootPoa();
// The settings the ORB was started with.
const OrbSettings& orbSettings();
// Destroys the ORB (waiting for calls in progress to end).
void shutdownOrb();

// The POA of a servant's reference, when the servant runs in this process;
// null otherwise (the servant stays owned by whoever made it). Lets a connection between two ports of one process skip
// the ORB.
PortableServer::Servant localServant(CORBA::Object_ptr ref);

// Describes a CORBA exception for a log line: its name and, for a system
// exception, its minor code text.
std::string describe(const CORBA::Exception& e);

}  // namespace morlet
