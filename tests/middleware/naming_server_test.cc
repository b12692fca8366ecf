// When a naming service counts as up: a naming service the tools start is
// only handed over once it answers a naming request, and a port that only
// listens is no naming service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Control.h"
#include "NamingServer.h"
#include "Process.h"
#include "morlet/Orb.h"

namespace {

using morlet::control::Control;
using morlet::control::ControlError;
using morlet::control::NamingServer;

class NamingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morlet::initOrb(morlet::OrbSettings{});
    char dir_template[] = "/tmp/morlet-naming-XXXXXX";
    dir_ = mkdtemp(dir_template);
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  std::string dir_;
};

TEST_F(NamingServerTest, answers_a_naming_request_once_it_is_constructed) {
  NamingServer server("127.0.0.1", morlet::control::freePort(), dir_ + "/naming");
  EXPECT_TRUE(morlet::control::namingAnswers(server.address(), 1.0));
  EXPECT_NO_THROW(Control control(server.address()));
}

// Two starts on one port, as two runs started at once both found it free:
// the second one's omniNames cannot listen there, and the naming service
// that answers is the first one's, not its own.
TEST_F(NamingServerTest, a_start_on_a_port_that_another_naming_service_took_fails_and_says_so) {
  const int port = morlet::control::freePort();
  NamingServer first("127.0.0.1", port, dir_ + "/first");
  try {
    NamingServer second("127.0.0.1", port, dir_ + "/second");
    FAIL() << "a second naming service counted as started on the first one's port";
  } catch (const ControlError& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port) + " was taken by another program"),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(morlet::control::namingAnswers(first.address(), 1.0)) << "the first one is left as it was";
}

TEST_F(NamingServerTest, a_port_that_only_listens_is_no_naming_service) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ASSERT_TRUE(morlet::control::listening("127.0.0.1", ntohs(a.sin_port)));
  EXPECT_FALSE(morlet::control::namingAnswers(address, 0.5)) << "it never answers";
  close(listener);
}

TEST_F(NamingServerTest, where_nothing_listens_the_control_library_says_so_at_once) {
  const int port = morlet::control::freePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  try {
    Control control(address);
    ADD_FAILURE() << "no naming service at " << address << ", yet the control library started";
  } catch (const ControlError& e) {
    EXPECT_EQ(std::string(e.what()), "no naming service answers at " + address + " (nothing listens there)");
  }
}

}  // namespace
