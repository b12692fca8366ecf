// The sending end of a connection to another process, against a receiver in
// this process reached through the ORB: what it queues while the peer holds
// a call, what it drops, what it refuses, and how it follows a peer that
// does not answer.
#include "RemoteSink.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "morlet/Orb.h"

namespace {

// A receiving end whose calls wait at a gate until it is opened; it keeps
// the length and first byte of every sample, and fails the first
// `failures` calls as a peer that does not answer.
class GatedReceiver : public POA_Morlet::DataSink {
 public:
  CORBA::Boolean put(CORBA::Boolean, const Morlet::Octets& data) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    if (failures_ > 0) {
      --failures_;
      throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
    }
    got_.emplace_back(data.length(), data.length() ? data[0] : 0);
    // A timed sequence of doubles in this process's byte order: its first
    // double after the stamp, the count and the padding.
    if (data.length() >= 24) {
      double first = 0;
      std::memcpy(&first, data.get_buffer() + 16, sizeof first);
      doubles_.push_back(first);
    }
    changed_.notify_all();
    return true;
  }
  // Kept apart: the sizes of both parts.
  CORBA::Boolean put_split(CORBA::Boolean, const Morlet::Octets& head, const Morlet::Octets& body) override {
    std::lock_guard<std::mutex> lock(mutex_);
    split_.emplace_back(head.length(), body.length());
    changed_.notify_all();
    return true;
  }
  // Reads nothing from shared memory: the sender sends by put_split.
  CORBA::Short put_shared(CORBA::Boolean, const Morlet::Octets&, CORBA::Long, CORBA::ULongLong, CORBA::ULongLong,
                          CORBA::ULongLong) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++shared_asked_;
    return 2;
  }
  int sharedAsked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shared_asked_;
  }
  std::vector<std::pair<std::size_t, std::size_t>> split() {
    std::lock_guard<std::mutex> lock(mutex_);
    return split_;
  }
  void open(bool open) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  void failFirst(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_ = n;
  }
  bool waitEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= n; });
  }
  bool waitGot(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= n; });
  }
  std::vector<std::pair<std::size_t, unsigned char>> got() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }
  // The first double of every sample long enough to hold one.
  std::vector<double> doubles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return doubles_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int entered_ = 0;
  int failures_ = 0;
  std::vector<std::pair<std::size_t, unsigned char>> got_;
  std::vector<double> doubles_;
  std::vector<std::pair<std::size_t, std::size_t>> split_;
  int shared_asked_ = 0;
};

template <class F>
bool eventually(F&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// `size` bytes, the first of which is `mark`.
morlet::OutgoingSample sampleOf(std::size_t size, unsigned char mark) {
  struct Held {
    std::vector<unsigned char> bytes;
    morlet::EncodedSample sample;
  };
  auto held = std::make_shared<Held>();
  held->bytes.assign(size, 0);
  if (size > 0) held->bytes[0] = mark;
  held->sample = morlet::EncodedSample{held->bytes.data(), size, true};
  morlet::SharedSample shared(held, &held->sample);
  return morlet::OutgoingSample{nullptr, [shared](std::string*) { return shared; }};
}

class RemoteSinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    morlet::OrbSettings settings;
    settings.naming_service.clear();
    settings.max_message_size = "1048576";
    morlet::initOrb(settings);
  }
  static void TearDownTestSuite() { morlet::shutdownOrb(); }

  void SetUp() override {
    receiver_ = addReceiver();
    target_ = Morlet::DataSink::_duplicate(receivers_.back().in());
    info_.id = "conn-test";
    info_.name = "test";
    info_.out_port = "Writer0.out";
    info_.in_port = "Reader0.in";
    limits_ = morlet::portLimits();
  }
  void TearDown() override {
    for (auto* receiver : servants_) receiver->open(true);
    sink_.reset();
    for (const auto& oid : oids_) morlet::rootPoa()->deactivate_object(oid.in());
    morlet::setPortLimits(limits_);
  }
  // A receiving end of the test's own, open; its reference is the last of
  // `receivers_`.
  GatedReceiver* addReceiver() {
    auto* receiver = new GatedReceiver;
    PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
    oids_.emplace_back(poa->activate_object(receiver));
    receiver->_remove_ref();
    CORBA::Object_var ref = poa->id_to_reference(oids_.back().in());
    receivers_.emplace_back(Morlet::DataSink::_narrow(ref));
    servants_.push_back(receiver);
    return receiver;
  }
  static void setBudget(std::size_t bytes) {
    morlet::PortLimits limits;
    limits.port_bytes = bytes;
    morlet::setPortLimits(limits);
  }
  // Bytes the C library's allocator has handed out and not taken back.
  static std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  }
  morlet::RemoteSink& makeSink() {
    sink_ = std::make_unique<morlet::RemoteSink>(info_, target_.in(), 5000, 0, [this] { ++no_answers_; });
    return *sink_;
  }

  GatedReceiver* receiver_ = nullptr;
  std::vector<PortableServer::ObjectId_var> oids_;
  std::vector<Morlet::DataSink_var> receivers_;
  std::vector<GatedReceiver*> servants_;
  Morlet::DataSink_var target_;
  RTC::ConnectorInfo info_;
  morlet::PortLimits limits_;
  std::unique_ptr<morlet::RemoteSink> sink_;
  std::atomic<int> no_answers_{0};
};

TEST_F(RemoteSinkTest, queues_while_the_peer_holds_a_call_and_drops_the_oldest_beyond_64) {
  receiver_->open(false);
  auto& sink = makeSink();
  ASSERT_EQ(sink.put(sampleOf(10, 0)), morlet::DataSink::Result::Ok);
  ASSERT_TRUE(receiver_->waitEntered(1)) << "the first sample's call did not start";
  // The peer holds its call: every further write only queues.
  for (int i = 1; i <= 100; ++i)
    ASSERT_EQ(sink.put(sampleOf(10, static_cast<unsigned char>(i))), morlet::DataSink::Result::Ok);
  EXPECT_EQ(sink.dropped(), 100u - 64u) << "64 queued, the oldest 36 dropped";
  EXPECT_FALSE(sink.waitIdle(0.05));

  receiver_->open(true);
  ASSERT_TRUE(sink.waitIdle(10.0)) << "the queue did not drain";
  const auto got = receiver_->got();
  ASSERT_EQ(got.size(), 65u);
  EXPECT_EQ(got[0].second, 0);
  for (std::size_t k = 1; k < got.size(); ++k) EXPECT_EQ(got[k].second, 36 + k) << "the newest 64, in order";
  EXPECT_FALSE(sink.lost());
}

// The queue bridges the calls: it holds 4 MiB at most, the oldest going
// first, whatever the port's budget allows.
TEST_F(RemoteSinkTest, queues_at_most_4_MiB_while_the_peer_holds_a_call) {
  receiver_->open(false);
  auto& sink = makeSink();
  sink.put(sampleOf(10, 0));
  ASSERT_TRUE(receiver_->waitEntered(1));
  // Five of 700,000 bytes are 3,500,000, six are 4,200,000: more than 4 MiB.
  for (int i = 1; i <= 8; ++i) sink.put(sampleOf(700000, static_cast<unsigned char>(i)));
  EXPECT_EQ(sink.dropped(), 3u);
  receiver_->open(true);
  ASSERT_TRUE(sink.waitIdle(10.0));
  const auto got = receiver_->got();
  ASSERT_EQ(got.size(), 6u);
  for (std::size_t k = 1; k < got.size(); ++k) EXPECT_EQ(got[k].second, 3 + k) << "the newest five, in order";
}

namespace {

// A sample of n doubles: 16 + 8n bytes in CDR (stamp, count, padding to the
// doubles), its first double `mark`.
void fillDoubles(RTC::TimedDoubleSeq& record, CORBA::ULong n, double mark) {
  record.tm.sec = record.tm.nsec = 0;
  record.data.length(n);
  for (CORBA::ULong i = 0; i < n; ++i) record.data[i] = mark;
}

// 25,000 doubles: 200,016 bytes in CDR, encoded into a buffer of 200,024
// (the encoding stream's 8 bytes of alignment room). Five such buffers fit
// in 1 MiB (1,000,120 bytes), six do not.
constexpr CORBA::ULong kDoubles = 25000;
constexpr std::size_t kSampleBytes = 200016;
constexpr std::size_t kBudget = std::size_t{1} << 20;

}  // namespace

// A peer that holds its call keeps the sample it is sending; the samples
// after it wait. Once the port's budget is full, the oldest waiting sample
// goes from every queue that holds it, counted as dropped there.
TEST_F(RemoteSinkTest, an_out_port_keeps_its_budget_by_dropping_the_oldest_waiting_sample) {
  setBudget(kBudget);
  RTC::TimedDoubleSeq record;
  RTC::OutPort<RTC::TimedDoubleSeq> out("out", record);
  receiver_->open(false);
  auto remote = std::make_shared<morlet::RemoteSink>(info_, target_.in(), 5000, 0, nullptr);
  ASSERT_TRUE(morlet::transport(out).addSink(remote));
  fillDoubles(record, kDoubles, 0);
  ASSERT_TRUE(out.write());
  ASSERT_TRUE(receiver_->waitEntered(1)) << "the first sample's call did not start";
  for (int mark = 1; mark <= 10; ++mark) {
    fillDoubles(record, kDoubles, mark);
    EXPECT_TRUE(out.write()) << "sample " << mark << " waits, an older one makes room";
    EXPECT_LE(morlet::transport(out).heldBytes(), kBudget);
  }
  // One sample in the call, four waiting: 6 of the 10 went.
  EXPECT_EQ(remote->dropped(), 6u);
  receiver_->open(true);
  ASSERT_TRUE(remote->waitIdle(10.0));
  for (const auto& got : receiver_->got()) EXPECT_EQ(got.first, kSampleBytes);
  EXPECT_EQ(receiver_->doubles(), (std::vector<double>{0, 7, 8, 9, 10})) << "the one in the call and the newest four";
}

// Eight peers that stop taking calls one after the other each hold a
// different sample in their call: five of them fill the port's budget.
// Held per connection, each would keep its own; the port as a whole drops
// what does not fit, for every connection, and never holds more.
TEST_F(RemoteSinkTest, peers_that_hold_calls_on_many_connections_never_take_an_out_port_past_its_budget) {
  constexpr int kPeers = 8;
  constexpr int kFit = 5;
  setBudget(kBudget);
  RTC::TimedDoubleSeq record;
  RTC::OutPort<RTC::TimedDoubleSeq> out("out", record);
  std::vector<GatedReceiver*> peers;
  std::vector<std::shared_ptr<morlet::RemoteSink>> sinks;
  // Whatever happens, the peers take their calls before the port goes.
  struct Opener {
    std::vector<GatedReceiver*>& peers;
    ~Opener() {
      for (auto* peer : peers) peer->open(true);
    }
  } opener{peers};
  for (int k = 0; k < kPeers; ++k) {
    peers.push_back(addReceiver());
    RTC::ConnectorInfo info = info_;
    info.id += "-" + std::to_string(k);
    sinks.push_back(std::make_shared<morlet::RemoteSink>(info, receivers_.back().in(), 5000, 0, nullptr));
    ASSERT_TRUE(morlet::transport(out).addSink(sinks.back()));
  }
  const std::size_t heap_before = heapInUse();
  for (int k = 0; k < kPeers; ++k) {
    peers[k]->open(false);
    fillDoubles(record, kDoubles, k);
    const bool taken = out.write();
    EXPECT_LE(morlet::transport(out).heldBytes(), kBudget) << "after sample " << k;
    if (k < kFit) {
      EXPECT_TRUE(taken) << "sample " << k;
      // It took the samples before while it was open; this one it holds.
      ASSERT_TRUE(peers[k]->waitEntered(k + 1)) << "peer " << k << " did not take its call";
    } else {
      EXPECT_FALSE(taken) << "sample " << k << " does not fit beside the five in calls";
    }
    for (int j = k + 1; j < kPeers; ++j) {
      ASSERT_TRUE(peers[j]->waitGot(static_cast<std::size_t>(std::min(k + 1, kFit)))) << "open peer " << j;
    }
  }
#if !defined(__SANITIZE_ADDRESS__)
  // The heap besides the port's samples: the ORB's calls in progress.
  const long long grown = static_cast<long long>(heapInUse()) - static_cast<long long>(heap_before);
  EXPECT_LE(grown, static_cast<long long>(kBudget + (std::size_t{256} << 10)));
#else
  (void)heap_before;
#endif
  for (auto* peer : peers) peer->open(true);
  for (int k = 0; k < kPeers; ++k) {
    ASSERT_TRUE(sinks[k]->waitIdle(10.0));
    EXPECT_EQ(sinks[k]->dropped(), static_cast<std::uint64_t>(kPeers - kFit)) << "connection " << k;
    EXPECT_EQ(peers[k]->doubles(), (std::vector<double>{0, 1, 2, 3, 4})) << "peer " << k;
  }
}

// A sample larger than the port's whole budget is never encoded: every
// connection counts it dropped and the writer's warning says why; smaller
// samples go on.
TEST_F(RemoteSinkTest, a_sample_larger_than_an_out_ports_whole_budget_is_dropped_counted_and_told) {
  setBudget(kSampleBytes - 1);
  std::ostringstream log;
  morlet::LogSettings::setSink(&log);
  morlet::LogSettings::setRepeatWindow(0);  // a line of an earlier run of the test is written again
  RTC::TimedDoubleSeq record;
  RTC::OutPort<RTC::TimedDoubleSeq> out("out", record);
  out.setOwnerName("Writer0");
  auto remote = std::make_shared<morlet::RemoteSink>(info_, target_.in(), 5000, 0, nullptr);
  ASSERT_TRUE(morlet::transport(out).addSink(remote));
  fillDoubles(record, kDoubles, 1);
  EXPECT_FALSE(out.write());
  EXPECT_FALSE(out.write());
  EXPECT_EQ(remote->dropped(), 2u);
  EXPECT_EQ(morlet::transport(out).heldBytes(), 0u);
  fillDoubles(record, 10, 2);
  EXPECT_TRUE(out.write());
  ASSERT_TRUE(remote->waitIdle(10.0));
  morlet::LogSettings::setSinkToStderr();
  morlet::LogSettings::setRepeatWindow(1.0);
  EXPECT_EQ(receiver_->doubles(), (std::vector<double>{2}));
  const std::string told =
      "Writer0.out: peer Reader0.in did not take a sample on connection test: a sample of "
      "200016 bytes is larger than the port's whole budget of 200015 bytes "
      "(ports.buffer_bytes); dropped";
  EXPECT_NE(log.str().find(told), std::string::npos) << log.str();
}

TEST_F(RemoteSinkTest, refuses_a_sample_larger_than_the_message_limit) {
  auto& sink = makeSink();
  EXPECT_EQ(sink.put(sampleOf(2 << 20, 1)), morlet::DataSink::Result::Failed);
  EXPECT_NE(sink.lastError().find("larger than the message limit of 1048576 bytes"), std::string::npos)
      << sink.lastError();
  EXPECT_EQ(sink.put(sampleOf(1000, 2)), morlet::DataSink::Result::Ok);
  ASSERT_TRUE(sink.waitIdle(10.0));
  const auto got = receiver_->got();
  ASSERT_EQ(got.size(), 1u) << "the large sample was not queued";
  EXPECT_EQ(got[0].second, 2);
}

TEST_F(RemoteSinkTest, a_peer_that_does_not_answer_is_lost_and_retried_until_it_answers) {
  receiver_->failFirst(2);
  auto& sink = makeSink();
  sink.put(sampleOf(10, 1));
  ASSERT_TRUE(receiver_->waitEntered(1));
  ASSERT_TRUE(eventually([&] { return sink.lost(); })) << "a call without answer marks the connection lost";
  EXPECT_TRUE(eventually([&] { return no_answers_.load() >= 1; })) << "the watcher was asked to look at the peer";
  // Samples written while it is lost wait for the retry.
  sink.put(sampleOf(10, 2));
  sink.put(sampleOf(10, 3));
  ASSERT_TRUE(receiver_->waitGot(1)) << "no retry reached the peer";
  ASSERT_TRUE(sink.waitIdle(10.0));
  EXPECT_FALSE(sink.lost());
  const auto got = receiver_->got();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().second, 3) << "the newest sample arrives once the peer answers";
}

TEST_F(RemoteSinkTest, the_retry_delay_doubles_from_a_tenth_of_a_second_to_two_seconds_and_stays_there) {
  receiver_->failFirst(9);
  auto& sink = makeSink();
  EXPECT_EQ(sink.retryDelay(), 0.0) << "no call has failed yet";
  // One sample per call; each retry is asked for at once (the peer was seen
  // to answer), so the schedule is read without waiting it out.
  const double expected[] = {0.1, 0.2, 0.4, 0.8, 1.6, 2.0, 2.0, 2.0, 2.0};
  for (int k = 0; k < 9; ++k) {
    SCOPED_TRACE("call " + std::to_string(k + 1) + " without answer");
    sink.put(sampleOf(10, static_cast<unsigned char>(k)));
    if (k > 0) sink.setLost(false);
    ASSERT_TRUE(eventually([&] { return no_answers_.load() == k + 1; }))
        << "waited 10 s for the sender to call the peer again";
    EXPECT_EQ(sink.retryDelay(), expected[k]);
    EXPECT_TRUE(sink.lost());
  }
  // Answered, the delay is gone; the next call without answer starts over.
  sink.put(sampleOf(10, 100));
  sink.setLost(false);
  ASSERT_TRUE(receiver_->waitGot(1)) << "the peer answered no call";
  ASSERT_TRUE(eventually([&] { return sink.retryDelay() == 0.0; }))
      << "an answered call keeps a delay of " << sink.retryDelay() << " s";
  EXPECT_FALSE(sink.lost());
  receiver_->failFirst(1);
  sink.put(sampleOf(10, 101));
  ASSERT_TRUE(eventually([&] { return no_answers_.load() == 10; })) << "waited 10 s for one more call without answer";
  EXPECT_EQ(sink.retryDelay(), 0.1) << "after an answer the delay starts over";
}

TEST_F(RemoteSinkTest, close_ends_the_sender_after_its_call_in_progress) {
  receiver_->open(false);
  auto& sink = makeSink();
  sink.put(sampleOf(10, 1));
  ASSERT_TRUE(receiver_->waitEntered(1));
  sink.put(sampleOf(10, 2));
  sink.close();
  EXPECT_EQ(sink.put(sampleOf(10, 3)), morlet::DataSink::Result::Ok) << "a closed sink takes and forgets";
  EXPECT_FALSE(sink.finished()) << "its call is still held by the peer";
  receiver_->open(true);
  sink.join();
  EXPECT_TRUE(sink.finished());
  EXPECT_EQ(receiver_->got().size(), 1u) << "nothing is sent after close";
}

// A writer wakes the sender before it encodes (expect). The sample arrives
// whether it is queued while the woken sender watches for it, or after the
// sender has given up watching (a writer held up between the two), or with
// no wake-up at all, and samples keep their order.
TEST_F(RemoteSinkTest, a_sender_woken_ahead_of_a_sample_sends_it_whenever_it_comes_and_in_order) {
  auto& sink = makeSink();
  struct Case {
    const char* name;
    bool woken;
    std::chrono::microseconds held;  // between the wake-up and the sample
  };
  const Case cases[] = {
      {"queued at once", true, std::chrono::microseconds(0)},
      {"queued after the sender stopped watching", true, 40 * morlet::RemoteSink::kAwaitSample},
      {"queued without a wake-up", false, std::chrono::microseconds(0)},
  };
  unsigned char mark = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int k = 0; k < 5; ++k) {
      if (c.woken) sink.expect();
      std::this_thread::sleep_for(c.held);
      ASSERT_EQ(sink.put(sampleOf(10, ++mark)), morlet::DataSink::Result::Ok);
      ASSERT_TRUE(receiver_->waitGot(mark)) << "waited 10 s for sample " << int{mark};
    }
    ASSERT_TRUE(sink.waitIdle(10.0)) << "the sender did not come to rest";
  }
  // After a wake-up for a sample that never came, samples written at once
  // after their wake-ups still all arrive.
  sink.expect();
  std::this_thread::sleep_for(40 * morlet::RemoteSink::kAwaitSample);
  for (int k = 0; k < 50; ++k) {
    sink.expect();
    ASSERT_EQ(sink.put(sampleOf(10, ++mark)), morlet::DataSink::Result::Ok);
  }
  ASSERT_TRUE(sink.waitIdle(10.0)) << "the queue did not drain";
  const auto got = receiver_->got();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(mark));
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].second, k + 1) << "every sample, in order";
}

// A sender that watches for a sample it was woken for ends when the sink is
// closed, without a sample, and sends nothing more.
TEST_F(RemoteSinkTest, close_ends_a_sender_that_watches_for_a_sample) {
  auto& sink = makeSink();
  ASSERT_EQ(sink.put(sampleOf(10, 1)), morlet::DataSink::Result::Ok);
  ASSERT_TRUE(sink.waitIdle(10.0));
  sink.expect();
  sink.close();
  ASSERT_TRUE(eventually([&] { return sink.finished(); })) << "waited 10 s for the sender to end";
  sink.join();
  EXPECT_EQ(receiver_->got().size(), 1u) << "nothing is sent after close";
}

// Threads of this process that the scheduler runs as batch threads.
int batchThreads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (sched_getscheduler(tid) == SCHED_BATCH) ++n;
  }
  return n;
}

// A sender woken onto the writer's processor must not take it from the
// writer (write() would stand still for the sender's call): each sender runs
// as a batch thread, which waits for the processor instead.
TEST_F(RemoteSinkTest, each_sender_runs_as_a_batch_thread) {
  const int before = batchThreads();
  auto& sink = makeSink();
  ASSERT_EQ(sink.put(sampleOf(10, 1)), morlet::DataSink::Result::Ok);
  ASSERT_TRUE(sink.waitIdle(10.0)) << "the sender sent nothing";
  morlet::RemoteSink second(info_, target_.in(), 5000, 0, nullptr);
  ASSERT_EQ(second.put(sampleOf(10, 2)), morlet::DataSink::Result::Ok);
  ASSERT_TRUE(second.waitIdle(10.0)) << "the second sender sent nothing";
  EXPECT_EQ(batchThreads(), before + 2);
}

TEST_F(RemoteSinkTest, an_out_port_fills_its_local_connection_at_once_while_a_remote_peer_holds_a_call) {
  RTC::TimedLong out_record{}, in_record{};
  RTC::OutPort<RTC::TimedLong> out("out", out_record);
  RTC::InPort<RTC::TimedLong> in("in", in_record);
  ASSERT_FALSE(morlet::connectLocal(out, in, "local", nullptr).empty());
  receiver_->open(false);
  auto remote = std::make_shared<morlet::RemoteSink>(info_, target_.in(), 5000, 0, nullptr);
  ASSERT_TRUE(morlet::transport(out).addSink(remote));
  for (CORBA::Long v = 1; v <= 10; ++v) {
    out_record.tm.sec = out_record.tm.nsec = 0;
    out_record.data = v;
    out.write();
    ASSERT_TRUE(in.isNew()) << "the local sample is in the buffer when write returns";
    ASSERT_TRUE(in.read());
    EXPECT_EQ(in_record.data, v);
  }
  ASSERT_TRUE(receiver_->waitEntered(1));
  EXPECT_TRUE(receiver_->got().empty()) << "the remote peer still holds its first call";
  receiver_->open(true);
  ASSERT_TRUE(remote->waitIdle(10.0));
  EXPECT_EQ(receiver_->got().size(), 10u);
}

TEST_F(RemoteSinkTest, a_sender_with_a_split_head_sends_head_and_body_apart) {
  morlet::RemoteSink sink(info_, target_.in(), 5000, 12, nullptr);
  for (std::size_t size : {std::size_t{921612}, std::size_t{12}, std::size_t{8}}) {
    ASSERT_EQ(sink.put(sampleOf(size, 1)), morlet::DataSink::Result::Ok);
    ASSERT_TRUE(sink.waitIdle(10.0));
  }
  using Parts = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(receiver_->split(), (Parts{{12, 921600}, {12, 0}}));
  ASSERT_EQ(receiver_->got().size(), 1u) << "a sample shorter than the head goes whole";
  EXPECT_EQ(receiver_->got()[0].first, 8u);
}

// A sample that lies in shared memory goes as its place; a peer that cannot
// read it there (another machine or user) is asked once, and from then on
// gets the bytes by put_split.
TEST_F(RemoteSinkTest, a_peer_that_cannot_read_shared_memory_is_asked_once_and_then_sent_the_bytes) {
  morlet::RemoteSink sink(info_, target_.in(), 5000, 12, nullptr);
  static const morlet::SharedPlace place{12345, 99, 64};
  for (int i = 0; i < 3; ++i) {
    // The bytes of a plain sample, said to lie in shared memory.
    const morlet::SharedSample plain = sampleOf(100012, 1).encoded(nullptr);
    auto shared = std::make_shared<std::pair<morlet::SharedSample, morlet::EncodedSample>>(plain, *plain);
    shared->second.shared = &place;
    const morlet::SharedSample held(shared, &shared->second);
    const morlet::OutgoingSample in_shared{nullptr, [held](std::string*) { return held; }};
    ASSERT_EQ(sink.put(in_shared), morlet::DataSink::Result::Ok);
    ASSERT_TRUE(sink.waitIdle(10.0));
  }
  EXPECT_EQ(receiver_->sharedAsked(), 1);
  using Parts = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(receiver_->split(), (Parts{{12, 100000}, {12, 100000}, {12, 100000}}));
  EXPECT_EQ(sink.dropped(), 0u);
}

}  // namespace
