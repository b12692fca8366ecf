// Faults of peers in other processes, with real processes: a reader stopped
// by SIGSTOP, a peer that disconnects while it is written to, a client that
// floods a port and then ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MorletDataTypes.hh"
#include "record_collector.h"
#include "run_program.h"
#include "system_fixture.h"

using test_support::eventually;
using test_support::RecordCollector;

namespace {

const std::vector<std::string> kTicker = {"manager.modules.load=RelayModule", "manager.components.create=Ticker",
                                          "corba.call_timeout_ms=300"};
const std::vector<std::string> kEcho = {"manager.modules.load=RelayModule", "manager.components.create=Echo"};

std::string readLog(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
  ASSERT_TRUE(eventually("ten counts relayed by the reader's process", [&] { return echoed.size() >= 10; }))
      << "the reader's process relays the counts";

  reader.signal(SIGSTOP);
  // Cycles of 10 ms: two seconds of them while the reader cannot take one,
  // and its connection is shown lost.
  const std::size_t before = direct.size();
  const bool went_on = eventually(
      "200 more records on the live connection", [&] { return direct.size() >= before + 200; }, 20.0);
  const bool shown_lost = eventually(
      "the stopped peer's connection shown lost", [&] { return stoppedLink(control) == 1; }, 20.0);
  // The control tool asks every component at once with a short time-out:
  // the stopped one is marked, the others are listed as usual.
  const auto list_start = std::chrono::steady_clock::now();
  const auto listed =
      test_support::runProgram({std::string(TEST_BIN_DIR) + "/morletctl", "-n", sys.naming(), "list"}, 30.0, true);
  const double list_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - list_start).count();
  const std::size_t echoed_while_stopped = echoed.size();
  reader.signal(SIGCONT);
  ASSERT_TRUE(went_on) << "the writer's other connection starved: " << direct.size() - before << " samples";
  EXPECT_TRUE(shown_lost) << "the stopped reader's connection is not shown lost";
  EXPECT_EQ(listed.exit_code, 0) << listed.out;
  EXPECT_NE(listed.out.find("Echo0                            NOT ANSWERING"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Ticker0                          ACTIVE  1 connection LOST"), std::string::npos)
      << listed.out;
  // A call to the stopped process waits for the list's 2 s time-out, not
  // the 10 s of other calls.
  EXPECT_LT(list_s, 8.0) << listed.out;

  const auto records = direct.records();
  // A write that waited for the stopped reader would stretch its cycle to
  // the call time-out (300 ms) or more.
  EXPECT_LT(longestGap_s(records, before), 0.25) << "the writer's cycle stretched";
  bool consecutive = true;
  for (std::size_t i = before + 1; i < records.size(); ++i)
    consecutive = consecutive && records[i].data == records[i - 1].data + 1;
  EXPECT_TRUE(consecutive) << "the other connection lost samples";

  // The stopped reader's connection stays and carries data again.
  ASSERT_TRUE(eventually(
      "ten more counts relayed after SIGCONT", [&] { return echoed.size() > echoed_while_stopped + 10; }, 20.0))
      << "no data reached the reader after SIGCONT";
  EXPECT_TRUE(eventually("the connection no longer shown lost", [&] { return stoppedLink(control) == 0; }))
      << "still shown lost after SIGCONT";
  EXPECT_EQ(control.port({"Ticker0", "count"}).connections.length(), 2u);
  EXPECT_NE(sys.log("writer").find("samples for Echo0.in dropped"), std::string::npos) << sys.log("writer");
}

// Resident memory of a process in bytes, from /proc; 0 once it is gone.
std::size_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long kib = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %lu kB", &kib) == 1) return static_cast<std::size_t>(kib) * 1024;
  }
  return 0;
}

// Sixteen connections of large samples into one in-port that reads
// nothing: the port as a whole keeps its budget, whatever the number of
// connections, and the process keeps only what the call in progress
// receives besides.
TEST(PortMemory, a_client_that_floods_a_port_on_many_connections_and_ends_leaves_memory_within_the_budget) {
  constexpr std::size_t kBudget = std::size_t{8} << 20;  // ports.buffer_bytes
  constexpr std::size_t kSample = std::size_t{4} << 20;
  constexpr int kConnections = 16;
  constexpr int kSamples = 6;
  test_system::System sys;
  std::vector<std::string> settings = kEcho;
  settings.push_back("ports.buffer_bytes=" + std::to_string(kBudget));
  auto& target = sys.startManager("target", settings, {"Echo0"});
  // Echo0 stays inactive: it reads nothing, so every sample waits in a buffer.
  const std::size_t before = residentBytes(target.pid());
  ASSERT_GT(before, 0u);

  morlet::control::SpawnOptions flood;
  flood.argv = {std::string(TEST_BIN_DIR) + "/flood_client",
                sys.naming(),
                "Echo0.frame",
                std::to_string(kConnections),
                std::to_string(kSamples),
                std::to_string(kSample)};
  flood.log_file = sys.dir() + "/flood.log";
  std::size_t peak = before;
  std::atomic<bool> flooding{true};
  std::thread watcher([&] {
    while (flooding) {
      peak = std::max(peak, residentBytes(target.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::optional<int> status;
  {
    morlet::control::Process client(flood);
    status = client.wait(120.0);
  }
  const Morlet::PortInfo flooded = sys.control().port({"Echo0", "frame"});
  // The connections go with the client that made them.
  const bool gone = eventually("the flooding client's connections gone", [&] {
    return sys.control().port({"Echo0", "frame"}).connections.length() == 0;
  });
  flooding = false;
  watcher.join();
  ASSERT_TRUE(status.has_value()) << "the flood client did not end";
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << readLog(sys.dir() + "/flood.log");
  EXPECT_TRUE(gone) << "the flood client's connections outlived it";
  // What did not fit was dropped and counted, as the control tool shows.
  std::uint64_t unread = 0, dropped = 0;
  for (CORBA::ULong i = 0; i < flooded.connections.length(); ++i) {
    unread += flooded.connections[i].unread;
    dropped += flooded.connections[i].dropped;
  }
  EXPECT_LE(unread * kSample, kBudget);
  // (Unless the link monitor has dropped a connection of the ended client
  // already.)
  if (flooded.connections.length() == static_cast<CORBA::ULong>(kConnections)) {
    EXPECT_EQ(unread + dropped, static_cast<std::uint64_t>(kConnections * kSamples));
  }

  // The budget, and the sample the ORB is receiving in the call in progress
  // (the flooding client makes one call at a time) with room for the
  // allocator's and the ORB's buffers. Held per connection, the samples
  // would take 16 times the budget.
  const std::size_t bound = before + kBudget + 4 * kSample;
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident memory says nothing about the "
                  "port's budget in this build (the connections went, as checked above)";
#endif
  EXPECT_LT(peak, bound) << "resident: " << (before >> 20) << " MiB before, " << (peak >> 20)
                         << " MiB at most while flooded (bound " << (bound >> 20) << " MiB)";
  // What the connections held goes back to the allocator when they go (the
  // last connection's removal may still be giving it back when the list is
  // empty). It hands the system all of it but the top of its heaps, which it
  // keeps up to its trim threshold (twice the largest block it has given
  // back, here two samples) for the next samples: seen 13 MiB above the
  // start after this flood of 16 connections.
  std::size_t after = 0;
  const ::testing::AssertionResult given_back = eventually("the flooded memory given back to the system", [&] {
    after = residentBytes(target.pid());
    return after < before + kBudget + 2 * kSample;
  });
  EXPECT_TRUE(given_back) << (after >> 20) << " MiB resident, " << (before >> 20) << " MiB before the flood";
}

TEST(Disconnection, a_reader_that_goes_while_written_to_fast_is_told_gone_once) {
  test_system::System sys;
  std::vector<std::string> fast = kTicker;
  fast.push_back("Ticker0.exec_cxt.periodic.rate=1000");
  sys.startManager("writer", fast, {"Ticker0"});
  sys.startManager("reader", kEcho, {"Echo0"});
  auto& control = sys.control();
  const std::string id = control.connect("Ticker0.count", "Echo0.in", "", nullptr);
  RecordCollector<RTC::TimedLong> direct;
  morlet::control::PortReader direct_reader(control, "Ticker0.count", direct.handler());
  control.activate("Ticker0");
  ASSERT_TRUE(eventually("an unread sample at Echo0.in", [&] {
    return control.port({"Echo0", "in"}).connections[0].unread > 0;
  })) << "nothing reached the reader";

  // The reader's end goes while samples keep coming at 1 kHz.
  Morlet::ComponentControl_var echo = control.component("Echo0");
  ASSERT_TRUE(echo->detach(id.c_str()));
  ASSERT_TRUE(eventually("the dead reader's connection dropped", [&] { return stoppedLink(control) == -1; }))
      << "the writer kept the connection";
  const std::size_t seen = direct.size();
  ASSERT_TRUE(eventually("500 more records on the live connection", [&] { return direct.size() > seen + 500; }))
      << "the writer stopped writing";
  const std::string log = sys.log("writer");
  std::size_t told = 0;
  for (auto at = log.find("peer is gone"); at != std::string::npos; at = log.find("peer is gone", at + 1)) ++told;
  EXPECT_EQ(told, 1u) << log;
  EXPECT_EQ(log.find("last message repeated"), std::string::npos) << log;
}

struct PortSetting {
  const char* name;
  const char* value;
};

class PortSettings : public ::testing::TestWithParam<PortSetting> {};

TEST_P(PortSettings, a_manager_refuses_a_port_or_server_limit_that_is_not_a_positive_whole_number) {
  const std::string value = GetParam().value;
  for (const std::string key : {"ports.buffer_bytes", "ports.connections_max", "corba.server_threads"}) {
    const auto result = test_support::runProgram(
        {std::string(TEST_BIN_DIR) + "/morlet-manager", "-o", "corba.naming_service=", "-o", key + "=" + value}, 20.0,
        true);
    EXPECT_EQ(result.exit_code, 1) << key << ": " << result.out;
    EXPECT_NE(result.out.find(key + " '" + value + "' is not a positive whole number"), std::string::npos)
        << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PortSettings,
                         ::testing::Values(PortSetting{"zero", "0"}, PortSetting{"negative", "-1"},
                                           PortSetting{"a_word", "lots"}, PortSetting{"a_fraction", "1.5"},
                                           PortSetting{"empty", ""}),
                         [](const ::testing::TestParamInfo<PortSetting>& p) { return std::string(p.param.name); });

}  // namespace
