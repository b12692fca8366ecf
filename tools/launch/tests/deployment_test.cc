// Reading deployment files: paths, manager settings, and the faults a
// person makes in one.
#include "Deployment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace {

// Fixture that gives a test a fresh directory under /tmp. load() writes the text there as
// route.launch and parses it, and error() wraps load() for texts that should be refused. path_
// stays empty until load() runs, so in a test that never calls it the unlink in TearDown just
// fails and changes nothing.
class DeploymentFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/deployment-test-XXXXXX";
    dir_ = mkdtemp(dir);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the file has to go first. A test that leaves a
    // second file here would leave the directory behind too.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  morlet::launch::Deployment load(const std::string& text) {
    path_ = dir_ + "/route.launch";
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before loadDeployment opens it.
    std::ofstream(path_) << text;
    return morlet::launch::loadDeployment(path_, "/opt/bin");
  }
  std::string error(const std::string& text) {
    try {
      load(text);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // A text that loads without a fault gives this word, so a failed comparison shows that the
    // file was taken. Exceptions other than std::runtime_error pass through and fail the test.
    return "accepted";
  }
  std::string dir_, path_;
};

TEST_F(DeploymentFile, resolves_programs_directories_and_manager_settings) {
  const auto d = load(
      "naming: 127.0.0.1:4000\n"
      "processes: maps, sim\n"
      "maps.program: morlet-manager\n"
      "maps.dir: run/maps\n"
      "maps.args: -f  rtc.conf\n"
      "maps.config.manager.modules.load: RegionAtlas\n"
      "maps.config.RegionAtlas0.conf.default.02_gui: off\n"
      "maps.components: RegionAtlas0, RiskGrid0\n"
      "sim.program: ../sim/servo-sim\n"
      "sim.manager: no\n"
      "sim.wait_for: tty\n"
      "sim.restart: yes\n"
      "sim.env.SVM_REPLY_TIMEOUT_MS: 500\n"
      "connect: RegionAtlas0.MapData RiskGrid0.MapData\n"
      "activate: RiskGrid0, RegionAtlas0\n"
      "stop_first: RegionAtlas0\n");
  EXPECT_EQ(d.name, "route");
  EXPECT_EQ(d.log_dir, dir_ + "/logs");
  ASSERT_EQ(d.processes.size(), 2u);
  const auto& maps = d.processes[0];
  EXPECT_EQ(maps.program, "/opt/bin/morlet-manager") << "plain names are found beside the launcher";
  EXPECT_EQ(maps.dir, dir_ + "/run/maps");
  // The order matters here: program, then the file's own arguments, then the -o options. The two
  // blanks in "-f  rtc.conf" must not produce an empty argument.
  EXPECT_EQ(d.commandLine(maps),
            (std::vector<std::string>{"/opt/bin/morlet-manager", "-f", "rtc.conf", "-o", "manager.name=maps", "-o",
                                      "corba.naming_service=127.0.0.1:4000", "-o",
                                      "manager.modules.path=/opt/bin/../lib", "-o", "manager.modules.load=RegionAtlas",
                                      "-o", "RegionAtlas0.conf.default.02_gui=off"}))
      << "modules come from the lib directory beside the launcher's";
  const auto& sim = d.processes[1];
  EXPECT_EQ(sim.program, dir_ + "/../sim/servo-sim") << "paths are taken from the file's directory";
  EXPECT_EQ(sim.dir, dir_);
  EXPECT_EQ(sim.wait_for, dir_ + "/tty") << "taken from the working directory";
  EXPECT_TRUE(maps.wait_for.empty());
  EXPECT_TRUE(sim.restart);
  EXPECT_FALSE(maps.restart) << "a process is not restarted unless the file says so";
  // With manager set to no, even the file's naming address adds nothing to the command line.
  EXPECT_EQ(d.commandLine(sim), (std::vector<std::string>{dir_ + "/../sim/servo-sim"})) << "no manager options";
  EXPECT_EQ(sim.env, (std::vector<std::string>{"SVM_REPLY_TIMEOUT_MS=500"}));
  EXPECT_TRUE(maps.env.empty());
  ASSERT_EQ(d.connections.size(), 1u);
  EXPECT_EQ(d.connections[0].first, "RegionAtlas0.MapData");
  // The order written in the file is kept: RiskGrid0 comes first although components lists it
  // second.
  EXPECT_EQ(d.activate, (std::vector<std::string>{"RiskGrid0", "RegionAtlas0"}));
  EXPECT_EQ(d.stop_first, (std::vector<std::string>{"RegionAtlas0"}));
}

TEST_F(DeploymentFile, refuses_what_cannot_run) {
  // A valid minimal file. Most cases append a single faulty line to it, so the expected message
  // can be traced to that line.
  const std::string one = "processes: a\na.program: morlet-manager\na.components: A0\n";
  const struct {
    std::string text;
    std::string expect;
  } cases[] = {
      {"", "no processes"},
      {"processes: a\n", "a.program is missing"},
      {"processes: a, a\na.program: x\n", "listed twice"},
      {one + "connect: A0.out\n", "is not two ports"},
      {one + "connect: A0.out B0.in\n", "names B0.in of no listed component"},
      {one + "activate: B0\n", "activate names B0"},
      {one + "stop_first: A0\n", "stop_first names A0, which activate does not list"},
      {one + "a.manager: maybe\n", "must be yes or no"},
      {one + "a.restart: always\n", "a.restart must be yes or no"},
      {"processes: a\na.program: x\na.manager: no\na.components: A0\n", "holds no components"},
      {one + "start_timeout_s: -1\n", "start_timeout_s"},
      {one + "a.env.1X: 2\n", "'1X' is not an environment variable's name"},
      {one + "a.env.A-B: 2\n", "'A-B' is not an environment variable's name"},
  };
  for (const auto& c : cases) {
    const std::string e = error(c.text);
    EXPECT_NE(e.find(c.expect), std::string::npos) << c.text << "\ngave: " << e;
    // Each refusal must also name the file, whatever the fault in it.
    EXPECT_NE(e.find("route.launch"), std::string::npos) << "names the file: " << e;
  }
}

TEST_F(DeploymentFile, a_missing_file_is_named) {
  try {
    morlet::launch::loadDeployment(dir_ + "/nothing.launch", "/opt/bin");
    // Reached only when nothing was thrown; it records the failure and leaves the test.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("nothing.launch"), std::string::npos) << e.what();
  }
}

}  // namespace
