// The process's one ORB and its root POA, shared by the manager, the remote
// ports, the service ports and the tools.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <string>

namespace morlet {

struct OrbSettings {
  // Where the ORB listens; loopback unless a deployment says otherwise.
  std::string endpoint = "giop:tcp:127.0.0.1:";
  // Largest GIOP message in bytes, sent or received; empty: the port
  // budget (portLimits().port_bytes, as set before the ORB starts) and
  // kRequestRoom, so that every sample a port lets through fits and no
  // larger message is taken in.
  std::string max_message_size;
  // Naming service as "host:port"; empty means none.
  std::string naming_service = "127.0.0.1:2809";
  // Time-out of calls this process makes, in milliseconds (0: none).
  unsigned long call_timeout_ms = 10000;
  // Calls from other processes that the ORB takes in at once (its pool of
  // server threads): others wait, unread, in their connections. What
  // arriving calls hold of the process's memory is at most this many times
  // the message limit, whatever the number of connections.
  unsigned long server_threads = 8;
};

// What a request holds besides a sample's bytes: the message's and the
// request's headers, the object key, the operation's name.
constexpr std::size_t kRequestRoom = std::size_t{64} << 10;
// The message limit that `settings` give, in bytes.
std::size_t messageLimit(const OrbSettings& settings);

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
// Shuts the ORB down (calls in progress end first) and destroys it, then
// waits until every thread that the ORB started has ended. Does nothing
// when the ORB does not run.
void shutdownOrb();

// Held at the top of a program's main, before the ORB starts: the ORB is
// shut down when main returns and the guard goes, and by an exit handler
// when the program ends through std::exit, which skips the guard. Either
// way no thread of the ORB still runs while the process ends.
class OrbShutdown {
 public:
  OrbShutdown();   // registers the exit handler (once per process)
  ~OrbShutdown();  // shutdownOrb()
  OrbShutdown(const OrbShutdown&) = delete;
  OrbShutdown& operator=(const OrbShutdown&) = delete;
};

// Ends the program with `status` after shutting the ORB down: what a
// program calls in place of std::exit once its ORB may run, so that the ORB
// goes before anything of the program's is destroyed.
[[noreturn]] void exitProgram(int status);

// The POA of a servant's reference, when the servant runs in this process;
// null otherwise (the servant stays owned by whoever made it). Lets a connection between two ports of one process skip
// the ORB.
PortableServer::Servant localServant(CORBA::Object_ptr ref);

// Describes a CORBA exception for a log line: its name and, for a system
// exception, its minor code text.
std::string describe(const CORBA::Exception& e);

}  // namespace morlet
