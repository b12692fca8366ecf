// Watches the connections of this process's ports that reach into other
// processes. When the far end's process has ended (or its end of the
// connection is gone), the connection is dropped here too, with a warning:
// buffers of a dead writer do not shadow a restarted one, and consumers of
// a dead provider go nil.
#pragma once

#include <omniORB4/CORBA.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morlet {

class LinkMonitor {
 public:
  // Checks every link once per `period_s`.
  explicit LinkMonitor(double period_s = 1.0);
  ~LinkMonitor();  // stops

  void start();
  void stop();

  // Watches `peer` for connection `id`; `drop` is called (on the monitor's
  // thread) once the peer is gone for good.
  void watch(const std::string& id, const std::string& what, CORBA::Object_ptr peer, std::function<void()> drop);
  // Stops watching a connection (it was disconnected).
  void forget(const std::string& id);
  // Asks for a check of every link now (a call to some peer met no
  // answer); returns at once.
  void checkSoon();
  // Checks every link now; returns how many were dropped.
  int checkNow();

 private:
  struct Link {
    std::string id;
    std::string what;
    CORBA::Object_var peer;
    std::function<void()> drop;
  };
  void run();

  double period_s_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool soon_ = false;
  std::vector<Link> links_;
  std::thread thread_;
};

}  // namespace morlet
