// The sending end of a connection to another process, against a receiver in
// this process reached through the ORB: what it queues while the peer holds
// a call, what it drops, what it refuses, and how it follows a peer that
// does not answer.
#include "RemoteSink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int entered_ = 0;
  int failures_ = 0;
  std::vector<std::pair<std::size_t, unsigned char>> got_;
  std::vector<std::pair<std::size_t, std::size_t>> split_;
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
  return morlet::OutgoingSample{nullptr, [shared] { return shared; }};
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
    receiver_ = new GatedReceiver;
    PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
    oid_ = poa->activate_object(receiver_);
    receiver_->_remove_ref();
    CORBA::Object_var ref = poa->id_to_reference(oid_.in());
    target_ = Morlet::DataSink::_narrow(ref);
    info_.id = "conn-test";
    info_.name = "test";
    info_.out_port = "Writer0.out";
    info_.in_port = "Reader0.in";
    limits_ = morlet::portLimits();
  }
  void TearDown() override {
    receiver_->open(true);
    sink_.reset();
    morlet::rootPoa()->deactivate_object(oid_.in());
    morlet::setPortLimits(limits_);
  }
  morlet::RemoteSink& makeSink() {
    sink_ = std::make_unique<morlet::RemoteSink>(info_, target_.in(), 5000, 0, [this] { ++no_answers_; });
    return *sink_;
  }

  GatedReceiver* receiver_ = nullptr;
  PortableServer::ObjectId_var oid_;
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
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(sink.put(sampleOf(10, static_cast<unsigned char>(i))), morlet::DataSink::Result::Ok);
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

TEST_F(RemoteSinkTest, holds_at_most_the_byte_limit_but_always_two_of_the_largest_samples) {
  morlet::PortLimits limits;
  limits.port_bytes = 1000;
  morlet::setPortLimits(limits);
  receiver_->open(false);
  auto& sink = makeSink();
  sink.put(sampleOf(300, 0));
  ASSERT_TRUE(receiver_->waitEntered(1));
  // Marks 1..10 of 300 bytes: three fit in 1000 bytes.
  for (int i = 1; i <= 10; ++i) sink.put(sampleOf(300, static_cast<unsigned char>(i)));
  EXPECT_EQ(sink.dropped(), 7u);
  // A sample of 2000 bytes raises the limit to two of it, 4000: with 900
  // queued it fits; the next one pushes the three small ones out.
  sink.put(sampleOf(2000, 11));
  EXPECT_EQ(sink.dropped(), 7u);
  sink.put(sampleOf(2000, 12));
  EXPECT_EQ(sink.dropped(), 10u);

  receiver_->open(true);
  ASSERT_TRUE(sink.waitIdle(10.0));
  const auto got = receiver_->got();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], (std::pair<std::size_t, unsigned char>{2000, 11}));
  EXPECT_EQ(got[2], (std::pair<std::size_t, unsigned char>{2000, 12}));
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
  EXPECT_GE(no_answers_.load(), 1) << "the watcher was asked to look at the peer";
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

TEST_F(RemoteSinkTest, an_out_port_fills_its_local_connection_at_once_while_a_remote_peer_holds_a_call) {
  RTC::TimedLong out_record{}, in_record{};
  RTC::OutPort<RTC::TimedLong> out("out", out_record);
  RTC::InPort<RTC::TimedLong> in("in", in_record);
  ASSERT_FALSE(morlet::connectLocal(out, in, "local", nullptr).empty());
  receiver_->open(false);
  auto remote = std::make_shared<morlet::RemoteSink>(info_, target_.in(), 5000, 0, nullptr);
  ASSERT_TRUE(out.addSink(remote));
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

}  // namespace
