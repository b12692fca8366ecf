// Watches the connections of this process's ports that reach into other
// processes, once a second and whenever a data call met no answer.
//
// A peer that is gone for good (see PeerCheck.h: its object no longer
// exists, or its host refuses connections at its endpoint), or that is not
// of the interface its connection needs, has its connection dropped here,
// with one warning: buffers of a dead writer do not
// shadow a restarted one, and consumers of a dead provider go nil. A peer
// that does not answer keeps its connection, marked lost until it answers
// again; both changes are logged once.
#pragma once

#include <omniORB4/CORBA.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PeerCheck.h"

namespace morlet {

class LinkMonitor {
 public:
  // What the monitor tells the owner of a connection, on its own threads.
  struct Events {
    // The peer is gone: drop the connection (called once, then forgotten).
    std::function<void()> gone;
    // After each check: true while the peer does not answer.
    std::function<void(bool lost)> lost;
  };

  // Checks every link once per `period_s`; a check waits at most
  // `check_timeout_ms` for an answer.
  explicit LinkMonitor(double period_s = 1.0, unsigned check_timeout_ms = 1000);
  ~LinkMonitor();  // stops

  void start();
  void stop();

  // Watches `peer` for connection `id`; `what` names this end in log lines.
  // With `interface_id` (a repository id) a peer whose object is not of that
  // interface counts as gone as well.
  void watch(const std::string& id, const std::string& what, CORBA::Object_ptr peer, Events events,
             const std::string& interface_id = std::string());
  // Stops watching a connection (it was disconnected).
  void forget(const std::string& id);
  // Asks for a check of every link now (a call to some peer met no
  // answer); returns at once.
  void checkSoon();
  // Checks every link now, several at a time; returns how many were dropped.
  int checkNow();

 private:
  struct Link {
    std::string id;
    std::string what;
    CORBA::Object_var peer;  // the monitor's own reference, with its time-out
    std::optional<Endpoint> endpoint;
    std::string interface_id;  // what the peer must be; empty: anything
    Events events;
    bool lost = false;  // as last seen
  };
  void run();
  // Records the outcome of a check; returns whether the link was still watched.
  bool record(const std::string& id, bool lost, bool* changed);

  double period_s_;
  unsigned check_timeout_ms_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool soon_ = false;
  std::vector<Link> links_;
  std::thread thread_;
};

}  // namespace morlet
