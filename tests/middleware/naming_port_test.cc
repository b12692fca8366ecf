// A naming port that another program holds: the launcher and the control
// tool say so, instead of waiting for a naming service that is not there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "Process.h"
#include "run_program.h"

namespace {

// Another program on a loopback TCP port: it accepts connections and then
// either keeps silent or answers every connection with a line of its own
// protocol.
class OtherProgram {
 public:
  // The port is left at zero in the bind, so the kernel picks a free one and getsockname reads
  // back which. The socket is listening by the time the constructor returns, so the port can be
  // used at once.
  explicit OtherProgram(bool talks) : talks_(talks) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(a.sin_port);
    // The silent variant needs no thread: the kernel completes connections into the listen
    // backlog, so clients connect although nothing ever calls accept.
    if (talks_) {
      thread_ = std::thread([this] {
        while (!stop_) {
          const int c = accept(fd_, nullptr, nullptr);
          // A failed accept goes back to the loop condition, which is how the thread notices stop_
          // after the destructor shuts the socket down.
          if (c < 0) continue;
          // Sent with its length less one, to leave out the string's terminating zero.
          const char reply[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
          if (write(c, reply, sizeof reply - 1) < 0) {
          }
          ::close(c);
        }
      });
    }
  }
  ~OtherProgram() {
    // Set before the shutdown, so that the thread finds it true when accept fails and leaves the
    // loop.
    stop_ = true;
    // Wakes a thread blocked in accept, which closing the descriptor alone does not do on Linux;
    // the join below would then hang.
    shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Only the talking variant has started a thread, and joining one that was never started
    // throws.
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  bool talks_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The parameter goes to OtherProgram: false keeps silent, true answers each connection.
class NamingPortTaken : public ::testing::TestWithParam<bool> {};

TEST_P(NamingPortTaken, the_launcher_says_the_port_is_taken_and_starts_nothing) {
  OtherProgram other(GetParam());
  char dir_template[] = "/tmp/morlet-naming-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string naming = "127.0.0.1:" + std::to_string(other.port());
  const std::string file = dir + "/taken.launch";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the launcher reads it.
  std::ofstream(file) << "naming: " << naming << "\n"
                      << "processes: alpha\n"
                      << "alpha.program: morlet-manager\n"
                      << "alpha.config.manager.modules.path: " << TEST_MODULE_DIR << "\n"
                      << "alpha.config.manager.modules.load: RelayModule\n"
                      << "alpha.config.manager.components.create: Relay\n"
                      << "alpha.components: Relay0\n";
  const auto run = test_support::runProgram({std::string(TEST_BIN_DIR) + "/morlet-launch", file}, 60.0, true);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("morlet-launch: " + naming +
                         " is taken by another program: it accepts connections but does not answer as a naming "
                         "service"),
            std::string::npos)
      << run.out;
  // The port must be found taken before any process is launched, so not even the announcement of
  // alpha may appear.
  EXPECT_EQ(run.out.find("starting alpha"), std::string::npos) << "nothing is started:\n" << run.out;
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_P(NamingPortTaken, the_control_tool_says_the_port_is_taken) {
  OtherProgram other(GetParam());
  const std::string naming = "127.0.0.1:" + std::to_string(other.port());
  const auto run =
      test_support::runProgram({std::string(TEST_BIN_DIR) + "/morletctl", "-n", naming, "list"}, 60.0, true);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("morletctl: " + naming +
                         " is taken by another program: it accepts connections but does not answer as a naming "
                         "service"),
            std::string::npos)
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, NamingPortTaken, ::testing::Values(false, true), [](const auto& p) {
  return p.param ? "one_that_answers_in_its_own_protocol" : "a_silent_one";
});

TEST(NamingPortFree, the_control_tool_says_nothing_listens_there) {
  // Nothing in this test binds the port, so the tool's connection should be refused, which it has
  // to report differently from a port held by another program.
  const int port = morlet::control::freePort();
  const std::string naming = "127.0.0.1:" + std::to_string(port);
  const auto run =
      test_support::runProgram({std::string(TEST_BIN_DIR) + "/morletctl", "-n", naming, "list"}, 60.0, true);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("morletctl: no naming service answers at " + naming + " (nothing listens there)"),
            std::string::npos)
      << run.out;
}

}  // namespace
