// The route road through the real processes: from a goal written into the
// route planner to the way-points leaving the route shaper on "min_path",
// with the deployment of the main job brought up by the launcher, its
// viewers off or on, at the default region's 1000 mm cells or at 100 mm
// cells over a map of 100 mm pixels.
//
// Each plan passes the planner's two mesh orders, the risk grid's relay, the
// region atlas's map reading and cropping, the risk grid's mesh, the
// planner's search and the shaper; with the viewers on, also the rows sent
// to the risk grid's and the planner's viewers. The two goals alternate, so
// every plan is a search of its own.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The generated records come before the ports (see morlet/DataPort.h).
#include "Corvane.hh"
#include "Control.h"
#include "NamingServer.h"
#include "Process.h"
#include "morlet/cdr_input.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using morlet::control::Control;
using morlet::control::PortReader;
using morlet::control::PortWriter;
using morlet::control::Process;
using morlet::control::SpawnOptions;

struct Goal {
  double x_m, y_m, theta;
};
// Both far from the start pose (110.5, -90.5) m, on open ground at every
// cell size: the park's north-east and its north.
constexpr Goal kGoals[2] = {{260.5, -50.5, 1.5708}, {250.5, -30.5, 3.1416}};

constexpr double kStartTimeout_s = 90.0;
constexpr double kPlanTimeout_s = 60.0;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One naming service and one temporary directory for the whole run; each
// configuration brings its own system up and down against them.
class Bench {
 public:
  static Bench& get() {
    static Bench* bench = new Bench;
    return *bench;
  }
  static void release() {
    Bench& b = get();
    b.control_.reset();
    b.naming_.reset();
    std::error_code ignored;
    if (!b.dir_.empty()) fs::remove_all(b.dir_, ignored);
  }

  const fs::path& dir() const { return dir_; }
  // A run tree not used before: the library calls a benchmark once per
  // repetition, and a tree left by an earlier call holds a launcher output
  // that already says "is running".
  fs::path newTree(const std::string& name) { return dir_ / (name + "-" + std::to_string(++trees_)); }
  Control& control() { return *control_; }
  std::string naming() const { return naming_->address(); }

  // The park in 100 mm pixels, drawn once.
  fs::path fineMaps() {
    const fs::path maps = dir_ / "maps-100mm";
    if (!fs::exists(maps)) {
      Process mapgen(SpawnOptions{{std::string(BENCH_BIN_DIR) + "/mapgen", "--pixel-mm", "100", maps.string()},
                                  "",
                                  (dir_ / "mapgen.log").string(),
                                  {}});
      const auto status = mapgen.wait(120.0);
      if (!status || *status != 0) throw std::runtime_error("mapgen failed: " + readFile(dir_ / "mapgen.log"));
    }
    return maps;
  }

 private:
  Bench() {
    char dir_template[] = "/tmp/route-road-bench-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    dir_ = dir_template;
    naming_ = std::make_unique<morlet::control::NamingServer>("127.0.0.1", morlet::control::freePort(),
                                                              (dir_ / "naming").string());
    control_ = std::make_unique<Control>(naming_->address());
  }

  fs::path dir_;
  int trees_ = 0;
  std::unique_ptr<morlet::control::NamingServer> naming_;
  std::unique_ptr<Control> control_;
};

struct Configuration {
  std::string name;
  bool viewers;
  long cell_mm;
};

// A key of the launch file set to `value`: the line replaced where the
// file has it, added otherwise.
void setKey(std::vector<std::string>& lines, const std::string& key, const std::string& value) {
  const std::string head = key + ":";
  for (std::string& line : lines) {
    if (line.compare(0, head.size(), head) == 0) {
      line = head + " " + value;
      return;
    }
  }
  lines.push_back(head + " " + value);
}

// The deployment of one configuration, up from "is running" until stopped.
class RouteRoad {
 public:
  explicit RouteRoad(const Configuration& config) {
    Bench& bench = Bench::get();
    tree_ = bench.newTree(config.name);
    runTree(bench.naming());
    adjustLaunchFile(config);
    if (config.cell_mm != 1000) {
      const fs::path link = tree_ / "etc/data/mapdata/robot";
      fs::remove(link);
      fs::create_directory_symlink(bench.fineMaps(), link);
    }

    launcher_ = std::make_unique<Process>(
        SpawnOptions{{std::string(BENCH_BIN_DIR) + "/morlet-launch", (tree_ / "route.launch").string()},
                     tree_.string(),
                     (tree_ / "logs/launch.out").string(),
                     {}});
    const auto deadline = Clock::now() + std::chrono::duration<double>(kStartTimeout_s);
    while (readFile(tree_ / "logs/launch.out").find("is running") == std::string::npos) {
      if (!launcher_->running() || Clock::now() > deadline) {
        throw std::runtime_error("the system did not start:\n" + readFile(tree_ / "logs/launch.out"));
      }
      usleep(50000);
    }

    Control& control = bench.control();
    reader_ = std::make_unique<PortReader>(
        control, "RouteShaper0.min_path",
        [this](const unsigned char* data, std::size_t size, bool little_endian) { onPath(data, size, little_endian); });
    writer_ = std::make_unique<PortWriter>(control, "Dijkstra0.GoalPosition");
  }

  ~RouteRoad() { stop(); }

  // Stops the system as Ctrl-C does; empty when the launcher and every
  // process it started ended with status 0, else what went wrong.
  std::string stop() {
    if (!launcher_) return "";
    writer_.reset();
    reader_.reset();
    launcher_->signal(SIGINT);
    auto status = launcher_->wait(60.0);
    if (!status) status = launcher_->stop(5.0);
    launcher_.reset();
    const std::string out = readFile(tree_ / "logs/launch.out");
    std::string fault;
    if (*status != 0) fault += "the launcher " + morlet::control::describeStatus(*status) + "; ";
    for (const char* process : {"pose", "motion", "shaper", "planner", "maps", "sim"}) {
      if (out.find(std::string(process) + " stopped (exited 0)") == std::string::npos) {
        fault += std::string(process) + " did not stop cleanly; ";
      }
    }
    return fault.empty() ? fault : fault + "launcher output:\n" + out;
  }

  // Writes the goal and waits for its way-points; the seconds from the
  // write to their arrival, or a negative number when none came in time.
  double plan(const Goal& goal, std::size_t* way_points) {
    Ulx::TimedPosition record;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    record.tm.sec = static_cast<CORBA::ULong>(ns / 1000000000);
    record.tm.nsec = static_cast<CORBA::ULong>(ns % 1000000000);
    record.id.length(0);
    record.x = goal.x_m;
    record.y = goal.y_m;
    record.theta = goal.theta;
    record.error.length(0);
    cdrMemoryStream stream(0, true);
    record >>= stream;
    const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
    const std::vector<unsigned char> bytes(p, p + stream.bufSize());

    std::unique_lock<std::mutex> lock(mutex_);
    awaited_ = goal;
    arrived_.reset();
    lock.unlock();
    const auto written = Clock::now();
    writer_->write(bytes, omni::myByteOrder != 0);
    lock.lock();
    if (!arrived_cv_.wait_for(lock, std::chrono::duration<double>(kPlanTimeout_s),
                              [this] { return arrived_.has_value(); })) {
      return -1.0;
    }
    *way_points = way_points_;
    return std::chrono::duration<double>(*arrived_ - written).count();
  }

  std::string log(const std::string& process) const { return readFile(tree_ / "logs" / (process + ".log")); }
  std::size_t unmatched() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unmatched_;
  }

 private:
  void runTree(const std::string& naming) {
    Process script(SpawnOptions{
        {std::string(SOURCE_DIR) + "/deploy/route/make-run-tree.sh", BENCH_BUILD_DIR, tree_.string(), naming},
        "",
        "",
        {}});
    const auto status = script.wait(60.0);
    if (!status || *status != 0) throw std::runtime_error("make-run-tree.sh failed for " + tree_.string());
  }

  void adjustLaunchFile(const Configuration& config) {
    const fs::path file = tree_ / "route.launch";
    std::vector<std::string> lines;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (config.viewers) {
      // Viewer ports of this run's own, so that the benchmark does not meet
      // another run of the main job on this machine.
      const auto port = [] { return std::to_string(morlet::control::freePort()); };
      setKey(lines, "maps.config.RiskGrid0.conf.default.04_sendport", port());
      setKey(lines, "maps.config.RiskGrid0.conf.default.05_receiveport", port());
      setKey(lines, "planner.config.Dijkstra0.conf.default.13_sendport", port());
      setKey(lines, "planner.config.Dijkstra0.conf.default.14_receiveport", port());
    } else {
      setKey(lines, "maps.config.RegionAtlas0.conf.default.02_gui", "off");
      setKey(lines, "maps.config.RiskGrid0.conf.default.01_gui", "off");
      setKey(lines, "planner.config.Dijkstra0.conf.default.10_gui", "off");
    }
    const std::string cell = std::to_string(config.cell_mm);
    setKey(lines, "planner.config.Dijkstra0.conf.default.08_pixelsizex", cell);
    setKey(lines, "planner.config.Dijkstra0.conf.default.09_pixelsizey", cell);
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }

  // On an ORB thread: the way-points of the awaited goal end at its
  // position with its heading; anything else is counted and passed over.
  void onPath(const unsigned char* data, std::size_t size, bool little_endian) {
    const auto arrived = Clock::now();
    RTC::PathSeq path;
    morlet::CdrInput in(data, size, little_endian);
    path <<= in;
    std::lock_guard<std::mutex> lock(mutex_);
    const CORBA::ULong n = path.path_list.length();
    const bool matches = n > 0 && awaited_ && !arrived_ && std::fabs(path.path_list[n - 1].x - awaited_->x_m) < 1e-6 &&
                         std::fabs(path.path_list[n - 1].y - awaited_->y_m) < 1e-6 &&
                         std::fabs(path.path_list[n - 1].theta - awaited_->theta) < 1e-9;
    if (!matches) {
      ++unmatched_;
      return;
    }
    arrived_ = arrived;
    way_points_ = n;
    arrived_cv_.notify_all();
  }

  fs::path tree_;
  std::unique_ptr<Process> launcher_;
  std::unique_ptr<PortReader> reader_;
  std::unique_ptr<PortWriter> writer_;

  std::mutex mutex_;
  std::condition_variable arrived_cv_;
  std::optional<Goal> awaited_;
  std::optional<Clock::time_point> arrived_;
  std::size_t way_points_ = 0;
  std::size_t unmatched_ = 0;
};

void BM_RouteRoad(benchmark::State& state, const Configuration& config) {
  std::unique_ptr<RouteRoad> road;
  try {
    road = std::make_unique<RouteRoad>(config);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    for (auto _ : state) {
    }
    return;
  }
  // One plan to each goal first: the components size their workspaces and
  // the files reach the page cache.
  std::size_t way_points = 0;
  for (const Goal& goal : kGoals) {
    if (road->plan(goal, &way_points) < 0) {
      state.SkipWithError(("no route in the first plans; planner log:\n" + road->log("planner")).c_str());
      for (auto _ : state) {
      }
      return;
    }
  }

  std::vector<double> plans_s;
  std::size_t turn = 0;
  for (auto _ : state) {
    const double seconds = road->plan(kGoals[turn++ % 2], &way_points);
    if (seconds < 0) {
      state.SkipWithError(
          ("no route within " + std::to_string(kPlanTimeout_s) + " s; planner log:\n" + road->log("planner")).c_str());
      break;
    }
    state.SetIterationTime(seconds);
    plans_s.push_back(seconds);
  }
  if (!plans_s.empty()) {
    std::sort(plans_s.begin(), plans_s.end());
    const std::size_t n = plans_s.size();
    const double median = n % 2 ? plans_s[n / 2] : (plans_s[n / 2 - 1] + plans_s[n / 2]) / 2;
    state.counters["median_ms"] = median * 1e3;
    state.counters["min_ms"] = plans_s.front() * 1e3;
    state.counters["max_ms"] = plans_s.back() * 1e3;
    state.counters["way_points"] = static_cast<double>(way_points);
    state.counters["cells"] =
        (170000.0 / static_cast<double>(config.cell_mm)) * (80000.0 / static_cast<double>(config.cell_mm));
  }
  state.counters["unmatched"] = static_cast<double>(road->unmatched());
  const std::string fault = road->stop();
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}

// Fixed plan counts: each configuration is one launch of the whole system,
// and a plan at 100 mm cells with the viewers on takes seconds.
BENCHMARK_CAPTURE(BM_RouteRoad, ViewersOff_1000mm, Configuration{"viewers-off-1000mm", false, 1000})
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RouteRoad, ViewersOn_1000mm, Configuration{"viewers-on-1000mm", true, 1000})
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RouteRoad, ViewersOff_100mm, Configuration{"viewers-off-100mm", false, 100})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RouteRoad, ViewersOn_100mm, Configuration{"viewers-on-100mm", true, 100})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Bench::release();
  benchmark::Shutdown();
  return 0;
}
