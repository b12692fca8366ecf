// Telling a peer in another process that is gone for good from one that
// does not answer for a while.
//
// A call that gets no answer (a time-out, a connection that could not be
// made or broke) says nothing about the peer by itself: its process may have
// ended, or it may be stopped, busy or cut off by the network. Only two
// answers are taken as "gone": the peer's ORB says its object no longer
// exists, or the peer's host answers and refuses connections at the peer's
// endpoint (nothing listens there any more: the process ended).
#pragma once

#include <omniORB4/CORBA.h>

#include <optional>
#include <string>

namespace morlet {

// A reference to the object of `ref` that nobody else holds: settings made on
// it (a call time-out) stay its own. Needs the ORB.
CORBA::Object_ptr ownReference(CORBA::Object_ptr ref, unsigned long call_timeout_ms);

// Where an object's ORB listens: the host and port of the first IIOP profile
// of its reference.
struct Endpoint {
  std::string host;
  unsigned short port = 0;
  std::string text() const { return host + ":" + std::to_string(port); }
};
// Nothing when the reference holds no IIOP profile or cannot be read.
std::optional<Endpoint> endpointOf(CORBA::Object_ptr ref);
// The same from the bytes of an IOR (its "IOR:..." text decoded).
std::optional<Endpoint> endpointOfIor(const std::string& ior_text);

enum class ProbeResult {
  Accepted,  // something listens there
  Refused,   // the host answers and nothing listens there
  NoAnswer,  // no answer within the time-out, or no route to the host
};
// Opens (and closes at once) a TCP connection to `at`, waiting at most
// `timeout_ms`.
ProbeResult probeEndpoint(const Endpoint& at, int timeout_ms);

enum class PeerState {
  Answers,
  Lost,
  Gone,
  Foreign,  // it answers, but its object is not of the interface asked for
};
struct PeerStatus {
  PeerState state;
  std::string why;  // what was met, for the log; empty when it answers
};
// Asks the peer whether its object exists, through `ref` (whose time-out
// bounds the wait), and sorts the outcome. `at` is the peer's endpoint when
// known; without it no failure counts as gone unless the object is gone.
// With `interface_id` (a repository id) the peer is asked whether its object
// is of that interface instead: one that is not is Foreign.
PeerStatus checkPeer(CORBA::Object_ptr ref, const std::optional<Endpoint>& at, int probe_timeout_ms,
                     const std::string& interface_id = std::string());

}  // namespace morlet
