// Memory of data ports in a manager's process: camera frames that go round
// a connection without fresh allocations or fresh pages.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "MorletDataTypes.hh"
#include "morlet/DataPort.h"
#include "morlet/Manager.h"

// Array allocations of at least this size are counted: the buffers of
// sequences (omniORB allocates them with new[]), a frame's among them.
namespace {
constexpr std::size_t kLargeAllocation = 64 * 1024;
std::atomic<long> g_large_allocations{0};
}  // namespace

void* operator new[](std::size_t size) {
  if (size >= kLargeAllocation) ++g_large_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (size >= kLargeAllocation) ++g_large_allocations;
  return std::malloc(size ? size : 1);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
    head_.assign(bytes, bytes + in_.splitHead());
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
      ASSERT_TRUE(in_.deliverSplit(id_, head_.data(), head_.size(), omni::myByteOrder != 0, body));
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
      << "the port allocated " << made - kCountedFrames * ownAllocationsPerFrame() << " buffers for "
      << kCountedFrames << " frames";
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
