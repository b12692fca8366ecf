// The components of the middleware benchmarks: a source with out-ports per
// record (to a live peer, to a stopped peer, to no peer), and a sink with
// one in-port per record whose listener counts what arrives, beside a plain
// servant taking the same bytes.
#pragma once

#include <atomic>

#include "Plain.hh"
#include "Ulx.hh"
#include "morlet/Manager.h"

namespace bench {

template <class T>
class CountingListener : public RTC::ConnectorDataListenerT<T> {
 public:
  explicit CountingListener(std::atomic<long>& count) : count_(count) {}
  using RTC::ConnectorDataListenerT<T>::operator();
  void operator()(const RTC::ConnectorInfo&, const T&) override { count_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<long>& count_;
};

class PlainSVC_impl : public virtual POA_MorletBench::Plain {
 public:
  void put(const MorletBench::Octets& data) override { last_size = data.length(); }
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
