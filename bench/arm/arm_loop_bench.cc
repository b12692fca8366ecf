// The arm loop's pace and what its log lines cost, with a move running all
// along (towards a target out of reach, so that it never arrives):
//
//   Listeners/<level>   one joint-angle sample through the gripper bridge and
//                       the rate control in this process, synchronously: the
//                       bridge's "ThPos" listener, the rate control's cycle
//                       (kinematics, velocity law, solve) and the bridge's
//                       "JointVel" listener, with the logger at warning or
//                       information level (lines to a file). The time per
//                       sample is the work that each tick of the arm asks.
//   LoopRate/<where>/<level>
//                       the whole loop (simulator, bridge, rate control) run
//                       by the launcher for 3 s, the simulator at 1000 ticks
//                       a second: "processes" as deploy/arm/arm.launch splits
//                       it (simulator's program, a manager with the other
//                       two), "one_process" with all three in one manager.
//                       Counters: the rate control's samples per second, the
//                       simulator's ticks per second, their ratio, the share
//                       of samples that carried a move's velocities, and the
//                       simulator's ticks that overran their period.
//
// Run it from a Release build:
//   build/bin/arm_loop_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "Process.h"
#include "com_ArmRateControl.hh"
#include "morlet/ComponentAccess.h"
#include "morlet/CorbaPort.h"
#include "morlet/DataFlowComponentBase.h"
#include "morlet/DataTransport.h"
#include "morlet/Logger.h"
#include "morlet/Manager.h"
#include "morlet/cdr_input.h"
#include "morlet/testing/ComponentHarness.h"

namespace {

RTC::TimedDoubleSeq jointSample(int k) {
  RTC::TimedDoubleSeq s;
  s.tm.sec = 0;
  s.tm.nsec = 0;
  s.data.length(7);
  const double bent[6] = {0.1, 0.4, 0.8, 0.2, 0.6, 0.1};
  for (CORBA::ULong j = 0; j < 6; ++j) s.data[j] = bent[j] + 1e-4 * std::sin(0.01 * k + j);
  s.data[6] = 0.02;
  return s;
}

// Calls move_to on `move` towards a target out of the arm's reach, on a
// thread of its own: the move runs until the component stops it.
std::thread endlessMove(CORBA::Object_ptr move) {
  ComMove_var mover = ComMove::_narrow(move);
  return std::thread([mover] {
    ::Vector pos, abc;
    pos.pos[0] = 0.0;
    pos.pos[1] = 0.0;
    pos.pos[2] = 5000.0;
    abc.pos[0] = abc.pos[1] = abc.pos[2] = 0.0;
    try {
      mover->move_to(pos, abc);
    } catch (const CORBA::Exception&) {
      // Ended by the time-out or by the end of the system: either is fine.
    }
  });
}

// --- the listeners in this process ----------------------------------------

class Chain {
 public:
  static Chain& get() {
    static Chain chain;
    return chain;
  }

  void sample(int k) {
    feeder_->write(jointSample(k));
    benchmark::DoNotOptimize(tap_->take());
  }

 private:
  Chain() {
    const std::string modules = std::string("manager.modules.path=") + BENCH_MODULE_DIR;
    const char* argv[] = {"arm_loop_bench", "-o", "corba.naming_service=", "-o", modules.c_str(), nullptr};
    manager_ = RTC::Manager::init(5, const_cast<char**>(argv));
    manager_->activateManager();
    std::string error;
    for (const char* module : {"GripperBridge", "ArmRateControl"}) {
      if (!manager_->loadModule(module, &error)) throw std::runtime_error(error);
    }
    bridge_ = manager_->createComponent("GripperBridge");
    rate_ = manager_->createComponent("ArmRateControl");
    if (!bridge_ || !rate_) throw std::runtime_error("the components were not created");
    morlet::ConfigAdmin& config = morlet::internal::ComponentAccess::config(*rate_);
    config.setValue(config.activeSet(), "n_size", "6");
    config.setValue(config.activeSet(), "arrival_timeout", "3600");
    connect(*bridge_->findOutPort("Th"), *rate_->findInPort("Th"));
    connect(*rate_->findOutPort("Vel"), *bridge_->findInPort("JointVel"));
    feeder_ = std::make_unique<morlet::testing::Feeder<RTC::TimedDoubleSeq>>("bench", *bridge_->findInPort("ThPos"));
    tap_ = std::make_unique<morlet::testing::Tap<RTC::TimedDoubleSeq>>("bench", *bridge_->findOutPort("JointGripVel"));
    for (RTC::DataFlowComponentBase* c : {bridge_, rate_}) {
      c->requestActivate();
      c->waitRequestsDone(10.0);
      if (c->state() != RTC::LifeCycleState::Active) throw std::runtime_error(c->getInstanceName() + " not active");
    }
    for (const auto& offer : rate_->findServicePort("ComArmRateControl")->offers()) {
      if (offer.instance_name == "com_move") mover_ = endlessMove(offer.ref.in());
    }
    // The move's first sample sets the target in motion.
    for (int k = 0; k < 10; ++k) sample(k);
  }
  ~Chain() {
    rate_->requestDeactivate();
    rate_->waitRequestsDone(10.0);
    if (mover_.joinable()) mover_.join();
  }
  static void connect(morlet::OutPortBase& out, morlet::InPortBase& in) {
    std::string error;
    if (morlet::connectLocal(out, in, out.fullName() + ">" + in.fullName(), &error).empty())
      throw std::runtime_error(error);
  }

  RTC::Manager* manager_ = nullptr;
  RTC::DataFlowComponentBase* bridge_ = nullptr;
  RTC::DataFlowComponentBase* rate_ = nullptr;
  std::unique_ptr<morlet::testing::Feeder<RTC::TimedDoubleSeq>> feeder_;
  std::unique_ptr<morlet::testing::Tap<RTC::TimedDoubleSeq>> tap_;
  std::thread mover_;
};

void Listeners(benchmark::State& state, int level) {
  Chain& chain = Chain::get();
  std::string error;
  const std::string log = "/tmp/arm_loop_bench-" + std::to_string(getpid()) + ".log";
  if (!morlet::LogSettings::setSinkToFile(log, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  morlet::LogSettings::setLevel(level);
  int k = 0;
  for (auto _ : state) chain.sample(k++);
  morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
  morlet::LogSettings::flushRepeats();
  morlet::LogSettings::setSinkToStderr();
  unlink(log.c_str());
}

void Listeners_warn(benchmark::State& state) { Listeners(state, RTC::Logger::RTL_WARN); }
void Listeners_info(benchmark::State& state) { Listeners(state, RTC::Logger::RTL_INFO); }
BENCHMARK(Listeners_warn)->Unit(benchmark::kMicrosecond);
BENCHMARK(Listeners_info)->Unit(benchmark::kMicrosecond);

// --- the whole loop under the launcher ----------------------------------

std::string launchFile(const std::string& dir, const std::string& naming, bool one_process, const char* level) {
  std::ostringstream f;
  f << "naming: " << naming << "\nlog_dir: logs\nstart_timeout_s: 60\nmodules_path: " << BENCH_MODULE_DIR << "\n";
  const std::string rate_control = "control.config.ArmRateControl0.conf.default.";
  if (one_process) {
    f << "processes: control\n"
      << "control.program: morlet-manager\n"
      << "control.config.manager.modules.load: ArmSimulator, GripperBridge, ArmRateControl\n"
      << "control.config.manager.components.create: ArmSimulator, GripperBridge, ArmRateControl\n"
      << "control.config.ArmSimulator0.exec_cxt.periodic.rate: 1000\n"
      << "control.components: ArmSimulator0, GripperBridge0, ArmRateControl0\n";
  } else {
    f << "processes: arm, control\n"
      << "arm.program: ArmSimulatorComp\n"
      << "arm.config.exec_cxt.periodic.rate: 1000\n"
      << "arm.config.logger.level: " << level << "\n"
      << "arm.components: ArmSimulator0\n"
      << "control.program: morlet-manager\n"
      << "control.config.manager.modules.load: GripperBridge, ArmRateControl\n"
      << "control.config.manager.components.create: GripperBridge, ArmRateControl\n"
      << "control.components: GripperBridge0, ArmRateControl0\n";
  }
  f << "control.config.logger.level: " << level << "\n"
    << rate_control << "n_size: 6\n"
    << rate_control << "arrival_timeout: 3600\n"
    << "connect: ArmSimulator0.th_pos GripperBridge0.ThPos, GripperBridge0.Th ArmRateControl0.Th, "
       "ArmRateControl0.Vel GripperBridge0.JointVel, GripperBridge0.JointGripVel ArmSimulator0.joint_grip\n"
    << "activate: GripperBridge0, ArmRateControl0, ArmSimulator0\n";
  std::ofstream(dir + "/arm.launch") << f.str();
  return dir + "/arm.launch";
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void LoopRate(benchmark::State& state, bool one_process, const char* level) {
  char dir_template[] = "/tmp/arm-loop-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string naming = "127.0.0.1:" + std::to_string(morlet::control::freePort());
  const std::string file = launchFile(dir, naming, one_process, level);
  morlet::control::SpawnOptions options;
  options.argv = {std::string(BENCH_BIN_DIR) + "/morlet-launch", file};
  options.workdir = dir;
  options.log_file = dir + "/launch.out";
  auto launcher = std::make_unique<morlet::control::Process>(options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (readAll(dir + "/launch.out").find("is running") == std::string::npos) {
    if (!launcher->running() || std::chrono::steady_clock::now() > deadline) {
      state.SkipWithError(("the loop did not come up: " + readAll(dir + "/launch.out")).c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::thread mover;
  {
    morlet::control::Control control(naming);
    std::atomic<std::uint64_t> samples{0};
    std::atomic<std::uint64_t> moving{0};
    morlet::control::PortReader reader(control, "ArmRateControl0.Vel",
                                       [&](const unsigned char* data, std::size_t size, bool little_endian) {
                                         RTC::TimedDoubleSeq record;
                                         morlet::CdrInput in(data, size, little_endian);
                                         record <<= in;
                                         bool any = false;
                                         for (CORBA::ULong j = 0; j < record.data.length(); ++j)
                                           any = any || record.data[j] != 0.0;
                                         moving += any ? 1 : 0;
                                         ++samples;
                                       });
    Morlet::ComponentControl_var rate = control.component("ArmRateControl0");
    Morlet::ServiceOfferList_var offers = rate->offers("ComArmRateControl");
    for (CORBA::ULong i = 0; i < offers->length(); ++i) {
      if (std::string(offers[i].instance_name.in()) == "com_move") mover = endlessMove(offers[i].ref.in());
    }
    Morlet::ComponentControl_var arm = control.component("ArmSimulator0");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the move under way

    for (auto _ : state) {
      const Morlet::CycleInfo before = arm->cycles();
      const std::uint64_t first = samples.load();
      const std::uint64_t first_moving = moving.load();
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const std::uint64_t last = samples.load();
      const std::uint64_t last_moving = moving.load();
      const Morlet::CycleInfo after = arm->cycles();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      state.SetIterationTime(seconds);
      const double vel_hz = static_cast<double>(last - first) / seconds;
      const double tick_hz = static_cast<double>(after.cycles - before.cycles) / seconds;
      state.counters["vel_hz"] = vel_hz;
      state.counters["tick_hz"] = tick_hz;
      state.counters["vel/tick"] = tick_hz > 0 ? vel_hz / tick_hz : 0.0;
      // Samples of a move: the maths ran for each of them.
      state.counters["moving"] =
          last > first ? static_cast<double>(last_moving - first_moving) / static_cast<double>(last - first) : 0.0;
      state.counters["overruns"] = static_cast<double>(after.overruns - before.overruns);
    }
  }
  morlet::control::SpawnOptions stop;
  stop.argv = {std::string(BENCH_BIN_DIR) + "/morlet-launch", "stop", file};
  stop.log_file = dir + "/stop.out";
  morlet::control::Process stopper(stop);
  stopper.wait(60.0);
  launcher->wait(60.0);
  if (mover.joinable()) mover.join();
  if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) state.SkipWithError("run directory left behind");
}

void LoopRate_processes_warn(benchmark::State& s) { LoopRate(s, false, "WARN"); }
void LoopRate_processes_info(benchmark::State& s) { LoopRate(s, false, "INFO"); }
void LoopRate_one_process_warn(benchmark::State& s) { LoopRate(s, true, "WARN"); }
void LoopRate_one_process_info(benchmark::State& s) { LoopRate(s, true, "INFO"); }
BENCHMARK(LoopRate_processes_warn)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(LoopRate_processes_info)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(LoopRate_one_process_warn)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(LoopRate_one_process_info)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
