// A data connection across a network link that is cut for 10 s and
// restored: shown as lost while cut, carrying data again by itself once the
// link is back; and a peer killed on a reachable host is still dropped at
// once. The two processes sit on either side of a veth pair, one in a
// network namespace of the test's own (which needs root).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "MorletDataTypes.hh"
#include "NamingServer.h"
#include "Process.h"
#include "morlet/Orb.h"
#include "record_collector.h"
#include "run_program.h"
#include "system_fixture.h"

using morlet::control::Process;
using morlet::control::SpawnOptions;
using test_support::eventually;
using test_support::RecordCollector;
using test_support::runProgram;

namespace {

std::string ipTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// Two ends of a veth pair: "near" in this namespace, "far" in a namespace of
// its own, on a /30 subnet picked from the process id.
class VethLink {
 public:
  VethLink() : ip_(ipTool()) {
    const int id = static_cast<int>(getpid()) % 100000;
    ns_ = "mcut" + std::to_string(id);
    near_dev_ = "mcn" + std::to_string(id);
    far_dev_ = "mcf" + std::to_string(id);
    const int block = static_cast<int>(getpid()) % 16384;
    const std::string prefix = "10." + std::to_string(100 + block / 64 % 100) + "." + std::to_string(block % 64 * 4);
    near_ip_ = prefix + ".1";
    far_ip_ = prefix + ".2";
  }
  ~VethLink() {
    if (!made_) return;
    run({ip_, "netns", "del", ns_});
    run({ip_, "link", "del", near_dev_});
  }
  // Makes the pair; on failure says why.
  bool make(std::string* message) {
    if (ip_.empty()) {
      *message = "no ip tool";
      return false;
    }
    made_ = true;
    const std::vector<std::vector<std::string>> steps = {
        {ip_, "netns", "add", ns_},
        {ip_, "link", "add", near_dev_, "type", "veth", "peer", "name", far_dev_, "netns", ns_},
        {ip_, "addr", "add", near_ip_ + "/30", "dev", near_dev_},
        {ip_, "link", "set", near_dev_, "up"},
        {ip_, "netns", "exec", ns_, ip_, "addr", "add", far_ip_ + "/30", "dev", far_dev_},
        {ip_, "netns", "exec", ns_, ip_, "link", "set", far_dev_, "up"},
        {ip_, "netns", "exec", ns_, ip_, "link", "set", "lo", "up"}};
    for (const auto& step : steps) {
      const auto result = runProgram(step, 20.0, true);
      if (result.exit_code != 0) {
        *message = step[1] + " " + step[2] + ": " + result.out;
        return false;
      }
    }
    return true;
  }
  // Takes the far end down (true) or up again (false).
  bool cut(bool down) { return run({ip_, "netns", "exec", ns_, ip_, "link", "set", far_dev_, down ? "down" : "up"}); }
  // The argument list that runs `argv` in the far namespace.
  std::vector<std::string> inFar(const std::vector<std::string>& argv) const {
    std::vector<std::string> out = {ip_, "netns", "exec", ns_};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }
  const std::string& nearIp() const { return near_ip_; }
  const std::string& farIp() const { return far_ip_; }

 private:
  bool run(const std::vector<std::string>& argv) { return runProgram(argv, 20.0, true).exit_code == 0; }
  std::string ip_, ns_, near_dev_, far_dev_, near_ip_, far_ip_;
  bool made_ = false;
};

class LinkCut : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool fails; a machine that does not let the test make
    // namespaces skips it.
    ASSERT_FALSE(ipTool().empty()) << "ip is not installed (Debian package iproute2; scripts/setup.sh installs it)";
    std::string why;
    if (geteuid() != 0 || !link_.make(&why)) {
      GTEST_SKIP() << "cannot make network namespaces here (needs root and 'ip netns'): "
                   << (geteuid() != 0 ? "not root" : why);
    }
    char dir_template[] = "/tmp/morlet-cut-XXXXXX";
    dir_ = mkdtemp(dir_template);
    // This process reads from the far side: its ORB must be reachable there.
    morlet::OrbSettings settings;
    settings.endpoint = "giop:tcp:" + link_.nearIp() + ":";
    morlet::initOrb(settings);
    naming_ =
        std::make_unique<morlet::control::NamingServer>(link_.nearIp(), morlet::control::freePort(), dir_ + "/naming");
    control_ = std::make_unique<morlet::control::Control>(naming_->address());
  }
  void TearDown() override {
    for (auto& [name, process] : managers_) {
      if (!process->running()) continue;
      const int status = process->stop(15.0);
      EXPECT_EQ(morlet::control::describeStatus(status), "exited 0") << name << " log:\n" << log(name);
    }
    managers_.clear();
    naming_.reset();
    if (!dir_.empty()) runProgram({"/bin/rm", "-rf", dir_});
  }

  Process& startManager(const std::string& name, bool far, const std::string& component_type,
                        const std::string& instance) {
    const std::vector<std::string> manager = {std::string(TEST_BIN_DIR) + "/morlet-manager",
                                              "-o",
                                              "manager.name=" + name,
                                              "-o",
                                              "corba.endpoint=giop:tcp:" + (far ? link_.farIp() : link_.nearIp()) + ":",
                                              "-o",
                                              "corba.naming_service=" + naming_->address(),
                                              "-o",
                                              "manager.modules.path=" + std::string(TEST_MODULE_DIR),
                                              "-o",
                                              "manager.modules.load=RelayModule",
                                              "-o",
                                              "manager.components.create=" + component_type};
    SpawnOptions options;
    options.argv = far ? link_.inFar(manager) : manager;
    options.log_file = dir_ + "/" + name + ".log";
    managers_[name] = std::make_unique<Process>(options);
    if (!control_->waitFor({instance}, 20.0)) ADD_FAILURE() << name << " did not come up; log:\n" << log(name);
    return *managers_[name];
  }
  std::string log(const std::string& name) const {
    std::string text;
    if (FILE* f = std::fopen((dir_ + "/" + name + ".log").c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }
  // The state of Ticker0's connection to Echo0.in: -1 when there is none,
  // 1 when lost, 0 when not.
  int tickerLink() {
    const Morlet::PortInfo port = control_->port({"Ticker0", "count"});
    for (CORBA::ULong i = 0; i < port.connections.length(); ++i) {
      if (std::string(port.connections[i].peer.in()) == "Echo0.in") return port.connections[i].lost ? 1 : 0;
    }
    return -1;
  }

  VethLink link_;
  std::string dir_;
  std::unique_ptr<morlet::control::NamingServer> naming_;
  std::unique_ptr<morlet::control::Control> control_;
  std::map<std::string, std::unique_ptr<Process>> managers_;
};

TEST_F(LinkCut, a_connection_cut_for_ten_seconds_is_shown_lost_and_carries_data_again_by_itself) {
  startManager("near", false, "Ticker", "Ticker0");
  Process& far = startManager("far", true, "Echo", "Echo0");
  control_->activate("Echo0");
  control_->connect("Ticker0.count", "Echo0.in", "across", nullptr);
  RecordCollector<RTC::TimedLong> echoed;
  morlet::control::PortReader reader(*control_, "Echo0.out", echoed.handler());
  control_->activate("Ticker0");
  ASSERT_TRUE(eventually("20 records echoed across the link", [&] { return echoed.size() >= 20; }))
      << "no data across the link";

  ASSERT_TRUE(link_.cut(true));
  const auto cut_at = std::chrono::steady_clock::now();
  const std::size_t before_cut = echoed.size();
  EXPECT_TRUE(eventually(
      "the cut connection shown lost", [&] { return tickerLink() == 1; }, 9.0))
      << "the cut connection is not shown lost";
  const std::string ctl = std::string(TEST_BIN_DIR) + "/morletctl";
  const auto shown = runProgram({ctl, "-n", naming_->address(), "show", "Ticker0"}, 20.0, true);
  EXPECT_NE(shown.out.find("-> Echo0.in  [across]"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("LOST"), std::string::npos) << shown.out;
  // The cut lasts ten seconds.
  std::this_thread::sleep_until(cut_at + std::chrono::seconds(10));
  EXPECT_EQ(tickerLink(), 1) << "the connection went during the cut";
  const std::size_t during_cut = echoed.size();

  ASSERT_TRUE(link_.cut(false));
  const auto restored_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually(
      "20 more records echoed after the link came back", [&] { return echoed.size() > during_cut + 20; }, 30.0))
      << "no data after the link came back; near log:\n"
      << log("near") << "far log:\n"
      << log("far");
  const double recovered_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - restored_at).count();
  std::printf("data flowed again %.1f s after the link came back (%zu samples arrived during the cut)\n", recovered_s,
              during_cut - before_cut);
  EXPECT_TRUE(eventually(
      "the connection no longer shown lost", [&] { return tickerLink() == 0; }, 10.0))
      << "still shown lost";
  EXPECT_EQ(control_->port({"Echo0", "in"}).connections.length(), 1u) << "the far end dropped its connection";

  // A peer killed on a host that answers is dropped at once.
  far.signal(SIGKILL);
  far.wait(10.0);
  EXPECT_TRUE(eventually(
      "the killed peer's connection dropped", [&] { return tickerLink() == -1; }, 10.0))
      << "the killed peer's connection stayed";
  EXPECT_NE(log("near").find("peer is gone"), std::string::npos) << log("near");
}

}  // namespace
