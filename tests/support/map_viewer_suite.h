// What the tests of the three map components (region atlas, risk grid,
// route planner) share about their viewer link: a working directory and a
// port pair for the viewer program, the wait for the cycles that take the
// viewer's answers, the suite of link cases every map component passes, and
// the check of a refused viewer configuration.
//
// A component's test file gives the suite its traits:
//
//   struct RiskGridViewer {
//     using Component = RiskGrid;
//     using Harness = morlet::testing::ComponentHarness<RiskGrid>;
//     static constexpr test_support::ViewerKeys kKeys = {"01_gui", ...};
//     static constexpr const char* kInstance = "RiskGrid0";
//     static constexpr const char* kViewer = MAP_VIEWER;  // the viewer program
//     // Initialised with the configuration applied and the viewer start
//     // wait at zero; not yet active.
//     std::unique_ptr<Harness> make();
//     // Input after which the cycle fails and leaves the link open.
//     void fail(Harness& h);
//     // Input for which the component sends the viewer a message that the
//     // viewer shows and answers; returns the viewer's log line for it.
//     std::string show(Harness& h);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(RiskGrid, MapViewerLink, RiskGridViewer);
//
// runs its own viewer cases on the same fixture,
//
//   using RiskGridViewerLink = MapViewerTest<RiskGridViewer>;
//   TEST_F(RiskGridViewerLink, ...) { auto h = running(); ... }
//
// and runs its refused configurations through expectRefusedActivation.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <memory>
#include <sstream>
#include <string>

#include "MapUnit.h"
#include "ViewerLifecycle.h"
#include "eventually.h"
#include "morlet/Logger.h"
#include "morlet/Programs.h"
#include "morlet/testing/ComponentHarness.h"
#include "test_files.h"

namespace test_support {

// The configuration keys of one map component's viewer link, as its
// lifecycle names them.
struct ViewerKeys {
  const char* gui;  // the switch, exactly "on" or "off"
  const char* program;
  const char* address;
  const char* send_port;
  const char* receive_port;
};

// The component's log at debug level, in a text of the test's: the
// stepping harness runs every callback on the test's thread.
class LogCapture {
 public:
  LogCapture() {
    morlet::LogSettings::setSink(&text_);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_DEBUG);
    morlet::LogSettings::setRepeatWindow(0);
  }
  ~LogCapture() {
    morlet::LogSettings::setSink(nullptr);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return text_.str(); }
  bool has(const std::string& line) const { return text_.str().find(line) != std::string::npos; }
  void clear() { text_.str(""); }

 private:
  std::stringstream text_;
};

// The log without the time at the start of each line ("2024-05-01
// 12:00:00.123 "), so that a block of lines, such as a configuration dump,
// can be looked for whole.
inline std::string withoutTimes(const std::string& log) {
  std::istringstream in(log);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
      const std::size_t date_end = line.find(' ');
      const std::size_t time_end = date_end == std::string::npos ? date_end : line.find(' ', date_end + 1);
      if (time_end != std::string::npos) line.erase(0, time_end + 1);
    }
    out += line + "\n";
  }
  return out;
}

// Makes the viewer's default map directory seen from the working directory
// (../../etc/data/mapdata/robot, the only place it reads maps from) lead to
// `maps`.
inline void linkViewerMaps(const std::filesystem::path& work, const std::string& maps) {
  const std::filesystem::path data = work / ".." / ".." / "etc" / "data" / "mapdata";
  std::filesystem::create_directories(data);
  std::filesystem::remove(data / "robot");
  std::filesystem::create_directory_symlink(maps, data / "robot");
}

// Whether a component's traits prepare the workspace before its viewer
// starts (the region atlas links its maps where the viewer reads them).
template <class Traits, class = void>
struct PreparesWorkspace : std::false_type {};
template <class Traits>
struct PreparesWorkspace<
    Traits, std::void_t<decltype(std::declval<Traits&>().prepare(std::declval<const class ViewerWorkspace&>()))>>
    : std::true_type {};

// A working directory of the test's own (run/work in a tree of its own, as
// a deployment lays it out), where the viewer program writes its log and
// picture, and two free UDP ports for the link: the viewer's (the
// component's send port) and the component's receive port.
class ViewerWorkspace {
 public:
  explicit ViewerWorkspace(const std::string& tag)
      : root_(std::filesystem::path(::testing::TempDir()) / (tag + "_" + std::to_string(getpid()))),
        work_(root_ / "run" / "work"),
        previous_(std::filesystem::current_path()) {
    std::filesystem::create_directories(work_);
    std::filesystem::current_path(work_);
    const auto [send, receive] = freeUdpPorts();
    send_port_ = std::to_string(send);
    receive_port_ = std::to_string(receive);
  }
  ~ViewerWorkspace() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(root_);
  }
  ViewerWorkspace(const ViewerWorkspace&) = delete;
  ViewerWorkspace& operator=(const ViewerWorkspace&) = delete;

  const std::filesystem::path& work() const { return work_; }
  const std::string& sendPort() const { return send_port_; }
  const std::string& receivePort() const { return receive_port_; }
  std::filesystem::path viewerLogFile() const { return work_ / ("map_viewer-" + send_port_ + ".log"); }
  std::filesystem::path picture() const { return work_ / ("map_viewer-" + send_port_ + ".png"); }
  std::string viewerLog() const { return readFile(viewerLogFile().string()); }

  // Waits until the viewer's log holds `text` at least `times` times.
  ::testing::AssertionResult viewerLogs(const std::string& text, std::size_t times = 1) const {
    const ::testing::AssertionResult seen =
        eventually("\"" + text + "\" " + std::to_string(times) + " time(s) in the viewer's log", [&] {
          const std::string log = viewerLog();
          std::size_t n = 0;
          for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
          return n >= times;
        });
    if (seen) return seen;
    return ::testing::AssertionFailure() << seen.message() << "; the log:\n" << viewerLog();
  }

  // Switches the viewer on with this workspace's ports and `program`,
  // applied by one step. A program set at run time must be a plain name in
  // the listed program directories: `program`'s directory is listed and its
  // name set.
  template <class Harness>
  void switchOn(Harness& h, const ViewerKeys& keys, const std::string& program,
                const std::string& address = "127.0.0.1") const {
    h.setConfig(keys.gui, "on");
    morlet::setProgramDirectories({std::filesystem::path(program).parent_path().string()});
    h.setConfig(keys.program, std::filesystem::path(program).filename().string());
    h.setConfig(keys.address, address);
    h.setConfig(keys.send_port, send_port_);
    h.setConfig(keys.receive_port, receive_port_);
    h.step();
  }

  // Sends `text` to the component's receive port, as the viewer would.
  void answer(const std::string& text) const {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(receive_port_)));
    const ssize_t sent = sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
    if (sent != static_cast<ssize_t>(text.size())) throw std::runtime_error("cannot send to the receive port");
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path work_;
  std::filesystem::path previous_;
  std::string send_port_;
  std::string receive_port_;
};

// Steps the component until its link has taken `answers` datagrams in all.
// The viewer answers each message; an answer fast enough is taken by the
// very cycle that sent the message, a slower one by a later cycle.
template <class Harness>
::testing::AssertionResult answersTaken(Harness& h, std::size_t answers) {
  const auto taken = [&] { return h.component().viewerLink().datagramsTaken(); };
  return eventually(std::to_string(answers) + " viewer answer(s) taken by the component's cycles", [&] {
    if (taken() >= answers) return true;
    h.step();
    return taken() >= answers;
  });
}

// One refused setting of the viewer link: the switch and the value of one key.
struct RefusedSetting {
  std::string gui;
  std::string key;
  std::string value;
};
inline void PrintTo(const RefusedSetting& c, std::ostream* os) {
  *os << "switch \"" << c.gui << "\", " << c.key << " = \"" << c.value.substr(0, 20)
      << (c.value.size() > 20 ? "...\"" : "\"");
}

// The test name of a refused setting: its key and value in words that a test
// name may hold ("13_sendport_10008x", "10_gui_off_blank", "10_gui_empty",
// "01_location_512_characters").
inline std::string refusedSettingName(const ::testing::TestParamInfo<RefusedSetting>& p) {
  const std::string& value = p.param.value;
  std::string name = p.param.key;
  if (value.empty()) return name + "_empty";
  if (value.size() > 20) return name + "_" + std::to_string(value.size()) + "_characters";
  bool in_word = false;
  for (const char c : value) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (!in_word) name += '_';
      name += c;
      in_word = true;
    } else {
      if (c == ' ') name += "_blank";
      in_word = false;
    }
  }
  return name;
}

// The setting makes activation fail, names the key and its value with the
// reason, and starts no viewer and opens no socket.
template <class Traits>
void expectRefusedActivation(const RefusedSetting& setting) {
  LogCapture log;
  Traits traits;
  auto h = traits.make();
  h->setConfig(Traits::kKeys.gui, setting.gui);
  h->setConfig(setting.key, setting.value);
  h->step();  // applies the configuration
  h->activate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(log.has(std::string("ERROR ") + Traits::kInstance + ": configuration error:" + setting.key + " = " +
                      setting.value + ": "))
      << log.text();
  EXPECT_EQ(h->component().viewerLink().viewerPid(), -1) << "no viewer started";
  EXPECT_FALSE(h->component().viewerLink().isOpen());
}

}  // namespace test_support

// One map component with the viewer program, for the link cases below and
// for a component's own viewer tests (TEST_F on MapViewerTest<Traits>): the
// component's log, a working directory of the test's own (prepared as the
// traits say) with its two ports, and the traits. Outside the namespace: an
// instantiation names the suite as it stands.
template <class Traits>
class MapViewerTest : public ::testing::Test {
 protected:
  using Harness = typename Traits::Harness;

  // The flag belongs to the process: each test starts with none pending.
  void SetUp() override {
    wait_flag = 1;
    if constexpr (test_support::PreparesWorkspace<Traits>::value) traits.prepare(workspace);
  }
  void TearDown() override { wait_flag = 1; }

  // Made by the traits, with the viewer switched on at the workspace's
  // ports and `address`; not yet active.
  std::unique_ptr<Harness> withViewer(const std::string& address = "127.0.0.1") {
    auto h = traits.make();
    workspace.switchOn(*h, Traits::kKeys, Traits::kViewer, address);
    return h;
  }

  // Active with its viewer listening.
  std::unique_ptr<Harness> running() {
    auto h = withViewer();
    h->activate();
    EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << log.text();
    EXPECT_TRUE(workspace.viewerLogs("listening on 127.0.0.1:" + workspace.sendPort() + ", replying to port " +
                                     workspace.receivePort()));
    return h;
  }

  test_support::LogCapture log;
  test_support::ViewerWorkspace workspace{"map_viewer_link"};
  Traits traits;
};

// The link cases every map component passes.
template <class Traits>
class MapViewerLink : public MapViewerTest<Traits> {};

TYPED_TEST_SUITE_P(MapViewerLink);

TYPED_TEST_P(MapViewerLink, a_signal_without_a_datagram_is_a_receive_error) {
  auto h = this->running();
  wait_flag = 0;
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
  EXPECT_TRUE(this->log.has(std::string("ERROR ") + TypeParam::kInstance + ": receive error!!")) << this->log.text();
}

TYPED_TEST_P(MapViewerLink, a_datagram_signalled_before_deactivation_does_not_fail_the_first_cycle_after_activation) {
  auto h = this->running();
  h->step();
  // An answer that comes after the last cycle: its signal is pending when
  // deactivation closes the socket, and the datagram goes with it.
  this->workspace.answer("late answer");
  ASSERT_TRUE(test_support::eventually("the late answer's SIGIO", [] { return wait_flag.load() == 0; }));
  h->deactivate();
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Inactive) << this->log.text();
  h->activate();
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Active) << this->log.text();
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << this->log.text();
  EXPECT_FALSE(this->log.has("receive error!!")) << this->log.text();
  EXPECT_EQ(h->component().viewerLink().datagramsTaken(), 0u) << "the new socket has nothing to take";
}

TYPED_TEST_P(MapViewerLink, after_an_error_the_next_activation_ends_the_old_viewer_and_the_new_link_works) {
  auto h = this->running();
  const pid_t first = h->component().viewerLink().viewerPid();
  this->traits.fail(*h);
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Error) << this->log.text();
  EXPECT_TRUE(h->component().viewerLink().isOpen()) << "the error state does not stop the viewer";

  wait_flag = 0;  // a signal left over from the old link
  h->reset();
  h->activate();
  ASSERT_EQ(h->state(), RTC::LifeCycleState::Active) << this->log.text();
  EXPECT_TRUE(this->workspace.viewerLogs("datagram 4 bytes: quit")) << "the first viewer was told to end";
  EXPECT_NE(h->component().viewerLink().viewerPid(), first);
  EXPECT_TRUE(h->component().viewerLink().warnings().empty()) << "the receive port was free again";
  ASSERT_TRUE(this->workspace.viewerLogs("listening on", 2));
  h->step();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << "no receive error from the old signal: " << this->log.text();

  const std::string shown = this->traits.show(*h);
  EXPECT_TRUE(this->workspace.viewerLogs(shown));
  EXPECT_TRUE(test_support::answersTaken(*h, 1));
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Active) << this->log.text();
  h->deactivate();
  EXPECT_EQ(h->state(), RTC::LifeCycleState::Inactive);
  EXPECT_TRUE(h->component().viewerLink().runningViewers().empty()) << "both viewers ended and were collected";
}

// Any local process may set the viewer program through the control
// interface: a path set at run time, or a name that the listed program
// directories do not hold, is refused, naming the key, and nothing is
// started (touch would leave files named after its arguments).
TYPED_TEST_P(MapViewerLink, a_viewer_program_set_at_run_time_as_a_path_or_an_unlisted_name_is_refused) {
  for (const std::string& program : {std::string("/usr/bin/touch"), std::string("../../usr/bin/touch"),
                                     std::string("touch"), std::string(TypeParam::kViewer)}) {
    auto h = this->withViewer();
    h->setConfig(TypeParam::kKeys.program, program);
    h->step();
    h->activate();
    EXPECT_EQ(h->state(), RTC::LifeCycleState::Error) << program;
    EXPECT_TRUE(this->log.has(std::string("ERROR ") + TypeParam::kInstance +
                              ": configuration error:" + TypeParam::kKeys.program + " = " + program + " refused: "))
        << this->log.text();
    EXPECT_TRUE(h->component().viewerLink().runningViewers().empty()) << program;
    EXPECT_FALSE(std::filesystem::exists(this->workspace.work() / "127.0.0.1")) << program << " was run";
    this->log.clear();
  }
}

// Another system's viewer on the same ports would get this component's
// messages: a port held by another program fails the activation, naming
// the port, and starts no viewer.
TYPED_TEST_P(MapViewerLink, a_taken_viewer_port_fails_the_activation_and_starts_no_viewer) {
  for (const std::string* taken : {&this->workspace.sendPort(), &this->workspace.receivePort()}) {
    const int squatter = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(*taken)));
    ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    this->log.clear();
    auto h = this->withViewer();
    h->activate();
    EXPECT_EQ(h->state(), RTC::LifeCycleState::Error);
    const std::string error = std::string("ERROR ") + TypeParam::kInstance + ": ";
    EXPECT_TRUE(this->log.has(taken == &this->workspace.sendPort()
                                  ? error + "viewer port 127.0.0.1:" + this->workspace.sendPort() +
                                        " (where the viewer receives) is taken by another program\n"
                                  : error + "receive port 127.0.0.1:" + this->workspace.receivePort() +
                                        " is taken by another program\n"))
        << this->log.text();
    EXPECT_FALSE(this->log.has("WARN")) << "an error, not a warning:\n" << this->log.text();
    EXPECT_EQ(h->component().viewerLink().viewerPid(), -1) << "no viewer started";
    close(squatter);
  }
}

REGISTER_TYPED_TEST_SUITE_P(MapViewerLink, a_signal_without_a_datagram_is_a_receive_error,
                            a_datagram_signalled_before_deactivation_does_not_fail_the_first_cycle_after_activation,
                            after_an_error_the_next_activation_ends_the_old_viewer_and_the_new_link_works,
                            a_viewer_program_set_at_run_time_as_a_path_or_an_unlisted_name_is_refused,
                            a_taken_viewer_port_fails_the_activation_and_starts_no_viewer);
