// Large samples meeting faults across real processes: a reader of frames
// through shared memory stopped (SIGSTOP) past the writer's call time-out
// while frames flow, and one process flooded with large samples from 16
// connections at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MorletDataTypes.hh"
#include "morlet/cdr_input.h"
#include "system_fixture.h"

using morlet::control::PortReader;
using morlet::control::PortWriter;
using test_support::eventually;

namespace {

std::string readLog(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr CORBA::ULong kFrameBytes = 921600;

// The bytes of frame `k`: every 4-byte word tells the frame and its place,
// so that no part of another frame passes for this one.
std::uint32_t frameWord(CORBA::ULong k, std::size_t word) {
  return static_cast<std::uint32_t>(k * 2654435761u) ^ static_cast<std::uint32_t>(word * 40503u + 1);
}

std::vector<unsigned char> encodedFrame(CORBA::ULong k) {
  RTC::TimedOctetSeq frame;
  frame.tm.sec = k;
  frame.tm.nsec = 0;
  frame.data.length(kFrameBytes);
  for (std::size_t w = 0; w < kFrameBytes / 4; ++w) {
    const std::uint32_t value = frameWord(k, w);
    std::memcpy(frame.data.get_buffer() + 4 * w, &value, 4);
  }
  cdrMemoryStream stream(0, true);
  frame >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

// Whether `frame` carries the bytes written with its stamp.
bool asWritten(const RTC::TimedOctetSeq& frame) {
  if (frame.data.length() != kFrameBytes) return false;
  const CORBA::Octet* bytes = frame.data.get_buffer();
  for (std::size_t w = 0; w < kFrameBytes / 4; ++w) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + 4 * w, 4);
    if (value != frameWord(frame.tm.sec, w)) return false;
  }
  return true;
}

// Frames written by Relay0 (process "writer") go through its out-port's
// shared memory to Echo0 (process "reader"), whose copies come back to this
// test. The reader is stopped past the writer's call time-out, again and
// again, while frames keep coming: a call that met no answer lets its
// sample go, and its block of shared memory takes a later frame while the
// stopped reader still holds the request that names it. When the reader
// goes on, no frame may reach it with bytes other than the ones written
// with its stamp: a request whose block was taken again is dropped and
// counted on its connection.
TEST(StoppedReader, no_frame_arrives_with_bytes_other_than_the_ones_written_with_its_stamp) {
  test_system::System sys;
  sys.startManager("writer",
                   {"manager.modules.load=RelayModule", "manager.components.create=Relay", "corba.call_timeout_ms=300"},
                   {"Relay0"});
  auto& reader =
      sys.startManager("reader", {"manager.modules.load=RelayModule", "manager.components.create=Echo"}, {"Echo0"});
  auto& control = sys.control();
  const std::string link = control.connect("Relay0.frame_out", "Echo0.frame", "stopped", nullptr);
  std::mutex mutex;
  std::size_t frames = 0, torn = 0;
  std::vector<std::string> torn_seen;
  std::atomic<CORBA::ULong> last_seen{0};
  PortReader back(control, "Echo0.frame_out", [&](const unsigned char* data, std::size_t size, bool le) {
    RTC::TimedOctetSeq frame;
    morlet::CdrInput in(data, size, le);
    frame <<= in;
    const bool intact = asWritten(frame);
    std::lock_guard<std::mutex> lock(mutex);
    ++frames;
    last_seen = frame.tm.sec;
    if (!intact) {
      ++torn;
      if (torn_seen.size() < 5) {
        std::uint32_t first = 0;
        if (frame.data.length() >= 4) std::memcpy(&first, frame.data.get_buffer(), 4);
        torn_seen.push_back("stamp " + std::to_string(frame.tm.sec) + ", " + std::to_string(frame.data.length()) +
                            " bytes, first word " + std::to_string(first));
      }
    }
  });
  control.activate("Relay0");
  control.activate("Echo0");

  // Frames at some 150 a second, each of its own bytes, made ahead: the
  // writer's port keeps taking blocks of its shared memory.
  constexpr CORBA::ULong kKinds = 64;
  std::vector<std::vector<unsigned char>> made;
  for (CORBA::ULong k = 0; k < kKinds; ++k) made.push_back(encodedFrame(k));
  std::atomic<bool> writing{true};
  std::atomic<CORBA::ULong> written{0};
  std::string writer_failure;
  std::thread feeder([&] {
    try {
      PortWriter writer(control, "Relay0.frame");
      // Stamps cycle through the frames made: every stamp has its own bytes.
      for (CORBA::ULong n = 0; writing; ++n) {
        writer.write(made[n % kKinds], omni::myByteOrder != 0);
        written = n + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
      }
    } catch (const std::exception& e) {
      writer_failure = e.what();
    }
  });
  const bool flowing = eventually("frames through the reader", [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return frames >= 20;
  });
  // Each stop outlasts the call time-out (300 ms) and the retries after it
  // (0.1 s, 0.2 s, 0.4 s ...), and frames flow between the stops.
  constexpr int kStops = 6;
  for (int stop = 0; flowing && stop < kStops; ++stop) {
    reader.signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    reader.signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  std::size_t after_stops = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    after_stops = frames;
  }
  const bool flows_again = eventually("frames after the last stop", [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return frames >= after_stops + 20;
  });
  writing = false;
  feeder.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  ASSERT_TRUE(flowing) << "no frames came through the reader";
  EXPECT_TRUE(writer_failure.empty()) << writer_failure;
  EXPECT_TRUE(flows_again) << "frames stopped after the reader went on";
  std::uint64_t dropped = 0;
  const Morlet::PortInfo port = control.port({"Echo0", "frame"});
  for (CORBA::ULong i = 0; i < port.connections.length(); ++i) {
    if (link == port.connections[i].id.in()) dropped = port.connections[i].dropped;
  }
  std::lock_guard<std::mutex> lock(mutex);
  std::string seen;
  for (const auto& s : torn_seen) seen += "\n  " + s;
  EXPECT_EQ(torn, 0u) << torn << " of " << frames << " frames carried bytes other than their own:" << seen;
  // The stops met the case: requests whose blocks had been taken back were
  // dropped and counted at the reader.
  EXPECT_GT(dropped, 0u) << "no request met a block taken back";
  std::printf("%zu frames written, %zu came back, %llu dropped at the reader\n", static_cast<std::size_t>(written),
              frames, static_cast<unsigned long long>(dropped));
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

// The most resident memory of process `pid` while `run` runs.
template <class Run>
std::size_t peakWhile(pid_t pid, Run run) {
  std::size_t peak = residentBytes(pid);
  std::atomic<bool> running{true};
  std::thread watcher([&] {
    while (running) {
      peak = std::max(peak, residentBytes(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  run();
  running = false;
  watcher.join();
  return peak;
}

// Sixteen flooding clients at once, one connection each, each writing
// `samples` records of `bytes` bytes into Echo0.frame; returns when all have
// ended; returns how each ended.
std::vector<std::string> flood(test_system::System& sys, const std::string& tag, int samples, std::size_t bytes) {
  std::vector<std::unique_ptr<morlet::control::Process>> clients;
  for (int i = 0; i < 16; ++i) {
    morlet::control::SpawnOptions options;
    options.argv = {std::string(TEST_BIN_DIR) + "/flood_client",
                    sys.naming(),
                    "Echo0.frame",
                    "1",
                    std::to_string(samples),
                    std::to_string(bytes)};
    options.log_file = sys.dir() + "/" + tag + "-" + std::to_string(i) + ".log";
    clients.push_back(std::make_unique<morlet::control::Process>(options));
  }
  std::vector<std::string> statuses;
  for (auto& client : clients) {
    const std::optional<int> status = client->wait(120.0);
    EXPECT_TRUE(status.has_value()) << "a flooding client did not end";
    statuses.push_back(status ? morlet::control::describeStatus(*status) : "running");
  }
  return statuses;
}

// One process, an in-port that reads nothing, flooded from 16 connections at
// once: with samples that its budget takes, then with samples larger than
// its budget. Whatever the number of connections and the size the peers
// send, the process holds for samples arriving through the ORB at most its
// in-port's budget (ports.buffer_bytes) and the calls it receives at once
// (corba.server_threads, each at most corba.max_message_size, which follows
// the budget).
TEST(PortMemory, a_process_flooded_from_16_connections_holds_no_more_than_its_stated_bound) {
  constexpr std::size_t kBudget = std::size_t{8} << 20;  // ports.buffer_bytes
  constexpr std::size_t kThreads = 2;                    // corba.server_threads
  // corba.max_message_size by default: the budget and room for a request's
  // own headers.
  constexpr std::size_t kMessage = kBudget + (std::size_t{64} << 10);
  test_system::System sys;
  auto& target = sys.startManager(
      "target",
      {"manager.modules.load=RelayModule", "manager.components.create=Echo",
       "ports.buffer_bytes=" + std::to_string(kBudget), "corba.server_threads=" + std::to_string(kThreads)},
      {"Echo0"});
  // Echo0 stays inactive: it reads nothing, so every sample waits in a buffer.
  const std::size_t before = residentBytes(target.pid());
  ASSERT_GT(before, 0u);
  // The stated bound, and room for what the allocator keeps of freed
  // blocks (each receiving thread's heap keeps the top of it) and for the
  // ORB's own buffers.
  const std::size_t slack = std::size_t{12} << 20;
  const std::size_t bound = before + kBudget + kThreads * kMessage + slack;

  // Samples the budget takes: 4 MiB each, 16 connections at once.
  std::vector<std::string> taken_ends, oversized_ends;
  const std::size_t taken_peak =
      peakWhile(target.pid(), [&] { taken_ends = flood(sys, "taken", 3, std::size_t{4} << 20); });
  for (std::size_t i = 0; i < taken_ends.size(); ++i) {
    EXPECT_EQ(taken_ends[i], "exited 0") << readLog(sys.dir() + "/taken-" + std::to_string(i) + ".log");
  }
  const bool gone = eventually("the flooding clients' connections gone", [&] {
    return sys.control().port({"Echo0", "frame"}).connections.length() == 0;
  });
  EXPECT_TRUE(gone) << "the flood clients' connections outlived them";
  // Samples larger than the budget (12 MiB): refused at the ORB's message
  // limit before their bodies are taken in.
  const std::size_t oversized_peak =
      peakWhile(target.pid(), [&] { oversized_ends = flood(sys, "oversized", 2, std::size_t{12} << 20); });
  // Each client learns that its call was refused; the flooded process goes
  // on.
  for (std::size_t i = 0; i < oversized_ends.size(); ++i) {
    EXPECT_EQ(oversized_ends[i], "exited 1") << readLog(sys.dir() + "/oversized-" + std::to_string(i) + ".log");
  }
  EXPECT_TRUE(target.running());
  EXPECT_EQ(sys.control().state("Echo0"), "INACTIVE");

#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident memory says nothing about the "
                  "process's bound in this build";
#endif
  EXPECT_LT(taken_peak, bound) << "resident: " << (before >> 20) << " MiB before, " << (taken_peak >> 20)
                               << " MiB at most while flooded with samples the budget takes (bound " << (bound >> 20)
                               << " MiB)\n"
                               << sys.log("target");
  EXPECT_LT(oversized_peak, bound) << "resident: " << (before >> 20) << " MiB before, " << (oversized_peak >> 20)
                                   << " MiB at most while flooded with oversized samples (bound " << (bound >> 20)
                                   << " MiB)\n"
                                   << readLog(sys.dir() + "/oversized-0.log");
  std::printf("resident: %zu MiB before, %zu MiB at most (samples taken), %zu MiB at most (oversized); bound %zu MiB\n",
              before >> 20, taken_peak >> 20, oversized_peak >> 20, bound >> 20);
}

}  // namespace
