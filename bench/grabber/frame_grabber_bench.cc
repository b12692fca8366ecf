// The frame grabber's frames on their way to a reader: 640 x 480 colour
// frames (921,600 pixel bytes, 921,712 with the header).
//
// - BM_GrabberCycleWork: what one cycle does besides its 20 ms key wait
//   (read a frame of the shipped video, flip it, encode the record), the
//   headroom below the 50 frames per second that the wait allows.
// - BM_GrabberVideoToReaders: a FrameGrabber (a new one each run, as a
//   grabber opens its video at its first activation only) on its own
//   execution context sends the whole shipped video (250 frames) to a reader in this
//   process and to one in another process. The first reader of this
//   process, connected first, is called inside the grabber's write and so
//   stamps each frame's write time; the others stamp their arrival on the
//   same monotonic clock. Counters: frames per second written and received,
//   the mean latency within one process and across processes, and the
//   cross-process latency of the first and the last quarter of the frames
//   (equal when latency does not grow) and its maximum.
// - BM_PacedFramesCrossProcess/<fps>: this process writes 250 frames at a
//   set pace (50, 100, 200 per second) to the reader in the other process:
//   how fast frames can go, with the same latency counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "CameraFrame.h"
#include "Control.h"
#include "FrameGrabber.h"
#include "FrameSource.h"
#include "NamingServer.h"
#include "Process.h"
#include "frame_stamp.h"
#include "morlet/DataTransport.h"
#include "morlet/Manager.h"

namespace {

constexpr int kVideoFrames = 250;

// --- one cycle's work, without its wait --------------------------------------

void BM_GrabberCycleWork(benchmark::State& state) {
  frame_grabber::FrameSource source;
  std::string message;
  const std::string setting = std::string("video:") + CEILING_VIDEO;
  if (!source.open(setting, &message)) {
    state.SkipWithError(message.c_str());
    return;
  }
  cv::Mat sent;
  std::vector<std::uint8_t> record;
  for (auto _ : state) {
    frame_grabber::FrameView frame;
    if (!source.read(&frame)) {
      state.PauseTiming();
      source.open(setting, &message);
      state.ResumeTiming();
      if (!source.read(&frame)) {
        state.SkipWithError("the video gives no frame");
        break;
      }
    }
    const cv::Mat captured(frame.height, frame.width, CV_8UC(frame.channels), const_cast<std::uint8_t*>(frame.pixels),
                           frame.stride);
    cv::flip(captured, sent, 1);
    frame_grabber::FrameView view{sent.cols, sent.rows, sent.channels(), sent.step[0], sent.data};
    record.resize(frame_grabber::encodedSize(view));
    frame_grabber::encodeFrame(view, record.data(), record.size());
    benchmark::DoNotOptimize(record.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 921600));
}
BENCHMARK(BM_GrabberCycleWork)->Unit(benchmark::kMicrosecond);

// --- the grabber and its readers ---------------------------------------------

// Latency figures of `arrived` against `written`, frame by frame.
void latencyCounters(benchmark::State& state, const std::string& prefix, const std::vector<long long>& written,
                     const std::vector<long long>& arrived) {
  const std::size_t n = std::min(written.size(), arrived.size());
  if (n < 4) return;
  std::vector<double> us(n);
  for (std::size_t i = 0; i < n; ++i) us[i] = (arrived[i] - written[i]) / 1e3;
  const auto mean = [&](std::size_t from, std::size_t to) {
    return std::accumulate(us.begin() + from, us.begin() + to, 0.0) / static_cast<double>(to - from);
  };
  state.counters[prefix + "_latency_us"] = mean(0, n);
  state.counters[prefix + "_first_quarter_us"] = mean(0, n / 4);
  state.counters[prefix + "_last_quarter_us"] = mean(n - n / 4, n);
  state.counters[prefix + "_max_us"] = *std::max_element(us.begin(), us.end());
}

double perSecond(const std::vector<long long>& ns) {
  if (ns.size() < 2) return 0.0;
  return (ns.size() - 1) / ((ns.back() - ns.front()) / 1e9);
}

class Setup {
 public:
  static Setup& get() {
    if (!instance_) instance_ = new Setup;
    return *instance_;
  }
  static void release() {
    if (!instance_) return;
    Setup& s = *instance_;
    s.far_.reset();
    if (s.manager_) {
      s.manager_->shutdown();
      s.manager_->runManager(false);
      delete s.manager_;
    }
    s.naming_.reset();
    std::remove(s.far_file_.c_str());
    delete instance_;
    instance_ = nullptr;
  }

  // A grabber that has sent nothing yet, connected to the three readers
  // (the first reader first), with the readers of this process emptied.
  // The grabber of the run before is cut off from them, so that the readers'
  // connections do not pile up over the repetitions.
  RTC::DataFlowComponentBase& newGrabber() {
    if (!last_grabber_.empty()) {
      for (const char* reader : {"FirstStamp.frames", "LocalStamp.frames", "FarStamp.frames"}) {
        control_->disconnect(last_grabber_ + ".ImageData", reader);
      }
    }
    RTC::DataFlowComponentBase* grabber = manager_->createComponent("FrameGrabber");
    if (!grabber) throw std::runtime_error("the frame grabber was not made");
    std::string error;
    // The first connection is served first, inside the grabber's write.
    if (morlet::connectLocal(*grabber->findOutPort("ImageData"), *first_->findInPort("frames"), "first", &error)
            .empty() ||
        morlet::connectLocal(*grabber->findOutPort("ImageData"), *local_->findInPort("frames"), "local", &error)
            .empty()) {
      throw std::runtime_error(error);
    }
    const std::string name = grabber->getInstanceName();
    if (!control_->waitFor({name}, 30.0)) throw std::runtime_error(name + " was not published");
    control_->configure(name, "CaptureWindow", "off");
    control_->connect(name + ".ImageData", "FarStamp.frames", "grabber-far", nullptr);
    last_grabber_ = name;
    first_->clear();
    local_->clear();
    return *grabber;
  }
  bench::FrameStamp& first() { return *first_; }
  bench::FrameStamp& local() { return *local_; }

  // The far reader's stamps from line `from` on, waiting up to `timeout_s`
  // for `count` of them.
  std::vector<bench::Stamp> farStamps(std::size_t from, std::size_t count, double timeout_s) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    std::vector<bench::Stamp> stamps;
    for (;;) {
      stamps.clear();
      std::ifstream in(far_file_);
      long long ns = 0;
      int ok = 0;
      std::size_t line = 0;
      while (in >> ns >> ok) {
        if (line++ >= from) stamps.push_back({ns, ok != 0});
      }
      if (stamps.size() >= count || std::chrono::steady_clock::now() > deadline) return stamps;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::size_t farCount() const { return farStamps(0, 0, 0).size(); }

 private:
  Setup() : far_file_("/tmp/frame-stamp-" + std::to_string(getpid()) + ".txt") {
    std::remove(far_file_.c_str());
    naming_ = std::make_unique<morlet::control::NamingServer>("127.0.0.1", morlet::control::freePort(),
                                                              "/tmp/morlet-grabber-bench-" + std::to_string(getpid()));
    std::vector<std::string> args = {"frame_grabber_bench",
                                     "-o",
                                     "corba.naming_service=" + naming_->address(),
                                     "-o",
                                     "logger.level=ERROR",
                                     "-o",
                                     std::string("FrameGrabber.source=video:") + CEILING_VIDEO,
                                     "-o",
                                     "FrameStamp.instance_name=FirstStamp,LocalStamp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    manager_ = RTC::Manager::init(static_cast<int>(args.size()), argv.data());
    if (!manager_->activateManager()) throw std::runtime_error("the manager did not start");
    // The grabber's own profile, but for any number of instances.
    quarn::Properties grabber_profile = FrameGrabber::profile();
    grabber_profile.setProperty("max_instance", "0");
    if (!manager_->registerFactory(grabber_profile, RTC::Create<FrameGrabber>, RTC::Delete<FrameGrabber>)) {
      throw std::runtime_error("the frame grabber's type was not registered");
    }
    static const char* const stamp_profile[] = {"type_name", "FrameStamp", ""};
    manager_->registerFactory(quarn::Properties(stamp_profile), RTC::Create<bench::FrameStamp>,
                              RTC::Delete<bench::FrameStamp>);
    first_ = dynamic_cast<bench::FrameStamp*>(manager_->createComponent("FrameStamp"));
    local_ = dynamic_cast<bench::FrameStamp*>(manager_->createComponent("FrameStamp"));
    if (!first_ || !local_) throw std::runtime_error("the components were not made");

    morlet::control::SpawnOptions far;
    far.argv = {std::string(BENCH_BIN_DIR) + "/morlet-manager",
                "-o",
                "corba.naming_service=" + naming_->address(),
                "-o",
                "manager.name=grabber-bench-far",
                "-o",
                std::string("manager.modules.path=") + BENCH_MODULE_DIR,
                "-o",
                "manager.modules.load=FrameStampBench",
                "-o",
                "manager.components.create=FrameStamp",
                "-o",
                "FrameStamp.instance_name=FarStamp",
                "-o",
                "logger.level=ERROR"};
    far.env = {"FRAME_STAMP_FILE=" + far_file_};
    far_ = std::make_unique<morlet::control::Process>(far);
    control_ = std::make_unique<morlet::control::Control>(naming_->address());
    if (!control_->waitFor({"FarStamp", "LocalStamp"}, 30.0)) {
      throw std::runtime_error("the far reader did not come up");
    }
    control_->connect("LocalStamp.send", "FarStamp.frames", "paced-far", nullptr);
  }

  static Setup* instance_;
  std::string far_file_;
  std::unique_ptr<morlet::control::NamingServer> naming_;
  RTC::Manager* manager_ = nullptr;
  bench::FrameStamp* first_ = nullptr;
  bench::FrameStamp* local_ = nullptr;
  std::unique_ptr<morlet::control::Process> far_;
  std::unique_ptr<morlet::control::Control> control_;
  std::string last_grabber_;
};

Setup* Setup::instance_ = nullptr;

std::vector<long long> times(const std::vector<bench::Stamp>& stamps) {
  std::vector<long long> out;
  for (const auto& s : stamps) out.push_back(s.ns);
  return out;
}

long bad(const std::vector<bench::Stamp>& stamps) {
  return std::count_if(stamps.begin(), stamps.end(), [](const bench::Stamp& s) { return !s.ok; });
}

void BM_GrabberVideoToReaders(benchmark::State& state) {
  Setup& setup = Setup::get();
  for (auto _ : state) {
    state.PauseTiming();
    RTC::DataFlowComponentBase& grabber = setup.newGrabber();
    const std::size_t far_from = setup.farCount();
    state.ResumeTiming();
    grabber.requestActivate();
    grabber.waitRequestsDone(5.0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (setup.first().count() < static_cast<std::size_t>(kVideoFrames) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    grabber.requestDeactivate();
    grabber.waitRequestsDone(5.0);
    const std::vector<bench::Stamp> written = setup.first().stamps();
    const std::vector<bench::Stamp> local = setup.local().stamps();
    const std::vector<bench::Stamp> far = setup.farStamps(far_from, written.size(), 10.0);
    state.counters["frames_written"] = static_cast<double>(written.size());
    state.counters["frames_in_process"] = static_cast<double>(local.size());
    state.counters["frames_cross_process"] = static_cast<double>(far.size());
    state.counters["bad_frames"] = static_cast<double>(bad(written) + bad(local) + bad(far));
    state.counters["fps_written"] = perSecond(times(written));
    state.counters["fps_cross_process"] = perSecond(times(far));
    latencyCounters(state, "in_process", times(written), times(local));
    latencyCounters(state, "cross_process", times(written), times(far));
    if (written.size() != static_cast<std::size_t>(kVideoFrames)) state.SkipWithError("the video was not sent whole");
  }
}
// The whole video once a run.
BENCHMARK(BM_GrabberVideoToReaders)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PacedFramesCrossProcess(benchmark::State& state) {
  Setup& setup = Setup::get();
  const int fps = static_cast<int>(state.range(0));
  bench::FrameStamp& writer = setup.local();
  // A flat 640 x 480 colour frame as the grabber encodes it.
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 80, 120));
  const frame_grabber::FrameView view{640, 480, 3, frame.step[0], frame.data};
  RTC::TimedOctetSeq& record = writer.record();
  record.tm.sec = record.tm.nsec = 0;
  record.data.length(static_cast<CORBA::ULong>(frame_grabber::encodedSize(view)));
  frame_grabber::encodeFrame(view, record.data.get_buffer(), record.data.length());
  const auto period = std::chrono::nanoseconds(1000000000LL / fps);
  for (auto _ : state) {
    const std::size_t far_from = setup.farCount();
    std::vector<long long> written;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kVideoFrames; ++i) {
      std::this_thread::sleep_until(next);
      written.push_back(bench::monotonicNs());
      writer.send();
      next += period;
    }
    const std::vector<bench::Stamp> far = setup.farStamps(far_from, written.size(), 10.0);
    state.counters["frames_received"] = static_cast<double>(far.size());
    state.counters["bad_frames"] = static_cast<double>(bad(far));
    state.counters["fps_received"] = perSecond(times(far));
    latencyCounters(state, "cross_process", written, times(far));
  }
}
BENCHMARK(BM_PacedFramesCrossProcess)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Setup::release();
  return 0;
}
