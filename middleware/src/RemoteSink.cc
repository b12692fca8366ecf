#include "RemoteSink.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PeerCheck.h"
#include "morlet/Orb.h"

namespace morlet {

namespace {

// Room in a request for what precedes the record's bytes: the message and
// request headers, the object key and the operation's name.
constexpr std::size_t kRequestOverhead = 1024;
constexpr double kFirstRetry_s = 0.1;
constexpr double kLongestRetry_s = 2.0;
// Dropped samples are told at most this often.
constexpr double kDropLogPeriod_s = 1.0;

// Failures that say nothing came back from the peer.
bool noAnswer(const CORBA::SystemException& e) {
  return CORBA::TRANSIENT::_downcast(&e) || CORBA::COMM_FAILURE::_downcast(&e) || CORBA::TIMEOUT::_downcast(&e) ||
         CORBA::OBJECT_NOT_EXIST::_downcast(&e);
}

// A moment's pause in a loop that watches memory another thread writes.
inline void relax() {
#if defined(__SSE2__)
  for (int i = 0; i < 16; ++i) _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

bool sendSample(Morlet::DataSink_ptr target, const EncodedSample& sample, std::size_t split_head) {
  auto* bytes = static_cast<CORBA::Octet*>(const_cast<void*>(sample.data));
  const auto size = static_cast<CORBA::ULong>(sample.size);
  if (split_head == 0 || sample.size < split_head) {
    const Morlet::Octets data(size, size, bytes, false);
    return target->put(sample.little_endian, data);
  }
  const auto head_size = static_cast<CORBA::ULong>(split_head);
  const Morlet::Octets head(head_size, head_size, bytes, false);
  const Morlet::Octets body(size - head_size, size - head_size, bytes + head_size, false);
  return target->put_split(sample.little_endian, head, body);
}

RemoteSink::RemoteSink(RTC::ConnectorInfo info, Morlet::DataSink_ptr target, unsigned long call_timeout_ms,
                       std::size_t split_head, std::function<void()> no_answer)
    : info_(std::move(info)), split_head_(split_head), no_answer_(std::move(no_answer)) {
  CORBA::Object_var own = ownReference(target, call_timeout_ms);
  target_ = Morlet::DataSink::_unchecked_narrow(own.in());
  thread_ = std::thread([this] { run(); });
}

RemoteSink::~RemoteSink() {
  close();
  join();
}

DataSink::Result RemoteSink::put(const OutgoingSample& sample) {
  std::string refused;
  SharedSample bytes = sample.encoded(&refused);
  const std::size_t limit = omniORB::giopMaxMsgSize();
  std::string drop_report;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropped while the writer held its list of connections.
    if (closing_) return Result::Ok;
    if (!bytes) {
      ++dropped_;
      last_error_ = refused;
      return Result::Failed;
    }
    if (bytes->size + kRequestOverhead > limit) {
      last_error_ = quarn::sprintf(
          "a sample of %zu bytes is larger than the message limit of %zu bytes "
          "(corba.max_message_size); not sent",
          bytes->size, limit);
      return Result::Failed;
    }
    std::uint64_t dropped_now = 0;
    while (!queue_.empty() && (queue_.size() >= kQueueLength || queued_bytes_ + bytes->size > kQueueBytes)) {
      queued_bytes_ -= queue_.front()->size;
      queue_.pop_front();
      ++dropped_now;
    }
    queued_bytes_ += bytes->size;
    queue_.push_back(std::move(bytes));
    ++stirred_;
    // A sender that was woken ahead of this sample, or is awake, sees it.
    wake = waiting_ && !expected_;
    if (dropped_now > 0) drop_report = countDropped(dropped_now);
  }
  if (wake) wake_.notify_one();
  if (!drop_report.empty()) log_.write(RTC::Logger::RTL_WARN, drop_report);
  return Result::Ok;
}

std::string RemoteSink::countDropped(std::uint64_t n) {
  dropped_ += n;
  drops_unlogged_ += n;
  const auto now = Clock::now();
  if (now - last_drop_log_ < std::chrono::duration<double>(kDropLogPeriod_s)) return {};
  const std::string report = quarn::sprintf(
      "%s: %llu samples for %s dropped: its peer does not take them as fast as they are written "
      "(connection %s)",
      info_.out_port.c_str(), static_cast<unsigned long long>(drops_unlogged_), info_.in_port.c_str(),
      info_.name.c_str());
  drops_unlogged_ = 0;
  last_drop_log_ = now;
  return report;
}

const EncodedSample* RemoteSink::sending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sending_;
}

bool RemoteSink::dropWaiting(const EncodedSample* sample) {
  SharedSample gone;  // let go of outside the lock
  std::string drop_report;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(queue_.begin(), queue_.end(), [sample](const SharedSample& s) { return s.get() == sample; });
    if (it == queue_.end()) return false;
    gone = std::move(*it);
    queue_.erase(it);
    queued_bytes_ -= gone->size;
    drop_report = countDropped(1);
    if (queue_.empty() && !busy_) idle_.notify_all();
  }
  if (!drop_report.empty()) log_.write(RTC::Logger::RTL_WARN, drop_report);
  return true;
}

std::string RemoteSink::lastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

void RemoteSink::expect() {
  if (!waiting_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A sender that waits to retry a peer sends nothing sooner for it.
    if (!waiting_ || expected_ || (backoff_s_ > 0 && !retry_now_)) return;
    expected_ = true;
  }
  wake_.notify_one();
}

void RemoteSink::setLost(bool lost) {
  lost_ = lost;
  if (lost) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retry_now_ = true;
    ++stirred_;
  }
  wake_.notify_all();
}

double RemoteSink::retryDelay() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return backoff_s_;
}

bool RemoteSink::waitIdle(double timeout_s) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                        [this] { return finished_ || (queue_.empty() && !busy_); });
}

void RemoteSink::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    ++stirred_;
  }
  wake_.notify_all();
}

void RemoteSink::join() {
  std::lock_guard<std::mutex> lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

void RemoteSink::run() {
#if defined(SCHED_BATCH)
  // Woken onto the writer's processor, an ordinary thread takes it from the
  // writer at once and makes its call there while write() stands still; a
  // batch thread waits for the writer to let go of it, or runs on another
  // that is free. Nothing else changes: a thread may always take this
  // policy, and if it cannot, the sender works as an ordinary thread.
  const sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
#endif
  try {
    sendQueued();
  } catch (...) {
    // Nothing may end the process from here: the connection stops sending.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
      queued_bytes_ = 0;
      sending_ = nullptr;
      busy_ = false;
      waiting_ = false;
      finished_ = true;
    }
    idle_.notify_all();
    try {
      log_.write(RTC::Logger::RTL_ERROR, info_.out_port + ": the sender of connection " + info_.name +
                                             " failed and stopped; samples for " + info_.in_port + " are dropped");
    } catch (...) {
    }
  }
}

void RemoteSink::sendQueued() {
  Clock::time_point retry_at{};
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    waiting_ = true;
    wake_.wait(lock, [this] { return closing_ || !queue_.empty() || expected_; });
    waiting_ = false;
    if (closing_) break;
    if (queue_.empty()) {
      // Woken ahead of a sample that a writer encodes.
      expected_ = false;
      const std::uint64_t stirred = stirred_;
      lock.unlock();
      awaitSample(stirred);
      lock.lock();
      continue;
    }
    expected_ = false;
    if (backoff_s_ > 0 && !retry_now_) {
      wake_.wait_until(lock, retry_at, [this] { return closing_ || retry_now_; });
      if (closing_) break;
    }
    retry_now_ = false;
    if (queue_.empty()) continue;
    SharedSample sample = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= sample->size;
    sending_ = sample.get();
    busy_ = true;
    lock.unlock();
    const bool answered = send(*sample);
    lock.lock();
    sending_ = nullptr;
    sample.reset();
    busy_ = false;
    if (answered) {
      backoff_s_ = 0;
    } else {
      backoff_s_ = backoff_s_ == 0 ? kFirstRetry_s : std::min(2 * backoff_s_, kLongestRetry_s);
      retry_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(backoff_s_));
      // Told once the retry is set: whoever watches the peer looks now.
      if (no_answer_) {
        lock.unlock();
        no_answer_();
        lock.lock();
      }
    }
    if (queue_.empty()) idle_.notify_all();
  }
  queue_.clear();
  queued_bytes_ = 0;
  const std::uint64_t untold = drops_unlogged_;
  drops_unlogged_ = 0;
  finished_ = true;
  lock.unlock();
  idle_.notify_all();
  if (untold > 0) {
    log_.write(RTC::Logger::RTL_WARN,
               quarn::sprintf("%s: %llu samples for %s dropped: its peer did not take them as fast as they were "
                              "written (connection %s)",
                              info_.out_port.c_str(), static_cast<unsigned long long>(untold), info_.in_port.c_str(),
                              info_.name.c_str()));
  }
}

bool RemoteSink::sendShared(const EncodedSample& sample, bool* taken, std::string* why) {
  if (!sample.shared || shared_refused_ || split_head_ == 0 || sample.size < split_head_) return false;
  const SharedPlace& place = *sample.shared;
  // The head, then the block's stamp in the head's byte order.
  constexpr std::size_t kStampSize = sizeof place.stamp;
  CORBA::Octet carried[64 + kStampSize];
  if (split_head_ > sizeof carried - kStampSize) return false;
  std::memcpy(carried, sample.data, split_head_);
  const std::uint64_t stamp =
      sample.little_endian == (omni::myByteOrder != 0) ? place.stamp : __builtin_bswap64(place.stamp);
  std::memcpy(carried + split_head_, &stamp, kStampSize);
  const auto head_size = static_cast<CORBA::ULong>(split_head_ + kStampSize);
  const Morlet::Octets head(head_size, head_size, carried, false);
  const CORBA::Short answer = target_->put_shared(sample.little_endian, head, place.segment, place.check,
                                                  place.offset + split_head_, sample.size - split_head_);
  if (answer == 2) {
    // Another machine or user: from now on the bytes go through the ORB.
    shared_refused_ = true;
    return false;
  }
  *taken = answer == 0;
  if (answer == 3) *why = "its block of shared memory held a later sample when the peer came to read it";
  return true;
}

void RemoteSink::awaitSample(std::uint64_t stirred) const {
  const auto until = Clock::now() + kAwaitSample;
  while (stirred_ == stirred && Clock::now() < until) relax();
}

bool RemoteSink::send(const EncodedSample& sample) {
  std::string failure;
  bool answered = true;
  try {
    bool taken = false;
    std::string why;
    if (!sendShared(sample, &taken, &why)) taken = sendSample(target_.in(), sample, split_head_);
    if (taken) {
      lost_ = false;
      return true;
    }
    failure = why.empty() ? "the peer dropped it as malformed" : why;
  } catch (const CORBA::SystemException& e) {
    failure = describe(e);
    answered = !noAnswer(e);
  } catch (const CORBA::Exception& e) {
    failure = describe(e);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  ++dropped_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = failure;
  }
  if (answered) {
    log_.write(RTC::Logger::RTL_WARN,
               quarn::sprintf("%s: peer %s did not take a sample on connection %s: %s", info_.out_port.c_str(),
                              info_.in_port.c_str(), info_.name.c_str(), failure.c_str()));
    return true;
  }
  lost_ = true;
  return false;
}

}  // namespace morlet
