/*
 * Runs a background thread that checks the watched links each time the period passes or a check is
 * asked for. A round works on a copy of the list, so the mutex is held neither during remote calls
 * nor while the owner's callbacks run. The outcomes are then matched back to the live list by id,
 * because a link may have been forgotten in the meantime. Depending on the outcome, a link is
 * erased and its owner told, or it stays with its lost flag updated.
 */
#include "LinkMonitor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#include "morlet/Logger.h"
#include "morlet/Orb.h"

namespace morlet {

namespace {
// A refused or accepted connection comes back at once; a host that does
// not answer takes this long to count as not answering.
constexpr int kProbeTimeout_ms = 500;
// Checks run side by side, so that links that do not answer delay neither
// each other nor the check of one whose process ended.
constexpr std::size_t kCheckers = 8;
}  // namespace

LinkMonitor::LinkMonitor(double period_s, unsigned check_timeout_ms)
    : period_s_(period_s), check_timeout_ms_(check_timeout_ms) {}

LinkMonitor::~LinkMonitor() { stop(); }

void LinkMonitor::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A joined thread is no longer joinable, so the monitor can be started again after stop(); a
  // second start() while it runs does nothing.
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
}

// Waits for a check in progress to finish. It must not be called from a callback on the monitor's
// own thread, which would then join itself.
void LinkMonitor::stop() {
  {
    // Set under the mutex so that run() cannot miss it between testing its condition and going to
    // sleep. The lock is released before the join because run() needs it to wake up.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LinkMonitor::watch(const std::string& id, const std::string& what, CORBA::Object_ptr peer, Events events,
                        const std::string& interface_id) {
  // The check's own reference: its short time-out must not reach the calls
  // that others make on the peer.
  CORBA::Object_var ref = ownReference(peer, check_timeout_ms_);
  std::optional<Endpoint> endpoint = endpointOf(peer);
  std::lock_guard<std::mutex> lock(mutex_);
  Link link;
  link.id = id;
  link.what = what;
  // _retn() hands the reference over to the link, which releases it when erased.
  link.peer = ref._retn();
  link.endpoint = std::move(endpoint);
  link.interface_id = interface_id;
  link.events = std::move(events);
  links_.push_back(std::move(link));
}

void LinkMonitor::forget(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  links_.erase(std::remove_if(links_.begin(), links_.end(), [&](const Link& l) { return l.id == id; }), links_.end());
}

void LinkMonitor::checkSoon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    soon_ = true;
  }
  cv_.notify_all();
}

// Returns false, leaving `changed` untouched, when the link was forgotten during the check.
bool LinkMonitor::record(const std::string& id, bool lost, bool* changed) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& link : links_) {
    if (link.id != id) continue;
    *changed = link.lost != lost;
    link.lost = lost;
    return true;
  }
  return false;
}

int LinkMonitor::checkNow() {
  struct Check {
    std::string id;
    std::string what;
    CORBA::Object_var peer;
    std::optional<Endpoint> endpoint;
    std::string interface_id;
    Events events;
    PeerStatus status{PeerState::Answers, ""};
  };
  std::vector<Check> checks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : links_) {
      // The copy holds its own reference, so a forget() during the check cannot release the object
      // in use.
      checks.push_back(
          Check{l.id, l.what, CORBA::Object::_duplicate(l.peer.in()), l.endpoint, l.interface_id, l.events, {}});
    }
  }
  std::atomic<std::size_t> next{0};
  // A link whose check fails keeps the outcome it was given: it answers.
  auto checker = [&] {
    // The atomic counter gives out each index once, so no two threads write the same status and no
    // lock is needed.
    for (std::size_t i; (i = next++) < checks.size();) {
      try {
        checks[i].status = checkPeer(checks[i].peer.in(), checks[i].endpoint, kProbeTimeout_ms, checks[i].interface_id);
      } catch (...) {
      }
    }
  };
  std::vector<std::thread> helpers;
  // The calling thread is a checker too: 3 links take 2 helpers, 20 links take 7.
  const std::size_t wanted = std::min(kCheckers, checks.size());
  try {
    for (std::size_t i = 1; i < wanted; ++i) helpers.emplace_back(checker);
  } catch (const std::system_error&) {
    // fewer helpers: the checks take longer
  }
  checker();
  for (auto& t : helpers) t.join();

  int dropped = 0;
  RTC::Logger log("links");
  for (auto& check : checks) {
    const PeerStatus& status = check.status;
    if (status.state == PeerState::Gone || status.state == PeerState::Foreign) {
      bool watched = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto before = links_.size();
        links_.erase(std::remove_if(links_.begin(), links_.end(), [&](const Link& l) { return l.id == check.id; }),
                     links_.end());
        // Only the caller that really removed the link goes on to report it, so `gone` is called
        // once even if two checks overlap.
        watched = links_.size() != before;
      }
      if (!watched) continue;  // disconnected meanwhile
      log.write(RTC::Logger::RTL_WARN,
                quarn::sprintf("%s: peer is %s (%s); connection %s dropped", check.what.c_str(),
                               status.state == PeerState::Gone ? "gone" : "not what the connection needs",
                               status.why.c_str(), check.id.c_str()));
      if (check.events.gone) check.events.gone();
      ++dropped;
      continue;
    }
    const bool lost = status.state == PeerState::Lost;
    bool changed = false;
    if (!record(check.id, lost, &changed)) continue;
    if (changed && lost) {
      log.write(RTC::Logger::RTL_WARN,
                quarn::sprintf("%s: peer does not answer (%s); connection %s kept as lost, retried", check.what.c_str(),
                               status.why.c_str(), check.id.c_str()));
    } else if (changed) {
      log.write(RTC::Logger::RTL_WARN, quarn::sprintf("%s: peer answers again; connection %s carries on",
                                                      check.what.c_str(), check.id.c_str()));
    }
    if (check.events.lost) check.events.lost(lost);
  }
  return dropped;
}

void LinkMonitor::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    cv_.wait_for(lock, std::chrono::duration<double>(period_s_), [this] { return stop_ || soon_; });
    if (stop_) break;
    // Cleared before the check, so a request that arrives during it causes another round straight
    // away.
    soon_ = false;
    lock.unlock();
    // An exception leaving the thread function would end the process.
    try {
      checkNow();
    } catch (...) {
      RTC::Logger("links").write(RTC::Logger::RTL_ERROR, "link check failed; the next one follows");
    }
    lock.lock();
  }
}

}  // namespace morlet
