// The main job's scripts as a newcomer meets them: arguments checked and
// the usage given before anything is built, two runs at once (each on its
// own, or refused at once), the planner's error state reported as soon as
// it comes, and Ctrl-C in --keep showing the shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "Process.h"
#include "run_program.h"
#include "test_files.h"
#include "module_definitions.h"

namespace {

using test_support::readFile;

const std::string kRunRoute = std::string(SOURCE_DIR) + "/deploy/route/run-route.sh";

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Waits until `file` contains `what`, or `timeout_s` passed.
bool waitForText(const std::string& file, const std::string& what, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (!contains(readFile(file), what)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

std::string tempDir(const char* name) {
  std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
  return mkdtemp(pattern.data());
}

std::string freeNaming() { return "127.0.0.1:" + std::to_string(morlet::control::freePort()); }

// The viewer ports a run tree's launch file gives the map components.
std::set<std::string> viewerPorts(const std::string& tree) {
  std::set<std::string> ports;
  const std::string launch = readFile(tree + "/route.launch");
  const std::regex line(R"(\.conf\.default\.\d\d_(send|receive)port: (\d+))");
  for (auto it = std::sregex_iterator(launch.begin(), launch.end(), line); it != std::sregex_iterator(); ++it) {
    ports.insert((*it)[2]);
  }
  return ports;
}

class RunRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // A Ctrl-C is a SIGINT to the run's process group: it must reach the
    // script as it would at a terminal, whatever this process inherited.
    signal(SIGINT, SIG_DFL);
    // The map manager loads two modules of one record revision, each with
    // the same generated definitions: only duplicates that differ count.
    test_support::allowIdenticalModuleDefinitions();
    unsetenv("MORLET_NAMING");
  }
  void TearDown() override {
    for (const auto& dir : dirs_) ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  }
  std::string tree(const char* name) {
    dirs_.push_back(tempDir(name));
    return dirs_.back();
  }
  std::vector<std::string> dirs_;
};

// A directory of links to every program of /usr/bin and /bin but Python:
// the tools of a fresh machine before the setup has installed anything.
std::string pathWithoutPython() {
  const std::string dir = tempDir("no-python");
  for (const char* bin : {"/usr/bin", "/bin"}) {
    for (const auto& entry : std::filesystem::directory_iterator(bin)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("python", 0) == 0 || std::filesystem::exists(dir + "/" + name)) continue;
      std::filesystem::create_symlink(entry.path(), dir + "/" + name);
    }
  }
  return dir;
}

TEST(RunScript, answers_help_and_bad_arguments_before_building_anything) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string said;
  };
  const std::string usage =
      "usage: ./run.sh [--keep] [--out DIR] [--naming HOST:PORT] [--goal X Y THETA] [--shared-key KEY]\n";
  const std::string outside =
      " lies outside the ceiling map the localisation runs on (x 100 to 129 m, y -104 to -22 m)";
  const Case cases[] = {
      {{"--help"}, 0, usage},
      {{"--goal", "1", "2"}, 2, "./run.sh: --goal needs three numbers: X Y THETA (metres, metres, radians)\n"},
      {{"--goal", "1", "2", "north"}, 2, "./run.sh: --goal needs three numbers"},
      {{"--bogus"}, 2, "./run.sh: unknown argument '--bogus'\n"},
      {{"--keep", "--out"}, 2, "./run.sh: --out needs a directory\n"},
      {{"--naming", "127.0.0.1:99999"}, 2, "./run.sh: --naming needs HOST:PORT with a port from 1 to 65535"},
      {{"--naming", "2809"}, 2, "./run.sh: --naming needs HOST:PORT"},
      {{"--shared-key", "0"}, 2, "./run.sh: --shared-key needs a key from 1 to 2147483647, not '0'\n"},
      {{"--shared-key", "2147483648"}, 2, "./run.sh: --shared-key needs a key from 1 to 2147483647"},
      {{"--shared-key", "0x10"}, 2, "./run.sh: --shared-key needs a key"},
      {{"--shared-key"}, 2, "./run.sh: --shared-key needs a key from 1 to 2147483647, not ''\n"},
      // The goal is checked against the ceiling map: the default goal and
      // the map's corners pass (then --help answers), anything past it not.
      {{"--goal", "120.5", "-85.5", "0", "--help"}, 0, usage},
      {{"--goal", "1.205e2", "-8.55E1", "0", "--help"}, 0, usage},
      {{"--goal", "100", "-104", "0", "--help"}, 0, usage},
      {{"--goal", "+129", "-22.0", "3.14", "--help"}, 0, usage},
      {{"--goal", "129.01", "-85.5", "0"}, 2, "./run.sh: the goal (129.01, -85.5)" + outside},
      {{"--goal", "120.5", "-21.99", "0"}, 2, "./run.sh: the goal (120.5, -21.99)" + outside},
      {{"--goal", "99.5", "-104.5", "0"}, 2, "./run.sh: the goal (99.5, -104.5)" + outside},
      {{"--goal", "1e400", "-50", "0"}, 2, "./run.sh: the goal (1e400, -50)" + outside},
      {{"--goal", "120", "-1e5000", "0"}, 2, "./run.sh: the goal (120, -1e5000)" + outside},
  };
  // As on this machine, and as on a fresh one, where the setup has not yet
  // installed Python: the same answers.
  const std::string bare = pathWithoutPython();
  for (const bool without_python : {false, true}) {
    for (const Case& c : cases) {
      std::vector<std::string> argv = {std::string(SOURCE_DIR) + "/run.sh"};
      if (without_python) argv.insert(argv.begin(), {"/usr/bin/env", "PATH=" + bare});
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const auto run = test_support::runProgram(argv, 60.0, true);
      SCOPED_TRACE(::testing::PrintToString(c.args) + (without_python ? " without Python" : ""));
      EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
      EXPECT_TRUE(contains(run.out, c.said)) << run.out;
      EXPECT_TRUE(contains(run.out, "  --goal X Y TH   the goal in metres and radians")) << "the usage:\n" << run.out;
      EXPECT_FALSE(contains(run.out, "ninja") || contains(run.out, "setup:") || contains(run.out, "Building"))
          << "nothing is built:\n"
          << run.out;
      EXPECT_FALSE(contains(run.out, "command not found")) << run.out;
    }
  }
  ASSERT_EQ(system(("rm -rf '" + bare + "'").c_str()), 0);
}

TEST_F(RunRoute, two_runs_at_once_each_work_on_their_own_or_are_refused_at_once) {
  const std::string first_tree = tree("run-first");
  const std::string first_naming = freeNaming();
  morlet::control::SpawnOptions options;
  options.argv = {kRunRoute, BUILD_DIR, "--keep", "--out", first_tree, "--naming", first_naming};
  options.log_file = first_tree + ".out";
  dirs_.push_back(options.log_file);
  morlet::control::Process first(options);
  ASSERT_TRUE(waitForText(options.log_file, "== the system keeps running", 180.0))
      << "waited 180 s for the first run to keep running:\n"
      << readFile(options.log_file);

  // The same run tree: refused at once, naming the run that has it.
  const std::string second_naming = freeNaming();
  auto same_tree =
      test_support::runProgram({kRunRoute, BUILD_DIR, "--out", first_tree, "--naming", second_naming}, 60.0, true);
  EXPECT_EQ(same_tree.exit_code, 1) << same_tree.out;
  EXPECT_TRUE(contains(same_tree.out, "run-route: another run uses the run tree " + first_tree + " (pid " +
                                          std::to_string(first.pid()) +
                                          "); give this run a tree of its own with "
                                          "--out DIR"))
      << same_tree.out;
  EXPECT_FALSE(contains(same_tree.out, "starting the system")) << same_tree.out;

  // The same naming service, a tree of its own: the launcher refuses at
  // once, and the first system goes on untouched.
  const std::string second_tree = tree("run-second");
  auto same_naming =
      test_support::runProgram({kRunRoute, BUILD_DIR, "--out", second_tree, "--naming", first_naming}, 120.0, true);
  EXPECT_EQ(same_naming.exit_code, 1) << same_naming.out;
  EXPECT_TRUE(contains(same_naming.out, "morlet-launch: a launch of route is running already")) << same_naming.out;
  EXPECT_FALSE(contains(same_naming.out, "== sending the goal")) << same_naming.out;

  // Its own tree and naming service: a run of its own beside the first,
  // with viewer ports of its own.
  auto own =
      test_support::runProgram({kRunRoute, BUILD_DIR, "--out", second_tree, "--naming", second_naming}, 180.0, true);
  EXPECT_EQ(own.exit_code, 0) << own.out;
  EXPECT_TRUE(std::regex_search(own.out, std::regex(R"(\n   \d+ way-points\n)"))) << own.out;
  EXPECT_TRUE(contains(own.out, "   stopped the naming service\n")) << own.out;
  EXPECT_EQ(readFile(second_tree + "/route.png").substr(1, 3), "PNG");
  const std::set<std::string> first_ports = viewerPorts(first_tree);
  const std::set<std::string> own_ports = viewerPorts(second_tree);
  EXPECT_EQ(first_ports.size(), 6u);
  EXPECT_EQ(own_ports.size(), 6u);
  for (const auto& port : own_ports) EXPECT_EQ(first_ports.count(port), 0u) << "shared viewer port " << port;

  {
    morlet::control::Control control(first_naming);
    for (const char* c : {"RegionAtlas0", "RiskGrid0", "Dijkstra0", "RouteShaper0", "GoalSeeker0", "VelocitySelector0",
                          "VemmetVt20", "Odometry0", "PoseSeeder0"}) {
      EXPECT_EQ(control.state(c), "ACTIVE") << c << " of the first system";
    }
  }

  // Ctrl-C at the first run's terminal: the shutdown is shown.
  ASSERT_EQ(kill(-first.pid(), SIGINT), 0);
  const auto status = first.wait(180.0);
  ASSERT_TRUE(status.has_value()) << "waited 180 s for the first run to stop:\n" << readFile(options.log_file);
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 130");
  const std::string said = readFile(options.log_file);
  EXPECT_TRUE(contains(said, "== stopping the system (Ctrl-C)\n")) << said;
  EXPECT_TRUE(contains(said, "   stopping route (Ctrl-C)\n")) << said;
  for (const char* process : {"pose", "motion", "shaper", "planner", "maps", "sim"}) {
    EXPECT_TRUE(contains(said, std::string("   ") + process + " stopped (exited 0)\n")) << process << ":\n" << said;
  }
  EXPECT_TRUE(contains(said, "   stopped the naming service\n")) << said;
  EXPECT_FALSE(morlet::control::listening("127.0.0.1", std::stoi(first_naming.substr(10))));
}

TEST_F(RunRoute, a_goal_outside_the_region_reports_the_planners_error_state_as_it_comes) {
  const std::string out = tree("run-outside");
  auto run = test_support::runProgram(
      {kRunRoute, BUILD_DIR, "--out", out, "--naming", freeNaming(), "--goal", "500", "0", "0"}, 180.0, true);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_TRUE(contains(run.out, "   planner Dijkstra0: ERROR\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "run-route: the route planner is in its ERROR state; the end of its log:\n"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "error [goal_x:outside range]")) << run.out;
  EXPECT_FALSE(contains(run.out, "no route came")) << "not a wait for the route's time-out:\n" << run.out;
  EXPECT_TRUE(contains(run.out, "   stopped the naming service\n")) << run.out;
}

}  // namespace
