// The overhead locator component's whole cycle at its defaults (640 x 480
// colour frames, block 96, 361 angles, the shipped ceiling map), stepped by
// hand, on the shipped ceiling video's frames as the grabber sends them
// (flipped, colour), played forward and back so that the tracking follows:
//   ComponentStartup      initialisation, startup (map load) and activation
//   FirstCycle            the cycle that meets the first frame: table build and a tracking step
//   Cycle                 one cycle: frame record to grey, re-seed check, tracking step, shared
//                         block, every 8th one published; without the fixed pause
//   CycleWithPause        the same with the cycle's fixed 10 ms pause, as deployed
//   KeepsUpWith50fps      a writer thread sends a frame every 20 ms for 2 s while the cycles run
//                         with their pause: frames_waiting_max is the most frames that ever waited
//                         in the port (1 means every frame was taken before the next came),
//                         cycles_per_frame how many cycles each frame had
//
// Run it from a Release build:
//   build/bin/locator_cycle_bench
#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "CameraFrame.h"
#include "FrameSource.h"
#include "OverheadLocator.h"
#include "morlet/testing/ComponentHarness.h"

namespace {

using Harness = morlet::testing::ComponentHarness<OverheadLocator>;

void fail(const std::string& why) {
  std::cerr << "locator_cycle_bench: " << why << std::endl;
  std::exit(1);
}

// The first 25 frames of the shipped video as records, then back again.
std::vector<RTC::TimedOctetSeq>& frames() {
  static std::vector<RTC::TimedOctetSeq> records = [] {
    frame_grabber::FrameSource source;
    std::string message;
    if (!source.open(std::string("video:") + SAMPLE_CEILING + "ceiling.avi", &message)) fail(message);
    std::vector<RTC::TimedOctetSeq> out;
    frame_grabber::FrameView view;
    while (out.size() < 25 && source.read(&view)) {
      const cv::Mat camera(view.height, view.width, CV_8UC3, const_cast<std::uint8_t*>(view.pixels), view.stride);
      cv::Mat flipped;
      cv::flip(camera, flipped, 1);
      const frame_grabber::FrameView sent{flipped.cols, flipped.rows, 3, flipped.step[0], flipped.data};
      RTC::TimedOctetSeq record;
      record.tm.sec = 0;
      record.tm.nsec = 0;
      record.data.length(static_cast<CORBA::ULong>(frame_grabber::encodedSize(sent)));
      frame_grabber::encodeFrame(sent, record.data.get_buffer(), record.data.length());
      out.push_back(record);
    }
    if (out.size() < 25) fail("fewer than 25 frames in the ceiling video");
    for (int i = 23; i > 0; --i) out.push_back(out[static_cast<std::size_t>(i)]);
    return out;
  }();
  return records;
}

// Writes frame `i` stamped now, as the grabber stamps what it sends: the
// locator publishes only from a frame younger than MaxFrameAge.
void send(morlet::testing::Feeder<RTC::TimedOctetSeq>& camera, std::size_t i) {
  RTC::TimedOctetSeq& frame = frames()[i % frames().size()];
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  frame.tm.sec = static_cast<CORBA::ULong>(ns / 1000000000);
  frame.tm.nsec = static_cast<CORBA::ULong>(ns % 1000000000);
  camera.write(frame);
}

// A working directory with the map under its default name, the shared block
// under a key of this program's own, standard output silenced.
class Bench {
 public:
  Bench() : old_cwd_(std::filesystem::current_path()), old_cout_(std::cout.rdbuf(sink_.rdbuf())) {
    std::string templ = (std::filesystem::temp_directory_path() / "locator-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) fail("cannot make a scratch directory");
    dir_ = templ;
    std::filesystem::copy_file(std::string(SAMPLE_CEILING) + "rotMarveskCeiling.BMP", dir_ + "/rotMarveskCeiling.BMP");
    std::filesystem::current_path(dir_);
  }
  ~Bench() {
    std::cout.rdbuf(old_cout_);
    std::filesystem::current_path(old_cwd_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    const int id = shmget(key(), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  static int key() { return 0x5d000000 | (getpid() & 0xffffff); }

  // A new, active locator with its camera port fed by the bench.
  std::unique_ptr<Harness> locator(std::chrono::microseconds pause) {
    auto h = std::make_unique<Harness>(OverheadLocator::profile());
    h->component().useSharedBlockKey(key());
    h->component().setCyclePause(pause);
    if (!h->initialize()) fail("initialisation failed");
    h->activate();
    if (h->state() != RTC::LifeCycleState::Active) fail("activation failed");
    return h;
  }

 private:
  std::filesystem::path old_cwd_;
  std::ostringstream sink_;
  std::streambuf* old_cout_;
  std::string dir_;
};

void BM_ComponentStartup(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) benchmark::DoNotOptimize(bench.locator(std::chrono::microseconds(0)).get());
}
BENCHMARK(BM_ComponentStartup)->Unit(benchmark::kMillisecond);

void BM_FirstCycle(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    state.PauseTiming();
    auto h = bench.locator(std::chrono::microseconds(0));
    auto& camera = h->feed<RTC::TimedOctetSeq>("CameraData");
    send(camera, 0);
    state.ResumeTiming();
    h->step();
    state.PauseTiming();
    h.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstCycle)->Unit(benchmark::kMillisecond);

void cycles(benchmark::State& state, std::chrono::microseconds pause) {
  Bench bench;
  auto h = bench.locator(pause);
  auto& camera = h->feed<RTC::TimedOctetSeq>("CameraData");
  send(camera, 0);
  h->step();  // builds the table
  std::size_t next = 1;
  for (auto _ : state) {
    send(camera, next++);
    h->step();
  }
  state.counters["cycles_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Cycle(benchmark::State& state) { cycles(state, std::chrono::microseconds(0)); }
BENCHMARK(BM_Cycle)->Unit(benchmark::kMillisecond);

void BM_CycleWithPause(benchmark::State& state) { cycles(state, std::chrono::microseconds(10000)); }
BENCHMARK(BM_CycleWithPause)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeepsUpWith50fps(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    auto h = bench.locator(std::chrono::microseconds(10000));
    auto& camera = h->feed<RTC::TimedOctetSeq>("CameraData");
    morlet::InPortBase* port = h->component().findInPort("CameraData");
    send(camera, 0);
    h->step();  // builds the table

    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread writer([&] {
      auto due = std::chrono::steady_clock::now();
      for (int i = 1; i <= 100; ++i) {
        due += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(due);
        send(camera, static_cast<std::size_t>(i));
        sent = i;
      }
      done = true;
    });
    std::size_t most_waiting = 0;
    int cycles_run = 0;
    while (!done) {
      most_waiting = std::max(most_waiting, port->waiting());
      h->step();
      ++cycles_run;
    }
    writer.join();
    most_waiting = std::max(most_waiting, port->waiting());
    state.counters["frames_sent"] = sent.load();
    state.counters["frames_waiting_max"] = static_cast<double>(most_waiting);
    state.counters["cycles_per_frame"] = static_cast<double>(cycles_run) / sent.load();
  }
}
BENCHMARK(BM_KeepsUpWith50fps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
