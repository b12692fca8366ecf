// The launcher end to end: one file describes two manager processes, their
// connections and activations; one command brings the system up, the control
// library drives it, and a stop command takes everything down, naming
// service included.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "Control.h"
#include "Process.h"
#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "ScratchDir.h"
#include "run_program.h"
#include "system_fixture.h"
#include "test_files.h"

namespace {

using test_support::readFile;

// The launch file's lines of the process "alpha": a manager with the
// component Relay0.
const std::string kRelayAlpha = std::string("alpha.program: morlet-manager\n") +
                                "alpha.config.manager.modules.path: " + TEST_MODULE_DIR + "\n" +
                                "alpha.config.manager.modules.load: RelayModule\n" +
                                "alpha.config.manager.components.create: Relay\n" + "alpha.components: Relay0\n";

// Waits until the launcher says that the system runs. A launcher that ends
// first fails the wait at once, with its output.
::testing::AssertionResult reportsRunning(morlet::control::Process& launch, const std::string& out_file) {
  const auto says = [&] { return readFile(out_file).find("is running") != std::string::npos; };
  const ::testing::AssertionResult ended = test_support::eventually(
      "the launcher to report the system running", [&] { return says() || !launch.running(); }, 30.0);
  if (!ended) return ::testing::AssertionFailure() << ended.message() << "; its output:\n" << readFile(out_file);
  if (!says())
    return ::testing::AssertionFailure() << "the launcher ended before the system ran:\n" << readFile(out_file);
  return ::testing::AssertionSuccess();
}

// Each test's launch: a scratch directory (kept when the test fails), a
// naming port of its own, and the launcher's output in launch.out there.
class Launcher : public ::testing::Test {
 protected:
  // Starts the launcher on `file` with `env` added to its environment.
  morlet::control::Process& start(const std::string& file, const std::vector<std::string>& env = {}) {
    morlet::control::SpawnOptions options;
    options.argv = {std::string(TEST_BIN_DIR) + "/morlet-launch", file};
    options.log_file = launch_out;
    options.env = env;
    launches_.push_back(std::make_unique<morlet::control::Process>(options));
    return *launches_.back();
  }

  process::testing::ScratchDir scratch_;
  const std::string dir = scratch_.path();
  const int port = morlet::control::freePort();
  const std::string launch_out = dir + "/launch.out";

 private:
  // Stopped, if still running, before the directory goes.
  std::vector<std::unique_ptr<morlet::control::Process>> launches_;
};

TEST_F(Launcher, brings_a_system_up_and_takes_all_of_it_down) {
  const std::string naming = "127.0.0.1:" + std::to_string(port);
  const std::string file = dir + "/pair.launch";
  std::ofstream(file) << "naming: " << naming << "\n"
                      << "processes: alpha, beta\n"
                      << kRelayAlpha << "beta.program: morlet-manager\n"
                      << "beta.dir: beta\n"
                      << "beta.config.manager.modules.path: " << TEST_MODULE_DIR << "\n"
                      << "beta.config.manager.modules.load: RelayModule\n"
                      << "beta.config.manager.components.create: Echo\n"
                      << "beta.config.Echo0.conf.default.offset: 20\n"
                      << "beta.components: Echo0\n"
                      << "connect: Relay0.out Echo0.in, Relay0.service Echo0.service\n"
                      << "activate: Relay0, Echo0\n";
  ASSERT_EQ(system(("mkdir -p " + dir + "/beta").c_str()), 0);

  const std::string launcher = std::string(TEST_BIN_DIR) + "/morlet-launch";
  morlet::control::Process& launch = start(file);
  ASSERT_TRUE(reportsRunning(launch, launch_out));

  {
    morlet::control::Control control(naming);
    EXPECT_EQ(control.state("Relay0"), "ACTIVE");
    EXPECT_EQ(control.state("Echo0"), "ACTIVE");
    std::mutex mutex;
    std::vector<CORBA::Long> seen;
    morlet::control::PortReader reader(control, "Echo0.out", [&](const unsigned char* d, std::size_t n, bool le) {
      RTC::TimedLong r{};
      morlet::CdrInput in(d, n, le);
      r <<= in;
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(r.data);
    });
    morlet::control::PortWriter writer(control, "Relay0.in");
    RTC::TimedLong sample{};
    sample.data = 100;
    cdrMemoryStream stream(0, true);
    sample >>= stream;
    const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
    writer.write(std::vector<unsigned char>(p, p + stream.bufSize()), omni::myByteOrder != 0);
    EXPECT_TRUE(test_support::eventually("121 from Echo0.out", [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return !seen.empty() && seen[0] == 121;
    })) << "Relay adds 1, Echo the configured 20";
    const Morlet::PortInfo service = control.port({"Relay0", "service"});
    EXPECT_EQ(service.connections.length(), 1u);

    // A second launch of the same file is refused while this one runs.
    auto again = test_support::runProgram({launcher, file}, 30.0, true);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.out.find("running already"), std::string::npos) << again.out;
  }

  auto stop = test_support::runProgram({launcher, "stop", file}, 30.0, true);
  EXPECT_EQ(stop.exit_code, 0) << stop.out;
  const auto status = launch.wait(40.0);
  ASSERT_TRUE(status.has_value()) << readFile(launch_out);
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << readFile(launch_out);
  const std::string out = readFile(launch_out);
  EXPECT_NE(out.find("beta stopped (exited 0)"), std::string::npos) << out;
  EXPECT_NE(out.find("alpha stopped (exited 0)"), std::string::npos) << out;
  EXPECT_NE(out.find("stopped the naming service"), std::string::npos) << out;
  EXPECT_FALSE(morlet::control::listening("127.0.0.1", port)) << "nothing left running";
  EXPECT_TRUE(std::ifstream(dir + "/logs/beta.log").good()) << "each process's output goes to its log";
}

TEST_F(Launcher, ctrl_c_stops_the_system) {
  const std::string file = dir + "/one.launch";
  std::ofstream(file) << "naming: 127.0.0.1:" << port << "\n"
                      << "processes: alpha\n"
                      << kRelayAlpha << "activate: Relay0\n";
  morlet::control::Process& launch = start(file);
  ASSERT_TRUE(reportsRunning(launch, launch_out));
  launch.signal(SIGINT);
  const auto status = launch.wait(40.0);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << readFile(launch_out);
  EXPECT_NE(readFile(launch_out).find("Relay0 INACTIVE"), std::string::npos) << "deactivated first";
  EXPECT_NE(readFile(launch_out).find("alpha stopped (exited 0)"), std::string::npos);
  EXPECT_FALSE(morlet::control::listening("127.0.0.1", port));
}

TEST_F(Launcher, a_process_that_cannot_start_is_named_and_nothing_is_left_running) {
  const std::string file = dir + "/broken.launch";
  std::ofstream(file) << "naming: 127.0.0.1:" << port << "\n"
                      << "processes: alpha\n"
                      << "alpha.program: morlet-manager\n"
                      << "alpha.config.manager.modules.path: " << TEST_MODULE_DIR << "\n"
                      << "alpha.config.manager.modules.load: NoSuchModule\n"
                      << "alpha.components: Relay0\n";
  auto run = test_support::runProgram({std::string(TEST_BIN_DIR) + "/morlet-launch", file}, 60.0, true);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("alpha ended at start (exited 1)"), std::string::npos) << run.out;
  EXPECT_NE(readFile(dir + "/logs/alpha.log").find("module 'NoSuchModule' not found"), std::string::npos);
  EXPECT_FALSE(morlet::control::listening("127.0.0.1", port));
}

// Gone, or a zombie that nobody has reaped yet.
bool ended(int pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
}

// Killed outright, the launcher takes its processes with it: a manager, a
// plain program and the naming service it started. A process that ends of
// itself is named at once, with whether it comes back.
TEST_F(Launcher, killed_it_leaves_no_process_and_an_ended_one_is_reported_at_once) {
  const std::string file = dir + "/kill.launch";
  std::ofstream(file) << "naming: 127.0.0.1:" << port << "\n"
                      << "processes: alpha, sleeper, printer\n"
                      << kRelayAlpha << "sleeper.program: /bin/sleep\n"
                      << "sleeper.manager: no\n"
                      << "sleeper.args: 600\n"
                      << "printer.program: /usr/bin/env\n"
                      << "printer.manager: no\n"
                      << "printer.env.GREETING: hello from the launch file\n"
                      << "activate: Relay0\n";
  morlet::control::Process& launch = start(file);
  ASSERT_TRUE(reportsRunning(launch, launch_out));
  EXPECT_TRUE(test_support::eventually("the launcher to report the printer ended", [&] {
    return readFile(launch_out).find("printer is not restarted") != std::string::npos;
  })) << readFile(launch_out);
  EXPECT_NE(readFile(launch_out).find("printer ended (exited 0)"), std::string::npos) << readFile(launch_out);
  EXPECT_NE(readFile(dir + "/logs/printer.log").find("GREETING=hello from the launch file"), std::string::npos)
      << readFile(dir + "/logs/printer.log");

  // The manager, the sleeper and the naming service.
  std::vector<int> children;
  {
    std::istringstream pids(
        test_support::runProgram({"/usr/bin/pgrep", "-P", std::to_string(launch.pid())}, 10.0, true).out);
    for (int pid; pids >> pid;) children.push_back(pid);
  }
  ASSERT_EQ(children.size(), 3u);
  launch.signal(SIGKILL);
  ASSERT_TRUE(launch.wait(10.0).has_value());
  for (const int pid : children) {
    EXPECT_TRUE(test_support::eventually(
        "process " + std::to_string(pid) + " of the killed launch to end", [&] { return ended(pid); }, 30.0));
  }
  EXPECT_FALSE(morlet::control::listening("127.0.0.1", port));
}

// The launcher's children whose command line holds `program`.
std::vector<int> childrenRunning(int launcher, const std::string& program) {
  std::vector<int> found;
  std::istringstream pids(test_support::runProgram({"/usr/bin/pgrep", "-P", std::to_string(launcher)}, 10.0, true).out);
  for (int pid; pids >> pid;) {
    if (readFile("/proc/" + std::to_string(pid) + "/cmdline").find(program) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Two managers, Echo0 to be stopped first: "alpha" (Relay0) and "beta" (Echo0).
std::string pairWithStopFirst(const std::string& dir, int port) {
  EXPECT_EQ(system(("mkdir -p " + dir + "/beta").c_str()), 0);
  return "naming: 127.0.0.1:" + std::to_string(port) + "\n" + "processes: alpha, beta\n" + kRelayAlpha +
         "beta.program: morlet-manager\n" + "beta.dir: beta\n" +
         "beta.config.manager.modules.path: " + TEST_MODULE_DIR + "\n" +
         "beta.config.manager.modules.load: RelayModule\n" + "beta.config.manager.components.create: Echo\n" +
         "beta.components: Echo0\n" + "connect: Relay0.out Echo0.in\n" + "activate: Relay0, Echo0\n" +
         "stop_first: Echo0\n";
}

// A stop is bounded by what answers: the component named first is
// deactivated before any other, and a process that does not answer its
// deactivation (stopped here) is ended, finalised after a SIGCONT, instead
// of holding the stop up for the ORB's call time-out.
TEST_F(Launcher, stops_what_it_names_first_and_ends_a_process_that_does_not_answer) {
  const std::string file = dir + "/hang.launch";
  std::ofstream(file) << pairWithStopFirst(dir, port);
  morlet::control::Process& launch = start(file);
  ASSERT_TRUE(reportsRunning(launch, launch_out));
  const std::vector<int> alpha = childrenRunning(launch.pid(), "manager.name=alpha");
  ASSERT_EQ(alpha.size(), 1u);
  ASSERT_EQ(kill(alpha[0], SIGSTOP), 0);

  const auto asked = std::chrono::steady_clock::now();
  launch.signal(SIGINT);
  const auto status = launch.wait(60.0);
  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(status.has_value()) << readFile(launch_out);
  const std::string out = readFile(launch_out);
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << out;
  EXPECT_NE(out.find("stopping hang (Ctrl-C)"), std::string::npos) << out;
  const auto echo_off = out.find("Echo0 INACTIVE");
  const auto relay_hangs = out.find("Relay0 did not answer within 3 s");
  ASSERT_NE(echo_off, std::string::npos) << out;
  ASSERT_NE(relay_hangs, std::string::npos) << out;
  EXPECT_LT(echo_off, relay_hangs) << "the component named first goes first\n" << out;
  EXPECT_NE(out.find("ending its process alpha"), std::string::npos) << out;
  EXPECT_NE(out.find("alpha stopped (exited 0)"), std::string::npos) << "let go on, it finalised\n" << out;
  EXPECT_LT(took_s, 30.0) << "the stop waited for the ORB's call time-out\n" << out;
  EXPECT_TRUE(ended(alpha[0])) << "the stopped process was left";
  EXPECT_FALSE(morlet::control::listening("127.0.0.1", port));
}

// Started with --end-with-parent, the launch ends with the program that
// started it, even when that program is killed outright.
TEST_F(Launcher, ends_with_the_program_that_started_it) {
  const std::string file = dir + "/owned.launch";
  std::ofstream(file) << "naming: 127.0.0.1:" << port << "\n"
                      << "processes: alpha\n"
                      << kRelayAlpha << "activate: Relay0\n";
  const std::string& out_file = launch_out;
  morlet::control::SpawnOptions options;
  options.argv = {"/bin/sh", "-c",
                  "'" + std::string(TEST_BIN_DIR) + "/morlet-launch' --end-with-parent '" + file + "' > '" + out_file +
                      "' 2>&1 & wait"};
  morlet::control::Process owner(options);
  ASSERT_TRUE(test_support::eventually(
      "the launcher to report the system running",
      [&] { return readFile(out_file).find("is running") != std::string::npos; }, 30.0))
      << readFile(out_file);
  const std::vector<int> launcher = childrenRunning(owner.pid(), "morlet-launch");
  ASSERT_EQ(launcher.size(), 1u);
  const std::vector<int> alpha = childrenRunning(launcher[0], "manager.name=alpha");
  ASSERT_EQ(alpha.size(), 1u);

  owner.signal(SIGKILL);
  ASSERT_TRUE(owner.wait(10.0).has_value());
  EXPECT_TRUE(test_support::eventually(
      "the launcher to end", [&] { return ended(launcher[0]); }, 40.0))
      << readFile(out_file);
  EXPECT_TRUE(ended(alpha[0]));
  const std::string out = readFile(out_file);
  EXPECT_NE(out.find("the program that started it ended"), std::string::npos) << out;
  EXPECT_NE(out.find("Relay0 INACTIVE"), std::string::npos) << "stopped in order, not just killed\n" << out;
  EXPECT_NE(out.find("alpha stopped (exited 0)"), std::string::npos) << out;
  EXPECT_FALSE(morlet::control::listening("127.0.0.1", port));
}

// The naming service the launch started is started again on its data when
// it ends: the names are there again, and the launch can be stopped by
// name. Without a naming service at all, "morlet-launch stop" still stops
// the launch.
TEST_F(Launcher, a_naming_service_that_ends_is_started_again_and_stop_works_without_one) {
  const std::string naming = "127.0.0.1:" + std::to_string(port);
  const std::string file = dir + "/names.launch";
  std::ofstream(file) << "naming: " << naming << "\n"
                      << "processes: alpha\n"
                      << kRelayAlpha << "activate: Relay0\n";
  morlet::control::Process& launch = start(file);
  ASSERT_TRUE(reportsRunning(launch, launch_out));
  const std::vector<int> names = childrenRunning(launch.pid(), "omniNames");
  ASSERT_EQ(names.size(), 1u);

  ASSERT_EQ(kill(names[0], SIGKILL), 0);
  ASSERT_TRUE(test_support::eventually("the launcher to start the naming service again", [&] {
    return readFile(launch_out).find("the naming service is running again") != std::string::npos;
  })) << readFile(launch_out);
  EXPECT_NE(readFile(launch_out).find("the naming service (omniNames) ended (killed by signal 9)"), std::string::npos)
      << readFile(launch_out);
  {
    morlet::control::Control control(naming);
    EXPECT_EQ(control.state("Relay0"), "ACTIVE") << "the name bound before the restart";
  }

  // A naming service that does not answer (stopped): the stop reaches the launcher by its
  // pid file and the launch still deactivates its component.
  const std::vector<int> again = childrenRunning(launch.pid(), "omniNames");
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(kill(again[0], SIGSTOP), 0);
  auto stop = test_support::runProgram({std::string(TEST_BIN_DIR) + "/morlet-launch", "stop", file}, 60.0, true);
  EXPECT_EQ(stop.exit_code, 0) << stop.out;
  EXPECT_NE(stop.out.find("by signal"), std::string::npos) << stop.out;
  kill(again[0], SIGCONT);
  const auto status = launch.wait(60.0);
  ASSERT_TRUE(status.has_value()) << readFile(launch_out);
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << readFile(launch_out);
  EXPECT_NE(readFile(launch_out).find("Relay0 INACTIVE"), std::string::npos) << readFile(launch_out);
  EXPECT_FALSE(morlet::control::listening("127.0.0.1", port));
}

// A variable of the launch file replaces the one the launcher inherited,
// however the user's shell has it: the child sees the file's value, once.
TEST_F(Launcher, a_launch_files_variable_overrides_the_launchers_own) {
  const std::string file = dir + "/env.launch";
  std::ofstream(file) << "naming: 127.0.0.1:" << port << "\n"
                      << "processes: alpha, printer\n"
                      << kRelayAlpha << "printer.program: /usr/bin/env\n"
                      << "printer.manager: no\n"
                      << "printer.env.SVM_REPLY_TIMEOUT_MS: 2500\n"
                      << "printer.env.AUDIODEV: from the launch file\n"
                      << "activate: Relay0\n";
  morlet::control::Process& launch = start(file, {"SVM_REPLY_TIMEOUT_MS=90", "AUDIODEV=the launcher's own"});
  ASSERT_TRUE(reportsRunning(launch, launch_out));
  ASSERT_TRUE(test_support::eventually("the launcher to report the printer ended", [&] {
    return readFile(launch_out).find("printer ended (exited 0)") != std::string::npos;
  })) << readFile(launch_out);
  const std::string printed = readFile(dir + "/logs/printer.log");
  // Every entry of the child's environment, as env prints it.
  std::vector<std::string> timeouts, devices;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SVM_REPLY_TIMEOUT_MS=", 0) == 0) timeouts.push_back(line);
    if (line.rfind("AUDIODEV=", 0) == 0) devices.push_back(line);
  }
  EXPECT_EQ(timeouts, std::vector<std::string>{"SVM_REPLY_TIMEOUT_MS=2500"}) << printed;
  EXPECT_EQ(devices, std::vector<std::string>{"AUDIODEV=from the launch file"}) << printed;
  launch.signal(SIGINT);
  const auto status = launch.wait(40.0);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << readFile(launch_out);
}

}  // namespace
