// FrameStamp: the reader of the frame grabber benchmarks. Its in-port
// "frames" takes camera frame records; its listener notes, for every sample
// written into the buffer, the monotonic clock (shared by every process of
// the machine) and whether the record checked out as a 640 x 480 colour
// frame. In a far process the notes are appended to the file that the
// environment's FRAME_STAMP_FILE names, one "<ns> <ok>" line per frame.
// Its out-port "send" lets the benchmark write frames of its own pace.
#pragma once

#include "Records.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "CameraFrame.h"
#include "morlet/DataFlowComponentBase.h"

namespace bench {

inline long long monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct Stamp {
  long long ns;
  bool ok;
};

class FrameStamp : public RTC::DataFlowComponentBase {
 public:
  explicit FrameStamp(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), in_("frames", frame_), send_("send", out_) {}
  ~FrameStamp() override {
    if (file_) std::fclose(file_);
  }

  RTC::ReturnCode_t onInitialize() override {
    addInPort("frames", in_);
    addOutPort("send", send_);
    if (const char* path = std::getenv("FRAME_STAMP_FILE")) file_ = std::fopen(path, "a");
    in_.addConnectorDataListener(RTC::ON_BUFFER_WRITE, new Listener(*this));
    return RTC::RTC_OK;
  }

  std::vector<Stamp> stamps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamps_;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamps_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    stamps_.clear();
  }

  RTC::TimedOctetSeq& record() { return out_; }
  void send() { send_.write(); }

 private:
  class Listener : public RTC::ConnectorDataListenerT<RTC::TimedOctetSeq> {
   public:
    explicit Listener(FrameStamp& owner) : owner_(owner) {}
    using RTC::ConnectorDataListenerT<RTC::TimedOctetSeq>::operator();
    void operator()(const RTC::ConnectorInfo&, const RTC::TimedOctetSeq& frame) override {
      const long long now = monotonicNs();
      frame_grabber::DecodedFrame decoded;
      const bool ok = frame_grabber::decodeFrame(frame.data.get_buffer(), frame.data.length(), &decoded) ==
                          frame_grabber::FrameStatus::Ok &&
                      decoded.view.width == 640 && decoded.view.height == 480 && decoded.view.channels == 3;
      owner_.note({now, ok});
    }

   private:
    FrameStamp& owner_;
  };

  void note(const Stamp& stamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    stamps_.push_back(stamp);
    if (file_) {
      std::fprintf(file_, "%lld %d\n", stamp.ns, stamp.ok ? 1 : 0);
      std::fflush(file_);
    }
  }

  RTC::TimedOctetSeq frame_;
  RTC::InPort<RTC::TimedOctetSeq> in_;
  RTC::TimedOctetSeq out_;
  RTC::OutPort<RTC::TimedOctetSeq> send_;
  mutable std::mutex mutex_;
  std::vector<Stamp> stamps_;
  std::FILE* file_ = nullptr;
};

}  // namespace bench
