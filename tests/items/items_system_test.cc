// The item finder as a running system: the deployment deploy/items/items.launch
// comes up under the launcher in a copy of its directory of the test's own,
// and the command-line client asks the running module through the naming
// service, as a person would. Under a virtual display the window "Capture"
// shows while the component is active and goes with its deactivation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Control.h"
#include "Process.h"
#include "ScratchDir.h"
#include "eventually.h"
#include "launch_stop.h"
#include "run_program.h"
#include "test_files.h"
#include "virtual_display.h"
#include "module_definitions.h"

namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::readFile;

// An X server of the test's own on a display number that no other test
// takes, stopped with the test.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    const std::string xvfb = test_support::programOnPath("Xvfb");
    if (xvfb.empty()) return;
    for (int attempt = 0; attempt < 4 && !server_; ++attempt) {
      number_ = 2000 + static_cast<int>((getpid() * 7 + attempt * 1009) % 20000);
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number_);
      if (fs::exists(socket)) continue;
      morlet::control::SpawnOptions options;
      options.argv = {xvfb, ":" + std::to_string(number_), "-screen", "0", "640x480x24", "-nolisten", "tcp"};
      auto server = std::make_unique<morlet::control::Process>(options);
      if (eventually(
              "the X server's socket " + socket, [&] { return fs::exists(socket) || !server->running(); }, 20.0) &&
          server->running()) {
        server_ = std::move(server);
      }
    }
  }
  ~VirtualDisplay() {
    if (server_) server_->stop(5.0);
  }
  bool up() const { return server_ != nullptr; }
  std::string name() const { return ":" + std::to_string(number_); }

 private:
  int number_ = 0;
  std::unique_ptr<morlet::control::Process> server_;
};

class ItemsSystem : public ::testing::Test {
 protected:
  // Copies the deployment's directory, gives it a naming port of its own
  // and `extra` lines, and starts the launcher on it with `env`.
  void start(const std::string& extra, const std::vector<std::string>& env) {
    fs::copy(std::string(SOURCE_DIR) + "/deploy/items", dir_.path(), fs::copy_options::recursive);
    naming_ = "127.0.0.1:" + std::to_string(morlet::control::freePort());
    std::string launch = dir_.read("items.launch");
    launch = std::regex_replace(launch, std::regex("\nnaming: [^\n]*"), "\nnaming: " + naming_);
    dir_.write("items.launch", launch + extra);

    morlet::control::SpawnOptions options;
    options.argv = {std::string(BUILD_DIR) + "/bin/morlet-launch", dir_.file("items.launch")};
    options.workdir = dir_.path();
    options.log_file = dir_.file("launch.out");
    options.env = env;
    launcher_ = std::make_unique<morlet::control::Process>(options);
    const ::testing::AssertionResult up = eventually(
        "the launcher to report the system running",
        [&] { return launchOutput().find("is running") != std::string::npos || !launcher_->running(); }, 60.0);
    ASSERT_TRUE(up && launcher_->running()) << up.message() << "\n" << launchOutput() << managerLog();
    control_ = std::make_unique<morlet::control::Control>(naming_);
  }

  void TearDown() override {
    if (!launcher_ || !launcher_->running()) return;
    test_support::stopLaunch(std::string(BUILD_DIR) + "/bin", dir_.file("items.launch"), *launcher_,
                             dir_.file("launch.out"), {"items"}, [&] { return managerLog(); });
  }

  std::string launchOutput() const { return readFile(dir_.file("launch.out")); }
  std::string managerLog() const { return "--- items.log\n" + readFile(dir_.file("logs/items.log")); }

  // What the client prints for one call, with its exit status.
  test_support::ProgramResult ask() const {
    return test_support::runProgram({std::string(BUILD_DIR) + "/bin/itemclient", "-n", naming_, "ItemFinder0"}, 30.0,
                                    true);
  }

  process::testing::ScratchDir dir_;
  // Outlives the system on it: a process whose X server goes away ends.
  std::unique_ptr<VirtualDisplay> display_;
  std::string naming_;
  std::unique_ptr<morlet::control::Process> launcher_;
  std::unique_ptr<morlet::control::Control> control_;
};

TEST_F(ItemsSystem, the_client_gets_the_flags_of_the_shipped_sequences_frames_from_the_running_module) {
  start("", {});

  // The fifth frame of the first call's grabs shows items 2 and 4.
  const auto first = ask();
  EXPECT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(first.out, "0 1 0 1\n") << managerLog();

  // An activation opens the sequence afresh; two clients at once take
  // frames 1 to 5 and 6 to 10 between them, one each.
  ASSERT_EQ(control_->deactivate("ItemFinder0"), "INACTIVE");
  ASSERT_EQ(control_->activate("ItemFinder0"), "ACTIVE");
  auto one = std::async(std::launch::async, [&] { return ask(); });
  auto other = std::async(std::launch::async, [&] { return ask(); });
  std::vector<std::string> answers = {one.get().out, other.get().out};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"0 1 0 1\n", "1 0 1 0\n"})) << managerLog();

  // The sequence has ended: no frame, all flags 0, said in the log.
  const auto after = ask();
  EXPECT_EQ(after.exit_code, 0) << after.out;
  EXPECT_EQ(after.out, "0 0 0 0\n");
  EXPECT_EQ(control_->state("ItemFinder0"), "ACTIVE");
  EXPECT_TRUE(eventually("the no-frame message in the manager's log", [&] {
    return managerLog().find("WARN ItemFinder0: no frame: the camera gave none at the last of 5 grabs") !=
           std::string::npos;
  })) << managerLog();
  const std::string log = managerLog();
  EXPECT_NE(log.find("onActivated\nmatching 0 1 0 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("onDeactivated \nclosewindow \nonActivated\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("OpenWindow"), std::string::npos) << "the display is off by default";

  // A component that does not exist is named in the client's refusal.
  const auto wrong =
      test_support::runProgram({std::string(BUILD_DIR) + "/bin/itemclient", "-n", naming_, "ItemFinder7"}, 30.0, true);
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.out.find("ItemFinder7"), std::string::npos) << wrong.out;
}

TEST_F(ItemsSystem, under_a_display_the_window_shows_while_active_and_deactivation_closes_it) {
  ASSERT_TRUE(test_support::installed("xdotool", "xdotool"));
  ASSERT_TRUE(test_support::installed("Xvfb", "xvfb"));
  const std::string xdotool = test_support::programOnPath("xdotool");
  display_ = std::make_unique<VirtualDisplay>();
  ASSERT_TRUE(display_->up()) << "no virtual X server started";
  process::testing::ScopedEnv for_xdotool("DISPLAY", display_->name());

  // Under the sanitizers, what the window libraries keep to the end is
  // not counted as the manager's leak.
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string suppressions = std::string(lsan && *lsan ? std::string(lsan) + ":" : "") +
                                   "suppressions=" + SOURCE_DIR + "/tests/items/window_libraries.supp";
  start("items.config.ItemFinder0.conf.default.int_disp: 1\n",
        {"DISPLAY=" + display_->name(), "LSAN_OPTIONS=" + suppressions});
  // Windows shown on the display whose name is "Capture".
  const auto windows = [&] {
    return test_support::runProgram({xdotool, "search", "--onlyvisible", "--name", "^Capture$"}, 30.0);
  };
  EXPECT_TRUE(eventually(
      "the window \"Capture\"", [&] { return windows().exit_code == 0; }, 20.0))
      << managerLog();

  const auto first = ask();
  EXPECT_EQ(first.out, "0 1 0 1\n") << managerLog();

  ASSERT_EQ(control_->deactivate("ItemFinder0"), "INACTIVE");
  EXPECT_TRUE(eventually(
      "the window \"Capture\" to go", [&] { return windows().exit_code != 0; }, 20.0))
      << windows().out << managerLog();

  ASSERT_EQ(control_->activate("ItemFinder0"), "ACTIVE");
  EXPECT_TRUE(eventually(
      "the window \"Capture\" again", [&] { return windows().exit_code == 0; }, 20.0))
      << managerLog();
  EXPECT_EQ(ask().out, "0 1 0 1\n") << managerLog();
  const std::string log = managerLog();
  EXPECT_NE(log.find("onActivated\nOpenWindow() \nmatching 0 1 0 1\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("is not shown"), std::string::npos) << log;
}

TEST_F(ItemsSystem, deactivation_closes_only_its_own_window_in_a_shared_manager) {
  ASSERT_TRUE(test_support::installed("xdotool", "xdotool"));
  ASSERT_TRUE(test_support::installed("Xvfb", "xvfb"));
  const std::string xdotool = test_support::programOnPath("xdotool");
  display_ = std::make_unique<VirtualDisplay>();
  ASSERT_TRUE(display_->up()) << "no virtual X server started";
  process::testing::ScopedEnv for_xdotool("DISPLAY", display_->name());
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string suppressions = std::string(lsan && *lsan ? std::string(lsan) + ":" : "") +
                                   "suppressions=" + SOURCE_DIR + "/tests/items/window_libraries.supp";
  // The frame grabber beside the item finder in one manager, both with
  // their windows; the two modules each hold the generated records.
  test_support::allowIdenticalModuleDefinitions();
  start(
      "items.config.manager.modules.load: ItemFinder, FrameGrabber\n"
      "items.config.manager.components.create: ItemFinder, FrameGrabber\n"
      "items.config.FrameGrabber.source: images:frames/frame_%02d.png\n"
      "items.config.FrameGrabber0.conf.default.CaptureWindow: on\n"
      "items.config.ItemFinder0.conf.default.int_disp: 1\n"
      "items.components: ItemFinder0, FrameGrabber0\n"
      "activate: ItemFinder0, FrameGrabber0\n",
      {"DISPLAY=" + display_->name(), "LSAN_OPTIONS=" + suppressions});
  const auto shown = [&](const std::string& name) {
    return test_support::runProgram({xdotool, "search", "--onlyvisible", "--name", "^" + name + "$"}, 30.0).exit_code ==
           0;
  };
  ASSERT_TRUE(eventually(
      "both windows", [&] { return shown("Capture") && shown("OriginalWnd"); }, 20.0))
      << managerLog();
  EXPECT_EQ(ask().out, "0 1 0 1\n") << managerLog();

  ASSERT_EQ(control_->deactivate("ItemFinder0"), "INACTIVE");
  EXPECT_TRUE(eventually(
      "the window \"Capture\" to go", [&] { return !shown("Capture"); }, 20.0))
      << managerLog();
  EXPECT_TRUE(shown("OriginalWnd")) << "the frame grabber's window stays open\n" << managerLog();
}

}  // namespace
