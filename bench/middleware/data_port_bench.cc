// Data ports: write-to-listener latency and throughput, within one process
// and across two, for a small record (Ulx::TimedVelocity) and a camera frame
// (RTC::TimedOctetSeq of 921,600 bytes), each beside a plain omniORB two-way
// call carrying the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "Control.h"
#include "NamingServer.h"
#include "Process.h"
#include "bench_components.h"

namespace {

constexpr CORBA::ULong kFrameBytes = 921600;

void fillFrame(RTC::TimedOctetSeq& frame) {
  frame.data.length(kFrameBytes);
  for (CORBA::ULong i = 0; i < kFrameBytes; ++i) frame.data[i] = static_cast<CORBA::Octet>(i);
}

template <class T>
MorletBench::Octets encoded(const T& record) {
  cdrMemoryStream stream(0, true);
  record >>= stream;
  MorletBench::Octets bytes;
  bytes.length(static_cast<CORBA::ULong>(stream.bufSize()));
  std::memcpy(bytes.get_buffer(), stream.bufPtr(), stream.bufSize());
  return bytes;
}

// Both ends in this process: the record is copied into the in-port's buffer.
template <class T>
void inProcess(benchmark::State& state, T& out_record, std::size_t bytes) {
  T in_record{};
  RTC::OutPort<T> out("out", out_record);
  RTC::InPort<T> in("in", in_record);
  std::atomic<long> heard{0};
  in.addConnectorDataListener(RTC::ON_BUFFER_WRITE, new bench::CountingListener<T>(heard));
  std::string error;
  morlet::connectLocal(out, in, "bench", &error);
  for (auto _ : state) {
    out.write();
    in.read();
  }
  if (heard.load() != static_cast<long>(state.iterations())) state.SkipWithError("listener missed samples");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_InProcess_Velocity_WriteRead(benchmark::State& state) {
  Ulx::TimedVelocity vel{};
  vel.vx = 0.5;
  inProcess(state, vel, encoded(vel).length());
}
BENCHMARK(BM_InProcess_Velocity_WriteRead);

void BM_InProcess_Frame_WriteRead(benchmark::State& state) {
  RTC::TimedOctetSeq frame;
  fillFrame(frame);
  inProcess(state, frame, encoded(frame).length());
}
BENCHMARK(BM_InProcess_Frame_WriteRead)->Unit(benchmark::kMicrosecond);

// Two processes: this one holds the source and a manager of its own; the
// other a sink whose listener counts, and the plain servant.
class Remote {
 public:
  static Remote& get() {
    static Remote* remote = new Remote;
    return *remote;
  }
  static void release() {
    Remote& r = get();
    r.far_.reset();
    if (r.manager_) {
      r.manager_->shutdown();
      r.manager_->runManager(false);
      delete r.manager_;
      r.manager_ = nullptr;
    }
    r.naming_.reset();
  }

  bench::BenchSource& source() { return *source_; }
  MorletBench::Plain_ptr plain() { return plain_.in(); }

 private:
  Remote() {
    naming_ = std::make_unique<morlet::control::NamingServer>("127.0.0.1", morlet::control::freePort(),
                                                               "/tmp/morlet-bench-naming-" + std::to_string(getpid()));
    const std::string ns = "corba.naming_service=" + naming_->address();
    const char* argv[] = {"data_port_bench", "-o", ns.c_str(), "-o", "logger.level=ERROR", nullptr};
    manager_ = RTC::Manager::init(5, const_cast<char**>(argv));
    manager_->activateManager();
    static const char* const source_profile[] = {"type_name", "BenchSource", ""};
    manager_->registerFactory(quarn::Properties(source_profile), RTC::Create<bench::BenchSource>,
                              RTC::Delete<bench::BenchSource>);
    source_ = dynamic_cast<bench::BenchSource*>(manager_->createComponent("BenchSource"));

    morlet::control::SpawnOptions far;
    far.argv = {std::string(BENCH_BIN_DIR) + "/morlet-manager", "-o", ns, "-o", "manager.name=bench-far", "-o",
                "manager.modules.path=" + std::string(BENCH_MODULE_DIR), "-o", "manager.modules.load=BenchModule", "-o",
                "manager.components.create=BenchSink", "-o", "logger.level=ERROR"};
    far_ = std::make_unique<morlet::control::Process>(far);
    control_ = std::make_unique<morlet::control::Control>(naming_->address());
    if (!control_->waitFor({"BenchSink0"}, 20.0)) throw std::runtime_error("BenchSink0 did not come up");
    control_->connect("BenchSource0.vel", "BenchSink0.vel", "", nullptr);
    control_->connect("BenchSource0.frame", "BenchSink0.frame", "", nullptr);
    Morlet::ComponentControl_var sink = control_->component("BenchSink0");
    Morlet::ServiceOfferList_var offers = sink->offers("plain");
    plain_ = MorletBench::Plain::_narrow(offers[0].ref);
  }

  std::unique_ptr<morlet::control::NamingServer> naming_;
  RTC::Manager* manager_ = nullptr;
  bench::BenchSource* source_ = nullptr;
  std::unique_ptr<morlet::control::Process> far_;
  std::unique_ptr<morlet::control::Control> control_;
  MorletBench::Plain_var plain_;
};

template <class Port>
void crossProcess(benchmark::State& state, Port& port, std::size_t bytes) {
  for (auto _ : state) {
    if (!port.write()) {
      state.SkipWithError("a write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void plainCall(benchmark::State& state, const MorletBench::Octets& bytes) {
  MorletBench::Plain_ptr plain = Remote::get().plain();
  for (auto _ : state) plain->put(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.length()));
}

void BM_CrossProcess_Velocity_WriteToListener(benchmark::State& state) {
  bench::BenchSource& src = Remote::get().source();
  src.vel.vx = 0.5;
  crossProcess(state, src.vel_out, encoded(src.vel).length());
}
BENCHMARK(BM_CrossProcess_Velocity_WriteToListener)->Unit(benchmark::kMicrosecond);

void BM_PlainCall_Velocity(benchmark::State& state) {
  Ulx::TimedVelocity vel{};
  vel.vx = 0.5;
  plainCall(state, encoded(vel));
}
BENCHMARK(BM_PlainCall_Velocity)->Unit(benchmark::kMicrosecond);

void BM_CrossProcess_Frame_WriteToListener(benchmark::State& state) {
  bench::BenchSource& src = Remote::get().source();
  fillFrame(src.frame);
  crossProcess(state, src.frame_out, encoded(src.frame).length());
}
BENCHMARK(BM_CrossProcess_Frame_WriteToListener)->Unit(benchmark::kMicrosecond);

void BM_PlainCall_Frame(benchmark::State& state) {
  RTC::TimedOctetSeq frame;
  fillFrame(frame);
  plainCall(state, encoded(frame));
}
BENCHMARK(BM_PlainCall_Frame)->Unit(benchmark::kMicrosecond);

// The port's write and the plain call taken in turns, so that both meet
// the same machine noise; the counters give each one's mean latency and
// their ratio.
template <class Port>
void paired(benchmark::State& state, Port& port, const MorletBench::Octets& bytes) {
  MorletBench::Plain_ptr plain = Remote::get().plain();
  double port_s = 0, plain_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    port.write();
    const auto t1 = std::chrono::steady_clock::now();
    plain->put(bytes);
    const auto t2 = std::chrono::steady_clock::now();
    port_s += std::chrono::duration<double>(t1 - t0).count();
    plain_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["port_us"] = port_s / n * 1e6;
  state.counters["plain_us"] = plain_s / n * 1e6;
  state.counters["ratio"] = port_s / plain_s;
}

void BM_Paired_Velocity_PortVsPlain(benchmark::State& state) {
  bench::BenchSource& src = Remote::get().source();
  src.vel.vx = 0.5;
  paired(state, src.vel_out, encoded(src.vel));
}
BENCHMARK(BM_Paired_Velocity_PortVsPlain)->Unit(benchmark::kMicrosecond);

void BM_Paired_Frame_PortVsPlain(benchmark::State& state) {
  bench::BenchSource& src = Remote::get().source();
  fillFrame(src.frame);
  paired(state, src.frame_out, encoded(src.frame));
}
BENCHMARK(BM_Paired_Frame_PortVsPlain)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Remote::release();
  benchmark::Shutdown();
  return 0;
}
