// The components of the middleware benchmarks: a source with out-ports per
// record (to a live peer, to a stopped peer, to no peer), and a sink with
// one in-port per record whose listener counts what arrives, beside a plain
// servant taking the same bytes.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <string>

#include "Plain.hh"
#include "Ulx.hh"
#include "morlet/Manager.h"

namespace bench {

// When the far end's listener and its plain servant last ran, in
// nanoseconds of the steady clock (one clock for all processes of the
// machine), in a file that the benchmark maps into its own process and the
// far one's: a write until the far listener has run, and a plain call until
// the far servant has run, are read off alike.
struct Stamps {
  std::atomic<std::int64_t> listener_ns{0};
  std::atomic<std::int64_t> servant_ns{0};
};
// Names the file of stamps to the far process.
constexpr const char* kStampsVariable = "MORLET_BENCH_STAMPS";

inline std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The stamps in the file at `path`, which `create` makes (zeroed) first;
// null when the file cannot be made or mapped.
inline Stamps* mapStamps(const std::string& path, bool create) {
  const int fd = open(path.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0600);
  if (fd < 0) return nullptr;
  if (create && ftruncate(fd, sizeof(Stamps)) != 0) {
    close(fd);
    return nullptr;
  }
  void* at = mmap(nullptr, sizeof(Stamps), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (at == MAP_FAILED) return nullptr;
  return create ? new (at) Stamps : static_cast<Stamps*>(at);
}

// The far process's stamps: null unless the benchmark named a file.
inline Stamps*& farStamps() {
  static Stamps* stamps = nullptr;
  return stamps;
}

template <class T>
class CountingListener : public RTC::ConnectorDataListenerT<T> {
 public:
  explicit CountingListener(std::atomic<long>& count) : count_(count) {}
  using RTC::ConnectorDataListenerT<T>::operator();
  void operator()(const RTC::ConnectorInfo&, const T&) override {
    count_.fetch_add(1, std::memory_order_relaxed);
    if (Stamps* stamps = farStamps()) stamps->listener_ns = nowNs();
  }

 private:
  std::atomic<long>& count_;
};

class PlainSVC_impl : public virtual POA_MorletBench::Plain {
 public:
  void put(const MorletBench::Octets& data) override {
    last_size = data.length();
    if (Stamps* stamps = farStamps()) stamps->servant_ns = nowNs();
  }
  CORBA::ULong last_size = 0;
};

// A record and the out-ports that write it: "<name>" to a live peer,
// "<name>_stopped" to a peer stopped by SIGSTOP, "<name>_alone" to nobody.
template <class T>
struct SourcePorts {
  explicit SourcePorts(const std::string& name)
      : live((name).c_str(), record),
        stopped((name + "_stopped").c_str(), record),
        alone((name + "_alone").c_str(), record),
        name_(name) {}
  void add(RTC::DataFlowComponentBase& owner) {
    owner.addOutPort(name_.c_str(), live);
    owner.addOutPort((name_ + "_stopped").c_str(), stopped);
    owner.addOutPort((name_ + "_alone").c_str(), alone);
  }
  T record{};
  RTC::OutPort<T> live, stopped, alone;

 private:
  std::string name_;
};

class BenchSource : public RTC::DataFlowComponentBase {
 public:
  explicit BenchSource(RTC::Manager* m) : DataFlowComponentBase(m), vel("vel"), frame("frame") {}
  RTC::ReturnCode_t onInitialize() override {
    vel.add(*this);
    frame.add(*this);
    return RTC::RTC_OK;
  }
  SourcePorts<Ulx::TimedVelocity> vel;
  SourcePorts<RTC::TimedOctetSeq> frame;
};

class BenchSink : public RTC::DataFlowComponentBase {
 public:
  explicit BenchSink(RTC::Manager* m)
      : DataFlowComponentBase(m), vel_in("vel", vel), frame_in("frame", frame), plain_port("plain") {}
  RTC::ReturnCode_t onInitialize() override {
    addInPort("vel", vel_in);
    addInPort("frame", frame_in);
    vel_in.addConnectorDataListener(RTC::ON_BUFFER_WRITE, new CountingListener<Ulx::TimedVelocity>(heard));
    frame_in.addConnectorDataListener(RTC::ON_BUFFER_WRITE, new CountingListener<RTC::TimedOctetSeq>(heard));
    plain_port.registerProvider("plain", "Plain", plain);
    addPort(plain_port);
    return RTC::RTC_OK;
  }
  std::atomic<long> heard{0};
  Ulx::TimedVelocity vel{};
  RTC::TimedOctetSeq frame;
  RTC::InPort<Ulx::TimedVelocity> vel_in;
  RTC::InPort<RTC::TimedOctetSeq> frame_in;
  RTC::CorbaPort plain_port;
  PlainSVC_impl plain;
};

}  // namespace bench
