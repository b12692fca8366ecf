// Memory of data ports: camera frames that go round a connection without
// fresh allocations or fresh pages in a manager's process, and ports that
// hold no more than their budget whatever their connections and samples.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "MorletDataTypes.hh"
#include "morlet/DataTransport.h"
#include "morlet/Manager.h"

// Array allocations of at least this size are counted, with the bytes they
// hold: the buffers of sequences (omniORB allocates them with new[]), those
// of frames and large samples among them.
namespace {
constexpr std::size_t kLargeAllocation = 64 * 1024;
std::atomic<long> g_large_allocations{0};
std::atomic<long long> g_large_bytes{0};  // allocated and not freed yet
std::atomic<long long> g_large_peak{0};   // the most g_large_bytes reached

void* allocateArray(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  const std::size_t usable = p ? malloc_usable_size(p) : 0;
  if (usable >= kLargeAllocation) {
    ++g_large_allocations;
    const long long now = g_large_bytes += static_cast<long long>(usable);
    long long peak = g_large_peak;
    while (now > peak && !g_large_peak.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void freeArray(void* p) {
  if (!p) return;
  const std::size_t usable = malloc_usable_size(p);
  if (usable >= kLargeAllocation) g_large_bytes -= static_cast<long long>(usable);
  std::free(p);
}
}  // namespace

void* operator new[](std::size_t size) {
  if (void* p = allocateArray(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateArray(size); }
void operator delete[](void* p) noexcept { freeArray(p); }
void operator delete[](void* p, std::size_t) noexcept { freeArray(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freeArray(p); }

namespace {

constexpr CORBA::ULong kFrameBytes = 921600;  // 640 x 480 x 3, the camera's frame
constexpr int kWarmFrames = 4;
constexpr int kCountedFrames = 32;

// The process is a manager's, with what the manager sets for its process.
void becomeManagerProcess() {
  static char name[] = "port_memory_test";
  static char* argv[] = {name, nullptr};
  RTC::Manager::init(1, argv);
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// How a frame reaches the in-port.
enum class Path {
  Written,   // written by an out-port of this process
  Received,  // from another process: the ORB hands over a fresh buffer of bytes, taken in two parts
};

// One connection that frames go round: each is delivered, then read into
// the component's record.
class FrameRound : public ::testing::TestWithParam<Path> {
 protected:
  static void SetUpTestSuite() { becomeManagerProcess(); }

  void SetUp() override {
    id_ = morlet::connectLocal(out_, in_, "frames", nullptr);
    ASSERT_FALSE(id_.empty());
    out_record_.tm.sec = out_record_.tm.nsec = 0;
    out_record_.data.length(kFrameBytes);
    std::memset(out_record_.data.get_buffer(), 1, kFrameBytes);
    // The stamp and count as a sender sends them before the bytes.
    cdrMemoryStream stream;
    out_record_ >>= stream;
    const auto* bytes = static_cast<const unsigned char*>(stream.bufPtr());
    head_.assign(bytes, bytes + morlet::transport(in_).splitHead());
  }

  // Sends frame `k` (its bytes all k) and reads it.
  void roundTrip(int k) {
    const auto mark = static_cast<CORBA::Octet>(k);
    if (GetParam() == Path::Written) {
      std::memset(out_record_.data.get_buffer(), mark, kFrameBytes);
      out_.write();
    } else {
      _CORBA_Unbounded_Sequence_Octet body;
      body.length(kFrameBytes);
      std::memset(body.get_buffer(), mark, kFrameBytes);  // as the ORB writes what it receives
      ASSERT_TRUE(morlet::transport(in_).deliverSplit(id_, head_.data(), head_.size(), omni::myByteOrder != 0, body));
    }
    ASSERT_TRUE(in_.read());
    ASSERT_EQ(in_record_.data.length(), kFrameBytes);
    ASSERT_EQ(in_record_.data[kFrameBytes - 1], mark);
  }

  // The allocations that the test itself makes per frame: the ORB's buffer
  // of a received frame.
  long ownAllocationsPerFrame() const { return GetParam() == Path::Received ? 1 : 0; }

  RTC::TimedOctetSeq out_record_, in_record_;
  RTC::OutPort<RTC::TimedOctetSeq> out_{"out", out_record_};
  RTC::InPort<RTC::TimedOctetSeq> in_{"in", in_record_};
  std::string id_;
  std::vector<unsigned char> head_;
};

void PrintTo(Path path, std::ostream* out) { *out << (path == Path::Written ? "written" : "received"); }

std::string pathName(const ::testing::TestParamInfo<Path>& info) {
  return info.param == Path::Written ? "written_in_this_process" : "received_from_another_process";
}

}  // namespace

// Buffers go round between the port and the reader's record: once each
// holds a frame, a frame of the same size needs no new one.
TEST_P(FrameRound, frames_of_one_size_need_no_fresh_allocation_once_buffers_go_round) {
  for (int k = 0; k < kWarmFrames; ++k) roundTrip(k);
  const long before = g_large_allocations;
  for (int k = 0; k < kCountedFrames; ++k) roundTrip(kWarmFrames + k);
  const long made = g_large_allocations - before;
  EXPECT_EQ(made, kCountedFrames * ownAllocationsPerFrame())
      << "the port allocated " << made - kCountedFrames * ownAllocationsPerFrame() << " buffers for " << kCountedFrames
      << " frames";
}

// Under the manager's process settings memory freed by one frame serves the
// next: a frame in fresh memory would cost 225 page faults (921,600 bytes in
// 4 KiB pages).
TEST_P(FrameRound, frames_of_one_size_cost_no_fresh_pages_in_a_manager_process) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine and hands out fresh memory";
#endif
  for (int k = 0; k < kWarmFrames; ++k) roundTrip(k);
  const long before = minorFaults();
  for (int k = 0; k < kCountedFrames; ++k) roundTrip(kWarmFrames + k);
  const long faults = minorFaults() - before;
  EXPECT_LT(faults, kCountedFrames * 10) << faults << " page faults for " << kCountedFrames << " frames";
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameRound, ::testing::Values(Path::Written, Path::Received), pathName);

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A byte budget of the test's own for every port, the one before again
// afterwards.
class PortBudget : public ::testing::Test {
 protected:
  void TearDown() override { morlet::setPortLimits(saved_); }
  static void setBudget(std::size_t bytes) {
    morlet::PortLimits limits;
    limits.port_bytes = bytes;
    morlet::setPortLimits(limits);
  }

 private:
  morlet::PortLimits saved_ = morlet::portLimits();
};

void fill(RTC::TimedOctetSeq& record, CORBA::ULong sec, std::size_t bytes) {
  record.tm.sec = sec;
  record.tm.nsec = 0;
  record.data.length(static_cast<CORBA::ULong>(bytes));
  std::memset(record.data.get_buffer(), static_cast<int>(sec), bytes);
}

}  // namespace

// Sixteen connections into one in-port, none read: each would keep its own
// share of samples (64 and the byte limit apiece) if the bound were per
// connection; the port as a whole keeps its budget, and the newest sample
// of every connection, the one read included, gets in.
TEST_F(PortBudget, many_connections_of_large_samples_hold_no_more_than_the_port_budget) {
  constexpr std::size_t kBudget = 4 * kMiB;
  constexpr int kConnections = 16;
  constexpr CORBA::ULong kSamples = 8;
  setBudget(kBudget);
  RTC::TimedOctetSeq out_record, in_record;
  RTC::OutPort<RTC::TimedOctetSeq> out("out", out_record);
  RTC::InPort<RTC::TimedOctetSeq> in("in", in_record);
  std::vector<std::string> ids;
  for (int k = 0; k < kConnections; ++k) ids.push_back(morlet::connectLocal(out, in, "c" + std::to_string(k), nullptr));
  fill(out_record, 0, kMiB);
  const long long before = g_large_bytes;
  g_large_peak = before;

  for (CORBA::ULong n = 1; n <= kSamples; ++n) {
    fill(out_record, n, kMiB);
    out.write();
    EXPECT_LE(morlet::transport(in).heldBytes(), kBudget) << "after sample " << n;
  }
  EXPECT_LE(g_large_peak - before, static_cast<long long>(kBudget))
      << "the port's records held " << (g_large_peak - before) / kMiB << " MiB at most";
  std::uint64_t kept_or_dropped = 0;
  for (const auto& id : ids) kept_or_dropped += morlet::transport(in).unread(id) + morlet::transport(in).dropped(id);
  EXPECT_EQ(kept_or_dropped, kConnections * kSamples) << "every sample was kept or counted as dropped";
  CORBA::ULong last = 0;
  while (in.read()) last = in_record.tm.sec;
  EXPECT_EQ(last, kSamples) << "the first connection's newest sample is there to be read";
}

namespace {

// How a sample reaches the in-port: written in this process, or received
// from another one whole or in two parts.
enum class Arrival { Written, Encoded, Split };

void PrintTo(Arrival a, std::ostream* out) {
  *out << (a == Arrival::Written ? "written" : a == Arrival::Encoded ? "encoded" : "split");
}

class TooLarge : public PortBudget, public ::testing::WithParamInterface<Arrival> {
 protected:
  // Delivers `record` to the in-port's connection `id` the way the test
  // says; true when the port took it. Large allocations that the delivery
  // makes beyond the bytes that came in are added to `made`.
  bool deliver(RTC::OutPort<RTC::TimedOctetSeq>& out, RTC::InPort<RTC::TimedOctetSeq>& in, const std::string& id,
               const RTC::TimedOctetSeq& record, long* made) {
    cdrMemoryStream stream;
    record >>= stream;
    const auto* bytes = static_cast<const unsigned char*>(stream.bufPtr());
    const bool le = omni::myByteOrder != 0;
    bool taken = true;
    if (GetParam() == Arrival::Split) {
      _CORBA_Unbounded_Sequence_Octet body;  // the buffer the ORB received the bytes in
      body.length(record.data.length());
      std::memcpy(body.get_buffer(), bytes + morlet::transport(in).splitHead(), record.data.length());
      const long before = g_large_allocations;
      taken = morlet::transport(in).deliverSplit(id, bytes, morlet::transport(in).splitHead(), le, body);
      *made += g_large_allocations - before;
    } else {
      const long before = g_large_allocations;
      if (GetParam() == Arrival::Written) {
        taken = out.write(record);
      } else {
        taken = morlet::transport(in).deliverEncoded(id, bytes, stream.bufSize(), le);
      }
      *made += g_large_allocations - before;
    }
    return taken;
  }
};

std::string arrivalName(const ::testing::TestParamInfo<Arrival>& info) {
  return info.param == Arrival::Written   ? "written_in_this_process"
         : info.param == Arrival::Encoded ? "received_whole"
                                          : "received_in_two_parts";
}

}  // namespace

// A sample larger than the whole budget never fits: it is dropped before
// any record is made for it, counted on its connection and told once (the
// logger holds back the repeats); the connection stays and takes what fits.
TEST_P(TooLarge, a_sample_larger_than_the_whole_budget_is_dropped_counted_and_told) {
  setBudget(kMiB);
  std::ostringstream log;
  morlet::LogSettings::setSink(&log);
  RTC::TimedOctetSeq out_record, in_record, large, small;
  RTC::OutPort<RTC::TimedOctetSeq> out("out", out_record);
  // One reader per case: the logger would hold back a line of an earlier case.
  RTC::InPort<RTC::TimedOctetSeq> in(arrivalName({GetParam(), 0}).c_str(), in_record);
  in.setOwnerName("Reader0");
  const std::string id = morlet::connectLocal(out, in, "frames", nullptr);
  fill(large, 1, 2 * kMiB);
  fill(small, 2, 100 * 1000);

  long made = 0;
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(deliver(out, in, id, large, &made)) << "dropped, not refused";
  EXPECT_EQ(morlet::transport(in).unread(id), 0u);
  EXPECT_EQ(morlet::transport(in).dropped(id), 3u);
  EXPECT_EQ(morlet::transport(in).heldBytes(), 0u);
  EXPECT_EQ(made, 0) << "records were made for samples that were dropped";
  morlet::LogSettings::setSinkToStderr();
  const std::string text = log.str();
  const std::string told = in.fullName() +
                           ": dropped a sample of 2097164 bytes on connection frames: larger "
                           "than the port's whole budget of 1048576 bytes (ports.buffer_bytes)";
  EXPECT_NE(text.find(told), std::string::npos) << text;
  EXPECT_EQ(text.find(told), text.rfind(told)) << "told once, the repeats held back:\n" << text;

  EXPECT_TRUE(deliver(out, in, id, small, &made));
  EXPECT_EQ(morlet::transport(in).unread(id), 1u) << "the connection takes what fits";
  ASSERT_TRUE(in.read());
  EXPECT_EQ(in_record.tm.sec, 2u);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, TooLarge, ::testing::Values(Arrival::Written, Arrival::Encoded, Arrival::Split),
                         arrivalName);
