// The sending end of a data connection to an in-port of another process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Morlet.hh"
#include "morlet/DataTransport.h"

namespace morlet {

// One data call carrying an encoded sample, sent from where its bytes lie:
// whole by put, or, when `split_head` is not 0 (a timed byte sequence; see
// OutPortBase::splitHead), cut after its head by put_split. Returns what the
// peer answered; CORBA exceptions pass.
bool sendSample(Morlet::DataSink_ptr target, const EncodedSample& sample, std::size_t split_head);

// Samples wait in a queue of the connection's own (at most kQueueLength
// samples and kQueueBytes; their bytes count against the out-port's budget
// besides, which drops the oldest waiting sample when it is full); a thread
// of its own makes the calls. A writer only queues, so a slow, stopped or
// unreachable peer delays nothing but this connection. A sample dropped
// from a full queue is counted and logged at most once a second. After a
// call that met no answer the connection counts as lost and the sender
// retries with the next sample after a back-off (0.1 s doubling up to 2 s),
// at once when the peer is seen to answer again.
// A sample that lies in the out-port's shared memory goes as its place
// (put_shared) to a peer that can read it there, else by put_split.
// A writer tells the sender before it encodes a sample (expect): a sender
// that waits for samples starts waking then and watches for the sample
// awake for at most kAwaitSample, so that its wake-up (tens of microseconds
// on a loaded machine) passes while a large sample is encoded, not after.
class RemoteSink : public DataSink {
 public:
  static constexpr std::size_t kQueueLength = InPortBase::kBufferLength;
  // Bytes queued at most, but always the newest sample: the queue only
  // bridges the calls, the far in-port's buffer is what holds samples for
  // its reader.
  static constexpr std::size_t kQueueBytes = std::size_t{4} << 20;
  // How long a sender woken ahead of a sample watches for it before it
  // waits asleep again: longer than a camera frame takes to encode.
  static constexpr std::chrono::microseconds kAwaitSample{250};

  // `target`: the peer's receiving end. `call_timeout_ms`: how long one call
  // may take (0: no limit). `split_head`: the out-port's splitHead(), where
  // samples are cut in two for put_split (0: whole, by put). `no_answer`:
  // called on the sender's thread after a call that met no answer, once the
  // connection is marked lost and its retry delay set, so that whoever
  // watches the peer looks now.
  RemoteSink(RTC::ConnectorInfo info, Morlet::DataSink_ptr target, unsigned long call_timeout_ms,
             std::size_t split_head, std::function<void()> no_answer);
  ~RemoteSink() override;

  // Wakes a sender that waits for samples; does nothing while it is busy
  // or waits to retry its peer.
  void expect() override;
  // Queues the sample's encoded bytes. Refuses (Failed) a sample larger than
  // the ORB's message limit, and one that its port had no room to encode
  // (counted as dropped).
  Result put(const OutgoingSample& sample) override;
  std::string lastError() const override;
  const RTC::ConnectorInfo& info() const override { return info_; }
  bool lost() const override { return lost_; }
  // The peer was seen not to answer (true) or to answer again (false); the
  // latter wakes a sender waiting to retry.
  void setLost(bool lost) override;
  std::uint64_t dropped() const override { return dropped_; }
  // How long the sender waits before its next call after calls that met no
  // answer: 0.1 s after the first, doubling with each one more up to 2 s; 0
  // once a call is answered.
  double retryDelay() const;
  const EncodedSample* sending() const override;
  bool dropWaiting(const EncodedSample* sample) override;
  bool waitIdle(double timeout_s) override;
  void close() override;
  bool finished() const override { return finished_; }
  void join() override;

 private:
  using Clock = std::chrono::steady_clock;
  void run();
  void sendQueued();
  // Watches for what put, close or setLost(false) bring, awake, until
  // `stirred_` moves from `stirred` or kAwaitSample has passed. Called
  // without mutex_ held.
  void awaitSample(std::uint64_t stirred) const;
  // One call; false when the peer did not answer.
  bool send(const EncodedSample& sample);
  // The call for a sample in shared memory, telling where its bytes lie;
  // false, nothing sent, when the sample is not there or the peer cannot
  // read it (then never again on this connection). `taken`: the peer's
  // answer; `why`, when the peer found the sample's block taken back.
  bool sendShared(const EncodedSample& sample, bool* taken, std::string* why);
  // Counts `n` samples dropped from the queue; returns the line to log, at
  // most once a second. Called with mutex_ held.
  std::string countDropped(std::uint64_t n);

  RTC::ConnectorInfo info_;
  Morlet::DataSink_var target_;
  std::size_t split_head_;
  std::function<void()> no_answer_;
  RTC::Logger log_{"OutPort"};

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the sender: a sample, a retry or the end
  std::condition_variable idle_;  // waitIdle
  std::deque<SharedSample> queue_;
  std::size_t queued_bytes_ = 0;
  const EncodedSample* sending_ = nullptr;  // the sample of the call in progress
  bool busy_ = false;                       // a call is in progress
  bool closing_ = false;
  bool retry_now_ = false;
  bool expected_ = false;  // a writer encodes a sample for the waiting sender
  double backoff_s_ = 0;   // the retry delay in force
  std::string last_error_;
  std::uint64_t drops_unlogged_ = 0;
  bool shared_refused_ = false;  // the sender's own
  Clock::time_point last_drop_log_{};

  // The sender waits for samples (written under mutex_).
  std::atomic<bool> waiting_{false};
  // Moves with every sample queued, and on close and setLost(false).
  std::atomic<std::uint64_t> stirred_{0};
  std::atomic<bool> lost_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<bool> finished_{false};
  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace morlet
