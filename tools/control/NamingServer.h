// The naming service the tools and tests start when none runs: omniNames,
// listening on one loopback address only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Process.h"

namespace morlet::control {

class NamingServer {
 public:
  // Starts omniNames on host:port with its data in `datadir` (made if
  // missing) and waits until it answers a naming request: it listens a
  // moment before it answers, and longer on a loaded machine. Throws
  // ControlError when it cannot be started, ends, or does not answer
  // within 10 s. Starts this process's ORB unless it runs already.
  NamingServer(const std::string& host, int port, const std::string& datadir);
  ~NamingServer();  // stops it

  std::string address() const { return host_ + ":" + std::to_string(port_); }

  // The exit status once omniNames has ended of itself; nothing while it
  // runs.
  std::optional<int> ended();
  // Starts omniNames again on the same address and data after it ended:
  // the names bound before are there again. Throws ControlError as the
  // constructor does.
  void restart();

  // A server at host:port unless one answers there already (null then).
  static std::unique_ptr<NamingServer> ensure(const std::string& address, const std::string& datadir);

 private:
  void start();

  std::string host_;
  int port_;
  std::string datadir_;
  std::unique_ptr<Process> process_;
};

// Splits "host:port"; throws ControlError when it is not one.
void splitAddress(const std::string& address, std::string* host, int* port);

// True when the program listening at host:port (a dotted IPv4 address)
// answers a GIOP locate request for the naming service within `timeout_s`,
// as every CORBA naming service does; false for a program of another
// protocol, a silent one, or none.
bool answersAsOrb(const std::string& host, int port, double timeout_s);

// Throws ControlError when the naming service at `address` cannot be there:
// nothing listens at it ("no naming service answers at A (nothing listens
// there)"), or another program holds the port ("A is taken by another
// program: ..."). Host names other than dotted IPv4 addresses are not
// checked.
void checkNamingPort(const std::string& address);

// True when the naming service at "host:port" answers a naming request
// within `call_timeout_s`. Needs this process's ORB (false without one).
bool namingAnswers(const std::string& address, double call_timeout_s);

}  // namespace morlet::control
