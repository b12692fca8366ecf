// The viewer link against a viewer played by the test: the test binds the
// viewer's receive port, sends to the component's receive port, and starts
// a recorder program in place of the viewer to see its argument list.
#include "ViewerLink.h"
#include "eventually.h"
#include "test_files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "MapUnit.h"

using mapunit::LinkStatus;
using mapunit::ViewerLink;
using mapunit::ViewerSettings;

namespace {

// A UDP port that nothing is bound to right now.

// The viewer's side of the link: a socket on the port the component sends to.
class FakeViewer {
 public:
  explicit FakeViewer(std::uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  }
  ~FakeViewer() { close(fd_); }
  // The next datagram, or nullopt-like "<none>" after `timeout_ms`.
  std::string receive(int timeout_ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return "<none>";
    char buf[2048];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? "<error>" : std::string(buf, static_cast<std::size_t>(n));
  }
  void sendTo(std::uint16_t port, const std::string& text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

 private:
  int fd_;
};

// True when this process has no child, running or ended: a program that
// was started (posix_spawn returns once it runs) and not collected is one.
bool noChildProcess() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// True when thread `tid` of this process sleeps in read(2).
bool blockedInRead(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  syscall >> number;
  return number == SYS_read;
}

using test_support::eventually;
using test_support::readFile;

class ViewerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto [send, receive] = test_support::freeUdpPorts();
    send_port = static_cast<std::uint16_t>(send);
    receive_port = static_cast<std::uint16_t>(receive);
    settings = {"on", ARGS_RECORDER, "127.0.0.1", std::to_string(send_port), std::to_string(receive_port)};
    wait_flag = 1;
  }
  void TearDown() override {
    unsetenv("ARGS_RECORDER_FILE");
    unsetenv("ARGS_RECORDER_LINGER_S");
    unsetenv("ARGS_RECORDER_STUBBORN");
  }
  std::uint16_t send_port = 0;
  std::uint16_t receive_port = 0;
  ViewerSettings settings;
};

}  // namespace

TEST(ProgramPath, a_path_that_reads_as_an_option_becomes_a_plain_path) {
  EXPECT_EQ(mapunit::programPath("-viewer"), "./-viewer");
  EXPECT_EQ(mapunit::programPath("../gui/regionatlas"), "../gui/regionatlas");
}

TEST(Clock, gettimeofday_sec_is_the_host_clock_in_seconds) {
  const double before = static_cast<double>(std::time(nullptr));
  const double now = gettimeofday_sec();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 2.0);
}

TEST_F(ViewerLinkTest, starts_the_viewer_with_address_receive_port_and_send_port) {
  const std::string file = ::testing::TempDir() + "viewer_args_" + std::to_string(getpid());
  setenv("ARGS_RECORDER_FILE", file.c_str(), 1);
  ViewerLink link(512);
  ASSERT_EQ(link.open(settings, 0.0), LinkStatus::Ok);
  EXPECT_TRUE(link.warnings().empty());
  ASSERT_TRUE(eventually("the recorder's file", [&] { return access(file.c_str(), F_OK) == 0; }));
  EXPECT_EQ(readFile(file), "127.0.0.1\n" + std::to_string(receive_port) + "\n" + std::to_string(send_port) + "\n");
  EXPECT_EQ(link.close(), LinkStatus::Ok);
  EXPECT_TRUE(link.runningViewers().empty()) << "an ended viewer is collected at close";
  unlink(file.c_str());
}

TEST_F(ViewerLinkTest, sends_text_datagrams_without_nul_and_quit_at_close) {
  ViewerLink link(512);
  ASSERT_EQ(link.open(settings, 0.0), LinkStatus::Ok);
  FakeViewer viewer(send_port);  // the viewer takes its port once started
  EXPECT_TRUE(link.isOpen());
  ASSERT_EQ(link.send("a,b,c"), LinkStatus::Ok);
  EXPECT_EQ(viewer.receive(), "a,b,c");
  ASSERT_EQ(link.close(), LinkStatus::Ok);
  EXPECT_EQ(viewer.receive(), "quit");
  EXPECT_FALSE(link.isOpen());
  EXPECT_EQ(link.send("late"), LinkStatus::SendError);
  EXPECT_EQ(link.close(), LinkStatus::Ok) << "closing a closed link does nothing";
  EXPECT_EQ(viewer.receive(100), "<none>");
}

// A viewer that starts slowly (a loaded machine) listens only a while after
// the open: what the component sends meanwhile must not be lost, or the
// viewer shows nothing of the mesh that came.
TEST_F(ViewerLinkTest, the_first_datagram_waits_for_a_viewer_that_starts_slowly) {
  setenv("ARGS_RECORDER_LINGER_S", "30", 1);  // the viewer program runs on
  ViewerLink link(512);
  ASSERT_EQ(link.open(settings, 0.0), LinkStatus::Ok);
  std::unique_ptr<FakeViewer> viewer;
  std::thread starting([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    viewer = std::make_unique<FakeViewer>(send_port);
  });
  const LinkStatus sent = link.send("first");
  starting.join();
  EXPECT_EQ(sent, LinkStatus::Ok);
  // A datagram sent before the port was bound is gone for good.
  EXPECT_EQ(viewer->receive(), "first") << "sent before the viewer listened";
  EXPECT_EQ(link.send("second"), LinkStatus::Ok);
  EXPECT_EQ(viewer->receive(), "second");
  EXPECT_EQ(link.close(0.0), LinkStatus::Ok);
  EXPECT_EQ(viewer->receive(), "quit");
}

TEST_F(ViewerLinkTest, takes_one_signalled_datagram_per_call_and_fails_when_none_is_there) {
  ViewerLink link(512);
  ASSERT_EQ(link.open(settings, 0.0), LinkStatus::Ok);
  FakeViewer viewer(send_port);
  EXPECT_EQ(link.takeDatagram(), LinkStatus::Ok) << "nothing signalled: nothing to do";

  viewer.sendTo(receive_port, "first");
  viewer.sendTo(receive_port, "second");
  ASSERT_TRUE(eventually("SIGIO to clear the flag", [] { return wait_flag.load() == 0; }));
  EXPECT_EQ(link.takeDatagram(), LinkStatus::Ok);
  EXPECT_EQ(wait_flag.load(), 1);
  EXPECT_EQ(link.datagramsTaken(), 1u);
  EXPECT_EQ(link.takeDatagram(), LinkStatus::Ok) << "the second waits for a later signal";
  EXPECT_EQ(link.datagramsTaken(), 1u);

  wait_flag = 0;  // as a later arrival would
  EXPECT_EQ(link.takeDatagram(), LinkStatus::Ok);
  EXPECT_EQ(link.datagramsTaken(), 2u);
  wait_flag = 0;  // a signal with nothing queued, e.g. from another descriptor
  EXPECT_EQ(link.takeDatagram(), LinkStatus::ReceiveError);
  EXPECT_EQ(link.datagramsTaken(), 2u) << "a failed take takes nothing";
  link.close();
}

TEST_F(ViewerLinkTest, a_datagram_longer_than_the_buffer_is_taken_whole_as_one) {
  ViewerLink link(8);
  ASSERT_EQ(link.open(settings, 0.0), LinkStatus::Ok);
  FakeViewer viewer(send_port);
  viewer.sendTo(receive_port, std::string(100, 'x'));
  ASSERT_TRUE(eventually("SIGIO to clear the flag", [] { return wait_flag.load() == 0; }));
  EXPECT_EQ(link.takeDatagram(), LinkStatus::Ok);
  wait_flag = 0;
  EXPECT_EQ(link.takeDatagram(), LinkStatus::ReceiveError) << "the rest of the datagram is not a second one";
  link.close();
}

TEST_F(ViewerLinkTest, opening_again_closes_the_old_link_first) {
  ViewerLink link(512);
  ASSERT_EQ(link.open(settings, 0.0), LinkStatus::Ok);
  {
    FakeViewer old_viewer(send_port);
    // The old viewer keeps its port after "quit": the port is taken.
    EXPECT_EQ(link.open(settings, 0.0), LinkStatus::PortTaken);
    EXPECT_EQ(old_viewer.receive(), "quit") << "the old link was closed first";
  }
  // Same ports again, the old viewer gone: the receive port must be free
  // for the new socket.
  ASSERT_EQ(link.open(settings, 0.0), LinkStatus::Ok) << link.failure();
  FakeViewer viewer(send_port);
  viewer.sendTo(receive_port, "hello");
  EXPECT_TRUE(eventually("SIGIO of the new socket", [] { return wait_flag.load() == 0; }));
  EXPECT_EQ(link.takeDatagram(), LinkStatus::Ok);
  link.close();
  EXPECT_EQ(viewer.receive(), "quit");
}

TEST_F(ViewerLinkTest, a_missing_viewer_program_is_a_warning_and_the_link_still_sends) {
  settings.program = "/nonexistent/viewer";
  ViewerLink link(512);
  ASSERT_EQ(link.open(settings, 0.0), LinkStatus::Ok);
  FakeViewer viewer(send_port);
  ASSERT_EQ(link.warnings().size(), 1u);
  EXPECT_NE(link.warnings()[0].find("/nonexistent/viewer"), std::string::npos) << link.warnings()[0];
  EXPECT_EQ(link.send("x"), LinkStatus::Ok);
  EXPECT_EQ(viewer.receive(), "x");
  link.close();
}

TEST_F(ViewerLinkTest, bad_settings_start_nothing) {
  settings.address = "localhost";
  ViewerLink link(512);
  EXPECT_EQ(link.open(settings, 0.0), LinkStatus::BadSettings);
  EXPECT_FALSE(link.isOpen());
  EXPECT_EQ(link.viewerPid(), -1);
}

// A port that another program holds would make the link mute or send its
// rows to someone else's viewer (another system's, on the same default
// ports): the open fails, naming the port, and starts no viewer.
TEST_F(ViewerLinkTest, a_taken_receive_port_is_an_error_and_starts_nothing) {
  ASSERT_TRUE(noChildProcess()) << "a program of an earlier test is still a child of this process";
  FakeViewer squatter(receive_port);
  ViewerLink link(512);
  EXPECT_EQ(link.open(settings, 0.0), LinkStatus::PortTaken);
  EXPECT_EQ(link.failure(), "receive port 127.0.0.1:" + std::to_string(receive_port) + " is taken by another program");
  EXPECT_FALSE(link.isOpen());
  EXPECT_EQ(link.viewerPid(), -1) << "no viewer started";
  EXPECT_EQ(link.close(), LinkStatus::Ok) << "nothing to close";
  EXPECT_TRUE(noChildProcess()) << "no viewer ran";
}

TEST_F(ViewerLinkTest, a_taken_viewer_port_is_an_error_and_starts_nothing) {
  FakeViewer other_systems_viewer(send_port);
  ViewerLink link(512);
  EXPECT_EQ(link.open(settings, 0.0), LinkStatus::PortTaken);
  EXPECT_EQ(link.failure(), "viewer port 127.0.0.1:" + std::to_string(send_port) +
                                " (where the viewer receives) is taken by another program");
  EXPECT_FALSE(link.isOpen());
  EXPECT_EQ(link.viewerPid(), -1);
  EXPECT_EQ(other_systems_viewer.receive(100), "<none>") << "nothing sent to it";
}

TEST_F(ViewerLinkTest, destruction_stops_and_collects_a_viewer_that_ignores_quit) {
  setenv("ARGS_RECORDER_LINGER_S", "30", 1);
  setenv("ARGS_RECORDER_STUBBORN", "1", 1);
  pid_t pid = -1;
  {
    ViewerLink link(512);
    ASSERT_EQ(link.open(settings, 0.0), LinkStatus::Ok);
    pid = link.viewerPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(link.close(0.05), LinkStatus::Ok);
    EXPECT_EQ(link.runningViewers().size(), 1u) << "still running after quit";
  }
  errno = 0;
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "neither running nor a zombie";
}

TEST_F(ViewerLinkTest, installs_the_handler_so_that_blocking_calls_elsewhere_are_not_cut_short) {
  ViewerLink link(512);
  ASSERT_EQ(link.open(settings, 0.0), LinkStatus::Ok);
  struct sigaction current {};
  sigaction(SIGIO, nullptr, &current);
  EXPECT_EQ(current.sa_handler, &signal_handler_IO);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<pid_t> tid{0};
  ssize_t got = 0;
  int error = 0;
  std::thread reader([&] {
    char c;
    tid = gettid();
    got = read(fds[0], &c, 1);
    error = errno;
  });
  ASSERT_TRUE(eventually("the reader to block in read", [&] { return tid.load() != 0 && blockedInRead(tid.load()); }));
  pthread_kill(reader.native_handle(), SIGIO);
  ASSERT_TRUE(eventually("the handler to run", [] { return wait_flag.load() == 0; }));
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  reader.join();
  EXPECT_EQ(got, 1) << "read was interrupted: errno " << error;
  EXPECT_EQ(wait_flag.load(), 0);
  close(fds[0]);
  close(fds[1]);
  link.close();
}
