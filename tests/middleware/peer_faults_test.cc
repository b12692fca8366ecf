// Faults of peers in other processes, with real processes: a reader stopped
// by SIGSTOP, a peer that disconnects while it is written to, a client that
// floods a port and then ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MorletDataTypes.hh"
#include "record_collector.h"
#include "system_fixture.h"

using test_support::RecordCollector;
using test_system::eventually;

namespace {

const std::vector<std::string> kTicker = {"manager.modules.load=RelayModule", "manager.components.create=Ticker",
                                          "corba.call_timeout_ms=300"};
const std::vector<std::string> kEcho = {"manager.modules.load=RelayModule", "manager.components.create=Echo"};

double seconds(const RTC::Time& t) { return t.sec + t.nsec * 1e-9; }

// The longest time between the stamps of consecutive records from `from` on.
double longestGap_s(const std::vector<RTC::TimedLong>& records, std::size_t from) {
  double gap = 0;
  for (std::size_t i = from + 1; i < records.size(); ++i) {
    gap = std::max(gap, seconds(records[i].tm) - seconds(records[i - 1].tm));
  }
  return gap;
}

// The state of Ticker0's connection to Echo0.in: -1 when there is none, 1
// when lost, 0 when not.
int stoppedLink(morlet::control::Control& control) {
  const Morlet::PortInfo port = control.port({"Ticker0", "count"});
  for (CORBA::ULong i = 0; i < port.connections.length(); ++i) {
    if (std::string(port.connections[i].peer.in()) == "Echo0.in") return port.connections[i].lost ? 1 : 0;
  }
  return -1;
}

TEST(HungPeer, a_stopped_reader_slows_neither_the_writers_cycle_nor_its_other_connections) {
  test_system::System sys;
  sys.startManager("writer", kTicker, {"Ticker0"});
  auto& reader = sys.startManager("reader", kEcho, {"Echo0"});
  auto& control = sys.control();
  control.activate("Echo0");
  control.connect("Ticker0.count", "Echo0.in", "to-stopped", nullptr);
  RecordCollector<RTC::TimedLong> direct, echoed;
  morlet::control::PortReader direct_reader(control, "Ticker0.count", direct.handler());
  morlet::control::PortReader echo_reader(control, "Echo0.out", echoed.handler());
  control.activate("Ticker0");
  ASSERT_TRUE(eventually([&] { return echoed.size() >= 10; })) << "the reader's process relays the counts";

  reader.signal(SIGSTOP);
  // Cycles of 10 ms: two seconds of them while the reader cannot take one,
  // and its connection is shown lost.
  const std::size_t before = direct.size();
  const bool went_on = eventually([&] { return direct.size() >= before + 200; }, 20.0);
  const bool shown_lost = eventually([&] { return stoppedLink(control) == 1; }, 20.0);
  const std::size_t echoed_while_stopped = echoed.size();
  reader.signal(SIGCONT);
  ASSERT_TRUE(went_on) << "the writer's other connection starved: " << direct.size() - before << " samples";
  EXPECT_TRUE(shown_lost) << "the stopped reader's connection is not shown lost";

  const auto records = direct.records();
  // A write that waited for the stopped reader would stretch its cycle to
  // the call time-out (300 ms) or more.
  EXPECT_LT(longestGap_s(records, before), 0.25) << "the writer's cycle stretched";
  bool consecutive = true;
  for (std::size_t i = before + 1; i < records.size(); ++i) consecutive = consecutive && records[i].data == records[i - 1].data + 1;
  EXPECT_TRUE(consecutive) << "the other connection lost samples";

  // The stopped reader's connection stays and carries data again.
  ASSERT_TRUE(eventually([&] { return echoed.size() > echoed_while_stopped + 10; }, 20.0))
      << "no data reached the reader after SIGCONT";
  EXPECT_TRUE(eventually([&] { return stoppedLink(control) == 0; })) << "still shown lost after SIGCONT";
  EXPECT_EQ(control.port({"Ticker0", "count"}).connections.length(), 2u);
  EXPECT_NE(sys.log("writer").find("samples for Echo0.in dropped"), std::string::npos) << sys.log("writer");
}

}  // namespace
