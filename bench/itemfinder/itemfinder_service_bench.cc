// The item_position service's round trip across processes: the module
// ItemFinder in a manager process of its own, called from this process
// through the ORB, beside the same work made in this process:
//   ServiceCall          get_item_position on the running module: five frames
//                        grabbed (shipped frame 5, PNG), one call's matching,
//                        the answer back
//   GrabAndMatchHere     the same five grabs and matching in this process,
//                        without the ORB: what the call costs its server
//   ServiceCallNoCamera  get_item_position on a second module without a
//                        camera: the round trip and the servant's own work
//                        around the matching
// The modules run with their window off. Both managers and the naming
// service are started here, on loopback ports that are free.
//
// Run it from a Release build:
//   build/bin/itemfinder_service_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Control.h"
#include "FrameSource.h"
#include "ItemMatching.h"
#include "ItemTemplates.h"
#include "NamingServer.h"
#include "Process.h"
#include "itemposition.hh"

namespace {

namespace fs = std::filesystem;

// Calls of all runs together at most (ten repetitions of 100 and spare):
// each takes five frames of its own.
constexpr int kCalls = 1100;
constexpr const char* kFrames = "images:frame_%04d.png";

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "itemfinder_service_bench: " << why << std::endl;
  std::exit(1);
}

// A working directory with the shipped templates and kCalls x 5 frames, each
// a link to the shipped frame 5 (items 2 and 4 in view).
std::string makeWorkDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path sample = SAMPLE_ITEMS;
  for (int k = 0; k < item_finder::kItemCount; ++k) {
    fs::copy_file(sample / item_finder::templateFileName(k), dir / item_finder::templateFileName(k));
  }
  for (int i = 0; i < kCalls * item_finder::kGrabsPerCall; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "frame_%04d.png", i);
    fs::create_symlink(sample / "frames/frame_05.png", dir / file);
  }
  return dir.string();
}

class Remote {
 public:
  static Remote& get() {
    static Remote remote;
    return remote;
  }
  item_position_ptr busy() { return busy_.in(); }
  item_position_ptr idle() { return idle_.in(); }
  const std::string& busyDir() const { return busy_dir_; }

  ~Remote() {
    busy_process_.reset();
    idle_process_.reset();
    std::error_code ignored;
    fs::remove_all(busy_dir_, ignored);
    fs::remove_all(idle_dir_, ignored);
  }

 private:
  Remote() {
    busy_dir_ = makeWorkDir("itemfinder-bench-busy");
    idle_dir_ = makeWorkDir("itemfinder-bench-idle");
    naming_ = std::make_unique<morlet::control::NamingServer>(
        "127.0.0.1", morlet::control::freePort(), "/tmp/itemfinder-bench-naming-" + std::to_string(getpid()));
    busy_process_ = startManager("bench-busy", "ItemFinderBusy", busy_dir_, kFrames);
    idle_process_ = startManager("bench-idle", "ItemFinderIdle", idle_dir_, "images:absent_%04d.png");
    control_ = std::make_unique<morlet::control::Control>(naming_->address());
    if (!control_->waitFor({"ItemFinderBusy", "ItemFinderIdle"}, 30.0)) fail("the item finders did not come up");
    busy_ = activated("ItemFinderBusy");
    idle_ = activated("ItemFinderIdle");
  }

  std::unique_ptr<morlet::control::Process> startManager(const std::string& name, const std::string& instance,
                                                         const std::string& dir, const std::string& camera) {
    morlet::control::SpawnOptions options;
    options.argv = {std::string(BENCH_BIN_DIR) + "/morlet-manager",
                    "-o",
                    "corba.naming_service=" + naming_->address(),
                    "-o",
                    "manager.name=" + name,
                    "-o",
                    "manager.modules.path=" + std::string(BENCH_MODULE_DIR),
                    "-o",
                    "manager.modules.load=ItemFinder",
                    "-o",
                    "manager.components.create=ItemFinder",
                    "-o",
                    "ItemFinder.instance_name=" + instance,
                    "-o",
                    "ItemFinder.source=" + camera,
                    "-o",
                    "logger.level=ERROR"};
    options.workdir = dir;
    options.log_file = dir + "/manager.log";
    return std::make_unique<morlet::control::Process>(options);
  }

  item_position_ptr activated(const std::string& instance) {
    if (control_->activate(instance) != "ACTIVE") fail(instance + " did not become active");
    Morlet::ComponentControl_var c = control_->component(instance);
    Morlet::ServiceOfferList_var offers = c->offers("itemposition_service");
    if (offers->length() != 1) fail(instance + " offers no item_position");
    item_position_var service = item_position::_narrow(offers[0].ref);
    if (CORBA::is_nil(service)) fail(instance + " offers no item_position");
    return service._retn();
  }

  std::string busy_dir_, idle_dir_;
  std::unique_ptr<morlet::control::NamingServer> naming_;
  std::unique_ptr<morlet::control::Process> busy_process_, idle_process_;
  std::unique_ptr<morlet::control::Control> control_;
  item_position_var busy_, idle_;
};

using Flags = std::array<CORBA::Short, item_finder::kItemCount>;

Flags call(item_position_ptr service) {
  Flags f{};
  service->get_item_position(f[0], f[1], f[2], f[3]);
  return f;
}

void BM_ServiceCall(benchmark::State& state) {
  item_position_ptr service = Remote::get().busy();
  for (auto _ : state) {
    if (call(service) != Flags{0, 1, 0, 1}) {
      state.SkipWithError("frame 5 shows items 2 and 4 (frames used up?)");
      break;
    }
  }
}
BENCHMARK(BM_ServiceCall)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_GrabAndMatchHere(benchmark::State& state) {
  const std::string dir = Remote::get().busyDir();
  item_finder::TemplateSet templates;
  if (item_finder::loadTemplates(dir, &templates, nullptr) != item_finder::kItemCount) fail("templates in " + dir);
  frame_grabber::FrameSource source;
  std::string message;
  if (!source.open(std::string("images:") + dir + "/frame_%04d.png", &message)) fail(message);
  for (auto _ : state) {
    cv::Mat frame;
    item_finder::grabFrame(&source, &frame, &message);
    const item_finder::FindResult result =
        item_finder::findItems(frame, templates, item_finder::FrameSize{640, 480}, 0.8);
    if (result.line != "matching 0 1 0 1\n") {
      state.SkipWithError("frame 5 shows items 2 and 4 (frames used up?)");
      break;
    }
  }
}
BENCHMARK(BM_GrabAndMatchHere)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ServiceCallNoCamera(benchmark::State& state) {
  item_position_ptr service = Remote::get().idle();
  for (auto _ : state) {
    if (call(service) != Flags{0, 0, 0, 0}) {
      state.SkipWithError("a module without a camera finds nothing");
      break;
    }
  }
}
BENCHMARK(BM_ServiceCallNoCamera)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
