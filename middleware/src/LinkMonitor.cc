#include "LinkMonitor.h"

#include <chrono>

#include "PeerCheck.h"
#include "morlet/Logger.h"
#include "morlet/Orb.h"

namespace morlet {

namespace {
// A check waits this long for a peer that does not answer; such a peer is
// kept (it may be busy), only one that is definitely gone is dropped.
constexpr unsigned kCheckTimeout_ms = 1000;
}  // namespace

LinkMonitor::LinkMonitor(double period_s) : period_s_(period_s) {}

LinkMonitor::~LinkMonitor() { stop(); }

void LinkMonitor::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
}

void LinkMonitor::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LinkMonitor::watch(const std::string& id, const std::string& what, CORBA::Object_ptr peer,
                        std::function<void()> drop) {
  // The check's own reference: its short time-out must not reach the calls
  // that others make on the peer.
  CORBA::Object_var ref = ownReference(peer, kCheckTimeout_ms);
  std::lock_guard<std::mutex> lock(mutex_);
  links_.push_back(Link{id, what, ref._retn(), std::move(drop)});
}

void LinkMonitor::forget(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = links_.begin(); it != links_.end();) {
    it = it->id == id ? links_.erase(it) : it + 1;
  }
}

void LinkMonitor::checkSoon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    soon_ = true;
  }
  cv_.notify_all();
}

int LinkMonitor::checkNow() {
  std::vector<Link> links;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : links_) links.push_back(Link{l.id, l.what, CORBA::Object::_duplicate(l.peer.in()), l.drop});
  }
  int dropped = 0;
  RTC::Logger log("links");
  for (auto& link : links) {
    std::string why;
    try {
      if (link.peer->_non_existent()) why = "its end of the connection is gone";
    } catch (const CORBA::SystemException& e) {
      if (peerGone(e)) why = describe(e);
    } catch (const CORBA::Exception&) {
    }
    if (why.empty()) continue;
    log.write(RTC::Logger::RTL_WARN, quarn::sprintf("%s: peer is gone (%s); connection %s dropped",
                                                    link.what.c_str(), why.c_str(), link.id.c_str()));
    forget(link.id);
    if (link.drop) link.drop();
    ++dropped;
  }
  return dropped;
}

void LinkMonitor::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    cv_.wait_for(lock, std::chrono::duration<double>(period_s_), [this] { return stop_ || soon_; });
    if (stop_) break;
    soon_ = false;
    lock.unlock();
    checkNow();
    lock.lock();
  }
}

}  // namespace morlet
