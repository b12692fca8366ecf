// Test components for the process tests: "Relay" and "Echo" (one class,
// two types, so two processes can each hold one under its own name).
//
//   in  "in"     TimedLong      each sample read is written to "out" plus the
//                               configured offset, and to "remote" through
//                               the Calc consumer (add(data, 100)), or -1
//                               while the consumer is nil
//   in  "frame"  TimedOctetSeq  each frame read is written to "frame_out"
//   in  "values" TimedDoubleSeq each record read is written to "values_out"
//   service "service": provides "calc"/"Calc", requires "calc"/"Calc"
//
// and "Ticker", a writer that never waits for input:
//
//   out "count"  TimedLong      every cycle (100 Hz) the cycle's number,
//                               stamped with the host clock
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "Calc.hh"
#include "morlet/Manager.h"

namespace {

class CalcSVC_impl : public virtual POA_MorletTest::Calc {
 public:
  CORBA::Long add(CORBA::Long a, CORBA::Long b) override { return a + b; }
  void hold(CORBA::Long ms) override {
    ++holding_;
    usleep(static_cast<useconds_t>(ms) * 1000);
    --holding_;
  }
  CORBA::Long holding() override { return holding_.load(); }
  void fail() override { throw std::runtime_error("calc failed on purpose"); }

 private:
  std::atomic<CORBA::Long> holding_{0};
};

class Relay : public RTC::DataFlowComponentBase {
 public:
  explicit Relay(RTC::Manager* m)
      : DataFlowComponentBase(m),
        in_("in", in_data_),
        out_("out", out_data_),
        remote_("remote", remote_data_),
        frame_("frame", frame_data_),
        frame_out_("frame_out", frame_data_),
        values_("values", values_data_),
        values_out_("values_out", values_data_),
        service_("service") {}

  RTC::ReturnCode_t onInitialize() override {
    addInPort("in", in_);
    addInPort("frame", frame_);
    addInPort("values", values_);
    addOutPort("values_out", values_out_);
    addOutPort("out", out_);
    addOutPort("remote", remote_);
    addOutPort("frame_out", frame_out_);
    service_.registerProvider("calc", "Calc", calc_);
    service_.registerConsumer("calc", "Calc", consumer_);
    addPort(service_);
    bindParameter("offset", offset_, "1");
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    while (in_.read()) {
      out_data_.tm = in_data_.tm;
      out_data_.data = in_data_.data + offset_;
      out_.write();
      remote_data_.tm = in_data_.tm;
      remote_data_.data = CORBA::is_nil(consumer_.getObject()) ? -1 : consumer_->add(in_data_.data, 100);
      remote_.write();
    }
    while (frame_.read()) frame_out_.write();
    while (values_.read()) values_out_.write();
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedLong in_data_{}, out_data_{}, remote_data_{};
  RTC::TimedOctetSeq frame_data_;
  RTC::InPort<RTC::TimedLong> in_;
  RTC::OutPort<RTC::TimedLong> out_;
  RTC::OutPort<RTC::TimedLong> remote_;
  RTC::InPort<RTC::TimedOctetSeq> frame_;
  RTC::OutPort<RTC::TimedOctetSeq> frame_out_;
  RTC::TimedDoubleSeq values_data_;
  RTC::InPort<RTC::TimedDoubleSeq> values_;
  RTC::OutPort<RTC::TimedDoubleSeq> values_out_;
  RTC::CorbaPort service_;
  CalcSVC_impl calc_;
  RTC::CorbaConsumer<MorletTest::Calc> consumer_;
  int offset_ = 0;
};

class Ticker : public RTC::DataFlowComponentBase {
 public:
  explicit Ticker(RTC::Manager* m) : DataFlowComponentBase(m), count_("count", count_data_) {}

  RTC::ReturnCode_t onInitialize() override {
    addOutPort("count", count_);
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    timeval now{};
    gettimeofday(&now, nullptr);
    count_data_.tm.sec = static_cast<CORBA::ULong>(now.tv_sec);
    count_data_.tm.nsec = static_cast<CORBA::ULong>(now.tv_usec) * 1000;
    count_data_.data = ++cycles_;
    count_.write();
    return RTC::RTC_OK;
  }

 private:
  RTC::TimedLong count_data_{};
  RTC::OutPort<RTC::TimedLong> count_;
  CORBA::Long cycles_ = 0;
};

const char* const relay_profile[] = {"type_name", "Relay", "max_instance", "1", "conf.default.offset", "1", ""};
const char* const echo_profile[] = {"type_name", "Echo", "max_instance", "1", "conf.default.offset", "10", ""};
const char* const ticker_profile[] = {"type_name", "Ticker", "max_instance", "1", "exec_cxt.periodic.rate", "100", ""};

}  // namespace

extern "C" void RelayModuleInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(relay_profile), RTC::Create<Relay>, RTC::Delete<Relay>);
  manager->registerFactory(quarn::Properties(echo_profile), RTC::Create<Relay>, RTC::Delete<Relay>);
  manager->registerFactory(quarn::Properties(ticker_profile), RTC::Create<Ticker>, RTC::Delete<Ticker>);
}
