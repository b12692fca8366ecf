// The viewer link's lifecycle as the map components call it, on a bare
// component: the configuration check and its wording, what each scheme does
// with a pending signal, the close of a link left open, the mesh messages
// and their failures, and the answer take. The viewer is played by the
// test (a socket on the viewer's port); the program started is a recorder
// that ends at once.
#include "ViewerLifecycle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "eventually.h"
#include "test_files.h"

using mapunit::SignalReset;
using mapunit::ViewerLifecycle;
using mapunit::ViewerScheme;
using mapunit::ViewerSettings;

namespace {

// The viewer's side: a socket on the port the component sends to, which
// also answers to the component's receive port.
class PlayedViewer {
 public:
  // Binding the fixed loopback port lets the component's datagrams arrive here without a
  // connection. A port already in use throws, so the test stops instead of waiting for datagrams
  // that go elsewhere.
  explicit PlayedViewer(int port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in a = loopback(port);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  }
  ~PlayedViewer() { close(fd_); }
  PlayedViewer(const PlayedViewer&) = delete;
  PlayedViewer& operator=(const PlayedViewer&) = delete;

  // The next datagram, or "<none>" when none comes within `timeout_ms`.
  std::string receive(int timeout_ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return "<none>";
    // 1 << 17 is 131072 bytes, more than the 65535 a UDP datagram can reach, so recv never cuts
    // one short.
    std::vector<char> buffer(1 << 17);
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    return n < 0 ? "<error>" : std::string(buffer.data(), static_cast<std::size_t>(n));
  }
  // Sends from the bound socket, so the datagram carries the viewer's port as its source.
  void answer(int port, const std::string& text) {
    const sockaddr_in a = loopback(port);
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
  }
  int fd_;
};

// The route planner's keys; the defaults play no part here.
const mapunit::ViewerParameters kParameters = {
    {"10_gui", ""}, {"11_guiaddress", ""}, {"12_ip", ""}, {"13_sendport", ""}, {"14_receiveport", ""}};

// Gives each test a captured log, a fresh pair of ports, usable settings with the viewer on, and a
// clear wait_flag. Log settings and wait_flag are shared by the whole process, which is why both
// SetUp and TearDown set them.
class ViewerLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morlet::LogSettings::setSink(&log_text);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_DEBUG);
    morlet::LogSettings::setRepeatWindow(0);
    const auto [send, receive] = test_support::freeUdpPorts();
    send_port = send;
    receive_port = receive;
    // The fields follow the order switch, program, address, send port, receive port. The ports are
    // configuration texts, hence to_string.
    settings = {"on", ARGS_RECORDER, "127.0.0.1", std::to_string(send_port), std::to_string(receive_port)};
    // 1 means that no signal is pending; 0 is what a test sets, or waits for, to have one.
    wait_flag = 1;
  }
  void TearDown() override {
    wait_flag = 1;
    // The sink points at log_text, a member that dies with the fixture, so it has to be detached
    // before that. TearDown runs before the members are destroyed, so whatever a lifecycle logs in
    // its destructor no longer goes there.
    morlet::LogSettings::setSink(nullptr);
    morlet::LogSettings::setLevel(RTC::Logger::RTL_WARN);
    morlet::LogSettings::setRepeatWindow(1.0);
  }

  // The lifecycle of a component of `reset`'s scheme, not waiting for the
  // viewer program to start; it lives until the test ends.
  ViewerLifecycle& lifecycle(SignalReset reset = SignalReset::LinkOpen) {
    kept = std::make_unique<ViewerLifecycle>(component, logger, ViewerScheme{kParameters, 256, reset});
    kept->setStartWait(0);
    return *kept;
  }
  // Searches everything logged since the test began, so a test that checks the same line twice has
  // to empty log_text in between.
  bool logged(const std::string& line) const { return log_text.str().find(line) != std::string::npos; }

  std::stringstream log_text;
  RTC::DataFlowComponentBase component{nullptr};
  RTC::Logger logger{"lifecycle"};
  int send_port = 0;
  int receive_port = 0;
  ViewerSettings settings;
  // Declared last and so destroyed first, while the component and the logger it was built with
  // still exist.
  std::unique_ptr<ViewerLifecycle> kept;
};

}  // namespace

struct CheckCase {
  const char* name;
  ViewerSettings settings;  // the switch first
  std::vector<std::string> refusals;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ViewerCheck : public ::testing::TestWithParam<CheckCase> {};

// Comparing the whole list checks the order of the refusals too, and that no further one was
// added.
TEST_P(ViewerCheck, refuses_by_the_components_keys_as_key_value_reason) {
  morlet::ConfigCheck check;
  mapunit::checkViewer(check, kParameters, GetParam().settings);
  EXPECT_EQ(check.refusals(), GetParam().refusals);
}

// The switch decides how much is checked. "off" passes with an empty program and port "abc"; "off
// " with a trailing blank is neither word and yields only the switch's refusal; "on" reports each
// bad setting in the order of the keys, such as 70000, which is above 65535.
INSTANTIATE_TEST_SUITE_P(
    Table, ViewerCheck,
    ::testing::Values(CheckCase{"on_and_usable", {"on", "../gui/dijkstra", "127.0.0.1", "10008", "10007"}, {}},
                      CheckCase{"off_leaves_the_settings_alone", {"off", "", "localhost", "0", "abc"}, {}},
                      CheckCase{"capital_on",
                                {"On", "../gui/dijkstra", "127.0.0.1", "10008", "10007"},
                                {"10_gui = On: must be \"on\" or \"off\""}},
                      CheckCase{"a_wrong_switch_is_the_only_refusal",
                                {"off ", "", "localhost", "0", "abc"},
                                {"10_gui = off : must be \"on\" or \"off\""}},
                      CheckCase{"on_refuses_every_unusable_setting",
                                {"on", "", "localhost", "0", "70000"},
                                {"11_guiaddress = : must be a program path of 1 to 255 characters",
                                 "12_ip = localhost: must be a dotted IPv4 address",
                                 "13_sendport = 0: must be a port number from 1 to 65535",
                                 "14_receiveport = 70000: must be a port number from 1 to 65535"}}),
    [](const ::testing::TestParamInfo<CheckCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(ViewerLifecycleTest, refusals_are_logged_one_per_line_as_configuration_errors) {
  morlet::ConfigCheck check;
  check.require(false, "12_ip", std::string("localhost"), "must be a dotted IPv4 address");
  check.require(false, "01_location", std::string("x"), "must be at most 511 characters");
  EXPECT_EQ(mapunit::refuseConfiguration(logger, check), RTC::RTC_ERROR);
  EXPECT_TRUE(logged("ERROR lifecycle: configuration error:12_ip = localhost: must be a dotted IPv4 address\n"))
      << log_text.str();
  EXPECT_TRUE(logged("ERROR lifecycle: configuration error:01_location = x: must be at most 511 characters\n"))
      << log_text.str();
}

// Calls reset alone, with no open before or after it, so only reset can have put the flag back to
// 1.
TEST_F(ViewerLifecycleTest, the_region_atlas_scheme_forgets_a_pending_signal_at_every_activation) {
  ViewerLifecycle& l = lifecycle(SignalReset::EveryActivation);
  wait_flag = 0;
  l.reset();
  EXPECT_EQ(wait_flag.load(), 1) << "with the viewer off too";
}

// Follows one pending signal through reset, an open with the viewer off and an open with it on;
// only the last sets the flag back to 1. With the viewer off, takeAnswer returns RTC_OK although
// the flag is still 0.
TEST_F(ViewerLifecycleTest, the_other_schemes_forget_a_pending_signal_only_when_the_link_opens) {
  ViewerLifecycle& l = lifecycle(SignalReset::LinkOpen);
  wait_flag = 0;
  l.reset();
  EXPECT_EQ(wait_flag.load(), 0);
  settings.gui = "off";
  EXPECT_EQ(l.open(settings), RTC::RTC_OK);
  EXPECT_EQ(wait_flag.load(), 0) << "the viewer off: the flag is not looked at";
  EXPECT_FALSE(l.isOn());
  EXPECT_EQ(l.takeAnswer(), RTC::RTC_OK) << "the viewer off: nothing to take";
  settings.gui = "on";
  EXPECT_EQ(l.open(settings), RTC::RTC_OK) << log_text.str();
  EXPECT_EQ(wait_flag.load(), 1);
  EXPECT_TRUE(l.isOn());
  EXPECT_EQ(l.close(), RTC::RTC_OK);
}

// The played viewer binds its port only after open, because ViewerLink::open reports PortTaken
// when that port is already held. The later close finds no link, returns RTC_OK and sends no
// second "quit".
TEST_F(ViewerLifecycleTest, a_link_left_open_is_closed_by_the_next_reset_with_quit) {
  ViewerLifecycle& l = lifecycle();
  ASSERT_EQ(l.open(settings), RTC::RTC_OK) << log_text.str();
  PlayedViewer viewer(send_port);  // the viewer takes its port once started
  l.reset();
  EXPECT_EQ(viewer.receive(), "quit");
  EXPECT_FALSE(l.isOn());
  EXPECT_EQ(l.close(), RTC::RTC_OK) << "nothing left to close";
  EXPECT_EQ(viewer.receive(100), "<none>");
}

TEST_F(ViewerLifecycleTest, takes_one_answer_per_signal_and_a_signal_without_one_is_a_receive_error) {
  ViewerLifecycle& l = lifecycle();
  ASSERT_EQ(l.open(settings), RTC::RTC_OK) << log_text.str();
  PlayedViewer viewer(send_port);
  EXPECT_EQ(l.send("order"), RTC::RTC_OK);
  EXPECT_EQ(viewer.receive(), "order");
  viewer.answer(receive_port, "order shown");
  // SIGIO arrives at its own time. A take made while the flag is still 1 would return RTC_OK
  // without receiving anything, so the test waits for 0 first.
  ASSERT_TRUE(test_support::eventually("the answer's SIGIO", [] { return wait_flag.load() == 0; }));
  EXPECT_EQ(l.takeAnswer(), RTC::RTC_OK);
  // RTC_OK is also the result when there is nothing to do; the count proves that a datagram was
  // really taken.
  EXPECT_EQ(l.link().datagramsTaken(), 1u);
  EXPECT_FALSE(logged("receive error!!"));

  // The receiving socket does not block, so a raised flag with an empty queue fails at once. The
  // link survives the error: the close below still delivers "quit".
  wait_flag = 0;  // a signal with nothing queued
  EXPECT_EQ(l.takeAnswer(), RTC::RTC_ERROR);
  EXPECT_TRUE(logged("ERROR lifecycle: receive error!!\n")) << log_text.str();
  EXPECT_EQ(l.close(), RTC::RTC_OK);
  EXPECT_EQ(viewer.receive(), "quit");
}

// The 12 cells are cut into 3 rows of 4: characters 0 to 3 give "1211", 4 to 7 "2211" and 8 to 11
// "1112". The last receive makes sure that no fourth row follows.
TEST_F(ViewerLifecycleTest, a_mesh_goes_out_as_its_header_then_one_datagram_per_row) {
  ViewerLifecycle& l = lifecycle();
  ASSERT_EQ(l.open(settings), RTC::RTC_OK) << log_text.str();
  PlayedViewer viewer(send_port);
  EXPECT_EQ(l.showMesh("head", "121122111112", 4, 3, "row error"), RTC::RTC_OK);
  EXPECT_EQ(viewer.receive(), "head");
  EXPECT_EQ(viewer.receive(), "1211");
  EXPECT_EQ(viewer.receive(), "2211");
  EXPECT_EQ(viewer.receive(), "1112");
  EXPECT_EQ(viewer.receive(100), "<none>");
  l.close();
}

TEST_F(ViewerLifecycleTest, a_row_that_cannot_be_sent_is_worded_as_the_component_says_and_ends_the_mesh) {
  ViewerLifecycle& l = lifecycle();
  ASSERT_EQ(l.open(settings), RTC::RTC_OK) << log_text.str();
  PlayedViewer viewer(send_port);
  // A row longer than any UDP datagram cannot be sent; the header can.
  const std::size_t columns = 70000;
  // Each row has 70000 characters, above the 65507 bytes an IPv4 UDP datagram can carry, so the
  // first row already fails. The last argument is the wording logged for a failed row.
  EXPECT_EQ(l.showMesh("head", std::string(2 * columns, '1'), columns, 2, "send error!!\n"), RTC::RTC_ERROR);
  EXPECT_TRUE(logged("ERROR lifecycle: send error!!\n")) << log_text.str();
  EXPECT_EQ(viewer.receive(), "head");
  EXPECT_EQ(viewer.receive(100), "<none>") << "no row after the failed one";
  l.close();
  // A failed row does not close the link, so "quit" still reaches the viewer.
  EXPECT_EQ(viewer.receive(), "quit");
}

// No link is opened here, so the very first datagram of each call fails. For a mesh that is the
// header, which is logged with the fixed "send error!!" and not with the row wording passed in.
TEST_F(ViewerLifecycleTest, a_header_or_text_that_cannot_be_sent_is_a_send_error) {
  ViewerLifecycle& l = lifecycle();
  EXPECT_EQ(l.send("order"), RTC::RTC_ERROR) << "no link open";
  EXPECT_TRUE(logged("ERROR lifecycle: send error!!\n")) << log_text.str();
  // Empties the log, so that the next match can only come from showMesh.
  log_text.str("");
  EXPECT_EQ(l.showMesh("head", "12", 2, 1, "row error"), RTC::RTC_ERROR);
  EXPECT_TRUE(logged("ERROR lifecycle: send error!!\n")) << log_text.str();
  EXPECT_FALSE(logged("row error"));
}
