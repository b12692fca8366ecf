// Data ports, for a small record (Ulx::TimedVelocity, 44 bytes) and a camera
// frame (RTC::TimedOctetSeq of 921,600 bytes), each beside its yardstick:
//
// - within one process: write then read, beside plain assignment of the
//   record, the copy through the record's CDR form, and a bare memcpy;
// - across processes, beside a plain omniORB two-way call carrying the same
//   bytes: the call a connection's sender makes (the public stub and
//   skeleton of the data sink, the far decoding and listener); what a write
//   costs the writer (its time, its processor time, and how often it gave
//   up its processor, to wait or to another thread); a write until the far
//   listener has run (the write queues, the connection's sender makes the
//   call), beside a plain call until the far servant has run, both timed to
//   when the far end stamps them;
// - a write to a connection whose far process is stopped (SIGSTOP), beside
//   a write on a port with no connection.
//
// The paired runs take the two sides in turns, so that both meet the same
// machine noise; their counters give each side's mean and the ratio (the
// write beside the plain call: each side's median and the median of the
// iterations' ratios, see pairedWithPlain).
//
// The process is a manager's process from its start (RTC::Manager::init runs
// before any benchmark), so that every figure is measured under what a
// manager sets for its process, as a component meets it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "CdrOutput.h"
#include "Control.h"
#include "NamingServer.h"
#include "Process.h"
#include "RemoteSink.h"
#include "bench_components.h"

namespace {

constexpr CORBA::ULong kFrameBytes = 921600;
using Clock = std::chrono::steady_clock;

void fillFrame(RTC::TimedOctetSeq& frame) {
  frame.tm.sec = frame.tm.nsec = 0;
  frame.data.length(kFrameBytes);
  for (CORBA::ULong i = 0; i < kFrameBytes; ++i) frame.data[i] = static_cast<CORBA::Octet>(i);
}

Ulx::TimedVelocity velocity() {
  Ulx::TimedVelocity vel{};
  vel.vx = 0.5;
  return vel;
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

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Minor page faults of a process so far, from /proc (0 when it cannot be
// read): each is a page the process touched for the first time, as a block
// of fresh memory costs per 4 KiB.
long minorFaults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // state ppid pgrp session tty_nr tpgid flags minflt
  for (int i = 0; i < 8 && fields >> field; ++i) {
  }
  return std::atol(field.c_str());
}

// Processor time of the calling thread: what a write costs the writer,
// whatever else the machine's scheduler runs meanwhile.
double threadCpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Times the calling thread gave up its processor so far: to wait (for a
// lock, a wake-up, a reply), and taken from it by the scheduler for
// another thread.
struct Switches {
  long waits, preempted;
};
Switches threadSwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nvcsw, usage.ru_nivcsw};
}

// --- within one process ----------------------------------------------------

template <class T>
void inProcess(benchmark::State& state, const T& sample) {
  T out_record = sample, in_record{};
  RTC::OutPort<T> out("out", out_record);
  RTC::InPort<T> in("in", in_record);
  std::atomic<long> heard{0};
  in.addConnectorDataListener(RTC::ON_BUFFER_WRITE, new bench::CountingListener<T>(heard));
  std::string error;
  morlet::connectLocal(out, in, "bench", &error);
  const long faults = minorFaults(getpid());
  for (auto _ : state) {
    out.write();
    in.read();
  }
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(minorFaults(getpid()) - faults), benchmark::Counter::kAvgIterations);
  if (heard.load() != static_cast<long>(state.iterations())) state.SkipWithError("listener missed samples");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded(sample).length()));
}

void BM_InProcess_Velocity_WriteRead(benchmark::State& state) { inProcess(state, velocity()); }
BENCHMARK(BM_InProcess_Velocity_WriteRead);

void BM_InProcess_Frame_WriteRead(benchmark::State& state) {
  RTC::TimedOctetSeq frame;
  fillFrame(frame);
  inProcess(state, frame);
}
BENCHMARK(BM_InProcess_Frame_WriteRead)->Unit(benchmark::kMicrosecond);

// The yardsticks of a frame within one process: omniORB's sequence
// assignment into a record of the same size, the copy through CDR, memcpy.
void BM_Frame_PlainAssignment(benchmark::State& state) {
  RTC::TimedOctetSeq from, to;
  fillFrame(from);
  to = from;
  for (auto _ : state) {
    to = from;
    benchmark::DoNotOptimize(to.data.get_buffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_Frame_PlainAssignment)->Unit(benchmark::kMicrosecond);

void BM_Frame_CdrCopy(benchmark::State& state) {
  RTC::TimedOctetSeq from, to;
  fillFrame(from);
  cdrMemoryStream stream(0, false);
  for (auto _ : state) {
    stream.rewindPtrs();
    from >>= stream;
    cdrMemoryStream in(stream.bufPtr(), stream.bufSize());
    to <<= in;
    benchmark::DoNotOptimize(to.data.get_buffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_Frame_CdrCopy)->Unit(benchmark::kMicrosecond);

void BM_Frame_Memcpy(benchmark::State& state) {
  RTC::TimedOctetSeq from, to;
  fillFrame(from);
  to = from;
  for (auto _ : state) {
    std::memcpy(to.data.get_buffer(), from.data.get_buffer(), kFrameBytes);
    benchmark::DoNotOptimize(to.data.get_buffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_Frame_Memcpy)->Unit(benchmark::kMicrosecond);

void BM_Paired_Frame_WriteReadVsAssignment(benchmark::State& state) {
  RTC::TimedOctetSeq out_record, in_record, from, to;
  fillFrame(out_record);
  fillFrame(from);
  to = from;
  RTC::OutPort<RTC::TimedOctetSeq> out("out", out_record);
  RTC::InPort<RTC::TimedOctetSeq> in("in", in_record);
  morlet::connectLocal(out, in, "bench", nullptr);
  double port_s = 0, plain_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    out.write();
    in.read();
    const auto t1 = Clock::now();
    to = from;
    benchmark::DoNotOptimize(to.data.get_buffer());
    const auto t2 = Clock::now();
    port_s += seconds(t0, t1);
    plain_s += seconds(t1, t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["port_us"] = port_s / n * 1e6;
  state.counters["plain_us"] = plain_s / n * 1e6;
  state.counters["ratio"] = port_s / plain_s;
}
BENCHMARK(BM_Paired_Frame_WriteReadVsAssignment)->Unit(benchmark::kMicrosecond);

// --- across processes ------------------------------------------------------

// This process holds the source and a manager of its own; a far process a
// sink whose listener counts, and the plain servant; a second far process a
// sink that is stopped by SIGSTOP for the benchmarks that need it.
class Remote {
 public:
  static Remote& get() {
    if (!instance_) instance_ = new Remote;
    return *instance_;
  }
  // Ends the far processes and this process's manager, if they were started.
  static void release() {
    if (!instance_) return;
    Remote& r = *instance_;
    if (r.stopped_) r.stopped_->signal(SIGCONT);
    r.far_.reset();
    r.stopped_.reset();
    if (r.manager_) {
      r.manager_->shutdown();
      r.manager_->runManager(false);
      delete r.manager_;
      r.manager_ = nullptr;
    }
    r.naming_.reset();
    if (r.stamps_) {
      munmap(r.stamps_, sizeof(bench::Stamps));
      unlink(r.stamps_path_.c_str());
      r.stamps_ = nullptr;
    }
  }

  bench::BenchSource& source() { return *source_; }
  // When the far listener and plain servant last ran.
  const bench::Stamps& stamps() const { return *stamps_; }
  // The far process that holds the reading sink and the plain servant.
  pid_t readerPid() const { return far_->pid(); }
  MorletBench::Plain_ptr plain() { return plain_.in(); }
  // The far in-port's receiving end of a connection made for this process,
  // called as a connection's sender calls it.
  Morlet::DataSink_ptr sinkOf(const std::string& port, const std::string& repository_id) {
    Morlet::ComponentControl_var sink = control_->component("BenchSink0");
    Morlet::Connection conn;
    const std::string id = morlet::newConnectionId();
    conn.id = id.c_str();
    conn.name = ("bench>" + port).c_str();
    conn.peer = "bench";
    conn.unread = 0;
    conn.lost = false;
    conn.dropped = 0;
    return sink->attach_in(port.c_str(), conn, repository_id.c_str(), control_->self());
  }
  // Stops the second far process (once).
  void stopPeer() {
    if (!stopped_now_) stopped_->signal(SIGSTOP);
    stopped_now_ = true;
  }

 private:
  Remote() {
    manager_ = RTC::Manager::instance();
    std::string host;
    int naming_port = 0;
    morlet::control::splitAddress(manager_->configuration().getProperty("corba.naming_service"), &host, &naming_port);
    naming_ = std::make_unique<morlet::control::NamingServer>(host, naming_port,
                                                              "/tmp/morlet-bench-naming-" + std::to_string(getpid()));
    const std::string ns = "corba.naming_service=" + naming_->address();
    manager_->activateManager();
    static const char* const source_profile[] = {"type_name", "BenchSource", ""};
    manager_->registerFactory(quarn::Properties(source_profile), RTC::Create<bench::BenchSource>,
                              RTC::Delete<bench::BenchSource>);
    source_ = dynamic_cast<bench::BenchSource*>(manager_->createComponent("BenchSource"));

    stamps_path_ = "/tmp/morlet-bench-stamps-" + std::to_string(getpid());
    stamps_ = bench::mapStamps(stamps_path_, true);
    if (!stamps_) throw std::runtime_error("cannot map " + stamps_path_);
    far_ = startFar(ns, "bench-far", "BenchSink", std::string(bench::kStampsVariable) + "=" + stamps_path_);
    stopped_ = startFar(ns, "bench-stopped", "StoppedSink", "");
    control_ = std::make_unique<morlet::control::Control>(naming_->address());
    if (!control_->waitFor({"BenchSink0", "StoppedSink0"}, 20.0)) throw std::runtime_error("the sinks did not come up");
    for (const char* port : {"vel", "frame"}) {
      control_->connect(std::string("BenchSource0.") + port, std::string("BenchSink0.") + port, "", nullptr);
      control_->connect(std::string("BenchSource0.") + port + "_stopped", std::string("StoppedSink0.") + port, "",
                        nullptr);
    }
    Morlet::ComponentControl_var sink = control_->component("BenchSink0");
    Morlet::ServiceOfferList_var offers = sink->offers("plain");
    plain_ = MorletBench::Plain::_narrow(offers[0].ref);
  }
  static std::unique_ptr<morlet::control::Process> startFar(const std::string& ns, const std::string& name,
                                                            const std::string& type, const std::string& env) {
    morlet::control::SpawnOptions far;
    if (!env.empty()) far.env.push_back(env);
    far.argv = {std::string(BENCH_BIN_DIR) + "/morlet-manager",
                "-o",
                ns,
                "-o",
                "manager.name=" + name,
                "-o",
                "manager.modules.path=" + std::string(BENCH_MODULE_DIR),
                "-o",
                "manager.modules.load=BenchModule",
                "-o",
                "manager.components.create=" + type,
                "-o",
                "logger.level=ERROR"};
    return std::make_unique<morlet::control::Process>(far);
  }

  static Remote* instance_;
  std::unique_ptr<morlet::control::NamingServer> naming_;
  RTC::Manager* manager_ = nullptr;
  bench::BenchSource* source_ = nullptr;
  std::unique_ptr<morlet::control::Process> far_, stopped_;
  std::string stamps_path_;
  bench::Stamps* stamps_ = nullptr;
  bool stopped_now_ = false;
  std::unique_ptr<morlet::control::Control> control_;
  MorletBench::Plain_var plain_;
};

Remote* Remote::instance_ = nullptr;

// Writes and waits until the far end has taken the sample: its listener has
// run when the sender's call returns. The benchmark's thread sleeps
// meanwhile, as a component's thread sleeps after its cycle; how long it
// takes the sender to wake it again is no part of the write's way, which
// ends where the far listener stamps its time.
template <class T>
bool writeDelivered(RTC::OutPort<T>& port) {
  port.write();
  for (const auto& sink : morlet::transport(port).sinks()) {
    if (!sink->waitIdle(10.0)) return false;
  }
  return true;
}

// Counts the minor page faults of the writer's process (this one) and of
// the reader's over a benchmark's iterations.
class FaultCount {
 public:
  explicit FaultCount(benchmark::State& state)
      : state_(state), reader_(Remote::get().readerPid()), here_(minorFaults(getpid())), far_(minorFaults(reader_)) {}
  ~FaultCount() {
    state_.counters["faults_writer"] =
        benchmark::Counter(static_cast<double>(minorFaults(getpid()) - here_), benchmark::Counter::kAvgIterations);
    state_.counters["faults_reader"] =
        benchmark::Counter(static_cast<double>(minorFaults(reader_) - far_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  pid_t reader_;
  long here_, far_;
};

// Each iteration's time: from write() until the far listener has run.
template <class T>
void crossProcess(benchmark::State& state, RTC::OutPort<T>& port, std::size_t bytes) {
  const bench::Stamps& stamps = Remote::get().stamps();
  FaultCount faults(state);
  for (auto _ : state) {
    const std::int64_t t0 = bench::nowNs();
    if (!writeDelivered(port)) {
      state.SkipWithError("a sample was not delivered");
      break;
    }
    state.SetIterationTime(static_cast<double>(stamps.listener_ns - t0) * 1e-9);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void plainCall(benchmark::State& state, const MorletBench::Octets& bytes) {
  MorletBench::Plain_ptr plain = Remote::get().plain();
  FaultCount faults(state);
  for (auto _ : state) plain->put(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.length()));
}

void BM_CrossProcess_Velocity_WriteToListener(benchmark::State& state) {
  auto& vel = Remote::get().source().vel;
  vel.record = velocity();
  crossProcess(state, vel.live, encoded(vel.record).length());
}
BENCHMARK(BM_CrossProcess_Velocity_WriteToListener)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PlainCall_Velocity(benchmark::State& state) { plainCall(state, encoded(velocity())); }
BENCHMARK(BM_PlainCall_Velocity)->Unit(benchmark::kMicrosecond);

void BM_CrossProcess_Frame_WriteToListener(benchmark::State& state) {
  auto& frame = Remote::get().source().frame;
  fillFrame(frame.record);
  crossProcess(state, frame.live, encoded(frame.record).length());
}
BENCHMARK(BM_CrossProcess_Frame_WriteToListener)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PlainCall_Frame(benchmark::State& state) {
  RTC::TimedOctetSeq frame;
  fillFrame(frame);
  plainCall(state, encoded(frame));
}
BENCHMARK(BM_PlainCall_Frame)->Unit(benchmark::kMicrosecond);

// A write until the far listener has run, and a plain call until the far
// servant has run, in turns, both read off the far end's stamps: neither
// counts how its caller learns of the end (the sender's wake-up of the
// benchmark's thread; the reply). The plain call's whole time, its reply
// included, is the other yardstick (plain_call_us).
//
// The machine's noise comes in bursts that hold up single calls by a
// millisecond or more, which moves a mean further than the two ways differ:
// each iteration's write is set against the plain call of the same
// iteration, and the run gives the median of these ratios (`ratio` against
// the time to the far servant, `ratio_whole` against the whole call), the
// medians of the times, and the ratio of the sums besides (mean_ratio).
template <class T>
void pairedWithPlain(benchmark::State& state, RTC::OutPort<T>& port, const MorletBench::Octets& bytes) {
  Remote& remote = Remote::get();
  MorletBench::Plain_ptr plain = remote.plain();
  const bench::Stamps& stamps = remote.stamps();
  std::vector<double> port_ns, plain_ns, call_ns, ratios, ratios_whole;
  for (auto _ : state) {
    const std::int64_t t0 = bench::nowNs();
    if (!writeDelivered(port)) {
      state.SkipWithError("a sample was not delivered");
      break;
    }
    const std::int64_t t1 = bench::nowNs();
    plain->put(bytes);
    const std::int64_t t2 = bench::nowNs();
    port_ns.push_back(static_cast<double>(stamps.listener_ns - t0));
    plain_ns.push_back(static_cast<double>(stamps.servant_ns - t1));
    call_ns.push_back(static_cast<double>(t2 - t1));
    ratios.push_back(port_ns.back() / plain_ns.back());
    ratios_whole.push_back(port_ns.back() / call_ns.back());
  }
  if (port_ns.empty()) return;
  state.counters["port_us"] = median(port_ns) * 1e-3;
  state.counters["plain_us"] = median(plain_ns) * 1e-3;
  state.counters["plain_call_us"] = median(call_ns) * 1e-3;
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_whole"] = median(ratios_whole);
  state.counters["mean_ratio"] =
      std::accumulate(port_ns.begin(), port_ns.end(), 0.0) / std::accumulate(plain_ns.begin(), plain_ns.end(), 0.0);
}

// The call a connection's sender makes, made here in turns with the plain
// call: the record encoded once, then the data sink's generated stub (a frame
// in two parts, as a sender sends it); on the far side its generated
// skeleton, the delivery into the in-port's buffer and the listener.
template <class T>
void sinkCallWithPlain(benchmark::State& state, const T& record, const std::string& port) {
  Remote& remote = Remote::get();
  MorletBench::Plain_ptr plain = remote.plain();
  Morlet::DataSink_var sink = remote.sinkOf(port, morlet::dataTypeOf<T>().repository_id);
  const MorletBench::Octets bytes = encoded(record);
  morlet::CdrOutput stream;
  const std::size_t split_head = morlet::detail::splitHeadOf<T>(morlet::dataTypeOf<T>());
  double port_s = 0, plain_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    stream.rewindPtrs();
    record >>= stream;
    const morlet::EncodedSample sample{stream.bufPtr(), stream.bufSize(), omni::myByteOrder != 0};
    if (!morlet::sendSample(sink.in(), sample, split_head)) {
      state.SkipWithError("the far end refused the sample");
      break;
    }
    const auto t1 = Clock::now();
    plain->put(bytes);
    const auto t2 = Clock::now();
    port_s += seconds(t0, t1);
    plain_s += seconds(t1, t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["port_us"] = port_s / n * 1e6;
  state.counters["plain_us"] = plain_s / n * 1e6;
  state.counters["ratio"] = port_s / plain_s;
}

void BM_Paired_Velocity_SinkCallVsPlain(benchmark::State& state) { sinkCallWithPlain(state, velocity(), "vel"); }
BENCHMARK(BM_Paired_Velocity_SinkCallVsPlain)->Unit(benchmark::kMicrosecond);

void BM_Paired_Frame_SinkCallVsPlain(benchmark::State& state) {
  RTC::TimedOctetSeq frame;
  fillFrame(frame);
  sinkCallWithPlain(state, frame, "frame");
}
BENCHMARK(BM_Paired_Frame_SinkCallVsPlain)->Unit(benchmark::kMicrosecond);

// What a write costs the writer when its peer is live: the time in write()
// (encoding and queueing), beside the plain call; the delivery is waited
// for outside the timed part, so that samples do not pile up.
template <class T>
void writeCostWithPlain(benchmark::State& state, RTC::OutPort<T>& port, const MorletBench::Octets& bytes) {
  MorletBench::Plain_ptr plain = Remote::get().plain();
  double write_s = 0, write_cpu_s = 0, plain_s = 0;
  long waits = 0, preempted = 0;
  for (auto _ : state) {
    const Switches s0 = threadSwitches();
    const double c0 = threadCpu_s();
    const auto t0 = Clock::now();
    port.write();
    const auto t1 = Clock::now();
    write_cpu_s += threadCpu_s() - c0;
    const Switches s1 = threadSwitches();
    waits += s1.waits - s0.waits;
    preempted += s1.preempted - s0.preempted;
    for (const auto& sink : morlet::transport(port).sinks()) sink->waitIdle(10.0);
    const auto t2 = Clock::now();
    plain->put(bytes);
    const auto t3 = Clock::now();
    write_s += seconds(t0, t1);
    plain_s += seconds(t2, t3);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["write_us"] = write_s / n * 1e6;
  state.counters["write_cpu_us"] = write_cpu_s / n * 1e6;
  state.counters["write_waits"] = static_cast<double>(waits) / n;
  state.counters["write_preempted"] = static_cast<double>(preempted) / n;
  state.counters["plain_us"] = plain_s / n * 1e6;
  state.counters["ratio"] = write_s / plain_s;
}

void BM_Paired_Velocity_WriteCostVsPlain(benchmark::State& state) {
  auto& vel = Remote::get().source().vel;
  vel.record = velocity();
  writeCostWithPlain(state, vel.live, encoded(vel.record));
}
BENCHMARK(BM_Paired_Velocity_WriteCostVsPlain)->Unit(benchmark::kMicrosecond);

void BM_Paired_Frame_WriteCostVsPlain(benchmark::State& state) {
  auto& frame = Remote::get().source().frame;
  fillFrame(frame.record);
  writeCostWithPlain(state, frame.live, encoded(frame.record));
}
BENCHMARK(BM_Paired_Frame_WriteCostVsPlain)->Unit(benchmark::kMicrosecond);

void BM_Paired_Velocity_PortVsPlain(benchmark::State& state) {
  auto& vel = Remote::get().source().vel;
  vel.record = velocity();
  pairedWithPlain(state, vel.live, encoded(vel.record));
}
BENCHMARK(BM_Paired_Velocity_PortVsPlain)->Unit(benchmark::kMicrosecond);

void BM_Paired_Frame_PortVsPlain(benchmark::State& state) {
  auto& frame = Remote::get().source().frame;
  fillFrame(frame.record);
  pairedWithPlain(state, frame.live, encoded(frame.record));
}
BENCHMARK(BM_Paired_Frame_PortVsPlain)->Unit(benchmark::kMicrosecond);

// --- a stopped peer ---------------------------------------------------------

template <class T>
void stoppedVsAlone(benchmark::State& state, bench::SourcePorts<T>& ports) {
  Remote::get().stopPeer();
  double stopped_s = 0, alone_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ports.stopped.write();
    const auto t1 = Clock::now();
    ports.alone.write();
    const auto t2 = Clock::now();
    stopped_s += seconds(t0, t1);
    alone_s += seconds(t1, t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stopped_us"] = stopped_s / n * 1e6;
  state.counters["alone_us"] = alone_s / n * 1e6;
  state.counters["added_us"] = (stopped_s - alone_s) / n * 1e6;
}

void BM_Paired_Velocity_StoppedPeerVsNoPeer(benchmark::State& state) {
  auto& vel = Remote::get().source().vel;
  vel.record = velocity();
  stoppedVsAlone(state, vel);
}
BENCHMARK(BM_Paired_Velocity_StoppedPeerVsNoPeer)->Unit(benchmark::kMicrosecond);

void BM_Paired_Frame_StoppedPeerVsNoPeer(benchmark::State& state) {
  auto& frame = Remote::get().source().frame;
  fillFrame(frame.record);
  stoppedVsAlone(state, frame);
}
BENCHMARK(BM_Paired_Frame_StoppedPeerVsNoPeer)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The naming service starts with the first benchmark across processes.
  const std::string ns = "corba.naming_service=127.0.0.1:" + std::to_string(morlet::control::freePort());
  const char* manager_argv[] = {"data_port_bench", "-o", ns.c_str(), "-o", "logger.level=ERROR", nullptr};
  RTC::Manager::init(5, const_cast<char**>(manager_argv));
  benchmark::RunSpecifiedBenchmarks();
  Remote::release();
  delete RTC::Manager::instance();  // when no benchmark across processes ran
  benchmark::Shutdown();
  return 0;
}
