// Commands are not data: a component that acts on commands acts on the
// newest one. NewestCommand reads an in-port to its newest sample: every
// sample waiting on the first connection is read and only the last one
// stays in the port's record. The ones passed over, and the ones the
// port's buffer pushed out while it was full, piled up behind a stall and
// are stale: they are counted and never carried out late. A warning says
// how many, at once for the first of a burst and then at most once a
// window, with the count since the last warning:
//   <port>: 30 stale commands dropped; the newest was taken
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "morlet/DataPort.h"
#include "morlet/Logger.h"

namespace morlet {

class NewestCommand {
 public:
  // The least time between two warnings, seconds.
  static constexpr double kWarnWindow_s = 1.0;

  // Takes the newest unread sample of `port`'s first connection into the
  // port's record; true when there was one. `now_s` (seconds on a steady
  // clock) paces the warning, which goes to `log`.
  template <class T>
  bool take(RTC::InPort<T>& port, double now_s, RTC::Logger& log) {
    std::size_t taken = 0;
    while (port.read()) ++taken;
    std::uint64_t stale = taken > 1 ? taken - 1 : 0;
    // Only a buffer that was full can have pushed older samples out, and a
    // full buffer stays full until it is read: the samples pushed out since
    // the last full read all belong to this backlog. A cycle without one
    // costs no more than its reads.
    if (taken >= InPortBase::kBufferLength) stale += pushedOut(port);
    note(stale, now_s, port.name(), log);
    return taken > 0;
  }

  // Stale commands dropped since construction.
  std::uint64_t dropped() const { return dropped_; }

 private:
  // Samples that the first connection's buffer pushed out since the last
  // look at it (all of them for a connection not seen before: they were
  // never read either).
  std::uint64_t pushedOut(const InPortBase& port) {
    const std::vector<RTC::ConnectorInfo> connections = port.connections();
    if (connections.empty()) return 0;
    const std::string& id = connections.front().id;
    const std::uint64_t count = port.dropped(id);
    const std::uint64_t since = id == connection_id_ && count >= pushed_out_ ? count - pushed_out_ : count;
    connection_id_ = id;
    pushed_out_ = count;
    return since;
  }

  void note(std::uint64_t stale, double now_s, const std::string& port, RTC::Logger& log) {
    dropped_ += stale;
    unreported_ += stale;
    if (unreported_ == 0) return;
    // A clock that went back does not hold the warning up.
    if (warned_ && now_s >= last_warning_s_ && now_s - last_warning_s_ < kWarnWindow_s) return;
    if (log.isEnabled(RTC::Logger::RTL_WARN)) {
      log.write(RTC::Logger::RTL_WARN, port + ": " + std::to_string(unreported_) +
                                           (unreported_ == 1 ? " stale command" : " stale commands") +
                                           " dropped; the newest was taken");
    }
    unreported_ = 0;
    warned_ = true;
    last_warning_s_ = now_s;
  }

  std::uint64_t dropped_ = 0;
  std::uint64_t unreported_ = 0;
  bool warned_ = false;
  double last_warning_s_ = 0.0;
  std::string connection_id_;     // the first connection at the last look
  std::uint64_t pushed_out_ = 0;  // its buffer's count of samples pushed out then
};

}  // namespace morlet
