// Telling a gone peer from one that does not answer: the endpoint read from
// a reference, the probe of an endpoint, and the check that sorts them.
#include "PeerCheck.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Morlet.hh"
#include "morlet/Orb.h"

namespace {

// A loopback port that nothing listens at (bound, read, and let go).
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

// Answers nothing; it only has to exist.
class Idle : public POA_Morlet::DataSink {
 public:
  CORBA::Boolean put(CORBA::Boolean, const Morlet::Octets&) override { return true; }
  CORBA::Boolean put_split(CORBA::Boolean, const Morlet::Octets&, const Morlet::Octets&) override { return true; }
};

class PeerCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = closedPort();
    morlet::OrbSettings settings;
    settings.naming_service.clear();
    settings.endpoint = "giop:tcp:127.0.0.1:" + std::to_string(port_);
    morlet::initOrb(settings);
  }
  static void TearDownTestSuite() { morlet::shutdownOrb(); }

  // A reference to an object at an address of our choosing.
  static CORBA::Object_ptr at(const std::string& host_port) {
    return morlet::orb()->string_to_object(("corbaloc::" + host_port + "/Nothing").c_str());
  }
  static int port_;
};
int PeerCheckTest::port_ = 0;

TEST_F(PeerCheckTest, reads_host_and_port_from_references) {
  auto* servant = new Idle;
  PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
  PortableServer::ObjectId_var oid = poa->activate_object(servant);
  servant->_remove_ref();
  CORBA::Object_var own = poa->id_to_reference(oid.in());
  const auto mine = morlet::endpointOf(own.in());
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->host, "127.0.0.1");
  EXPECT_EQ(mine->port, port_) << "the port this ORB was told to listen at";
  poa->deactivate_object(oid.in());

  CORBA::Object_var far = at("192.0.2.7:4321");
  const auto theirs = morlet::endpointOf(far.in());
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(theirs->text(), "192.0.2.7:4321");

  EXPECT_FALSE(morlet::endpointOfIor("IOR:0").has_value());
  EXPECT_FALSE(morlet::endpointOfIor("IOR:01000000ff").has_value()) << "a count past the end";
  EXPECT_FALSE(morlet::endpointOfIor("corbaloc::x").has_value());
}

TEST_F(PeerCheckTest, a_probe_tells_a_listener_a_refusal_and_silence_apart) {
  EXPECT_EQ(morlet::probeEndpoint({"127.0.0.1", static_cast<unsigned short>(port_)}, 500),
            morlet::ProbeResult::Accepted);
  EXPECT_EQ(morlet::probeEndpoint({"127.0.0.1", static_cast<unsigned short>(closedPort())}, 500),
            morlet::ProbeResult::Refused);
  // TEST-NET-1: routed nowhere, or dropped on the way.
  EXPECT_EQ(morlet::probeEndpoint({"192.0.2.7", 4321}, 300), morlet::ProbeResult::NoAnswer);
}

struct CheckCase {
  const char* name;
  bool here;              // an address of a live ORB on this host, else TEST-NET-1
  bool refusing;          // nothing listens at the address
  morlet::PeerState expected;
};

class PeerStates : public PeerCheckTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PeerStates, sorts_what_a_check_meets) {
  const CheckCase& c = GetParam();
  std::string address;
  if (!c.here) {
    address = "192.0.2.7:4321";
  } else {
    address = "127.0.0.1:" + std::to_string(c.refusing ? closedPort() : port_);
  }
  CORBA::Object_var given = at(address);
  CORBA::Object_var ref = morlet::ownReference(given.in(), 500);
  const morlet::PeerStatus status = morlet::checkPeer(ref.in(), morlet::endpointOf(given.in()), 300);
  EXPECT_EQ(status.state, c.expected) << c.name << ": " << status.why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PeerStates,
    ::testing::Values(
        // This process's ORB answers that it holds no such object.
        CheckCase{"object_gone_from_a_live_process", true, false, morlet::PeerState::Gone},
        // A process that ended: its host refuses connections at its address.
        CheckCase{"process_ended", true, true, morlet::PeerState::Gone},
        // Nothing comes back: kept as lost.
        CheckCase{"host_silent", false, false, morlet::PeerState::Lost}),
    [](const ::testing::TestParamInfo<CheckCase>& param) { return param.param.name; });

}  // namespace
