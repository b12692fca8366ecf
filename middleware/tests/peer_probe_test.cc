// Telling a gone peer from one that does not answer: the endpoint read from
// a reference, the probe of an endpoint, and the check that sorts them; a
// check for an interface, and the link monitor dropping a writer that is no
// data source.
#include "PeerCheck.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LinkMonitor.h"
#include "Morlet.hh"
#include "morlet/Orb.h"

namespace {

// A loopback port that nothing listens at (bound, read, and let go).
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still 0, so bind lets the kernel pick a free one and getsockname
  // reads back which. The socket never calls listen, so a connection to that port is refused.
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
  CORBA::Short put_shared(CORBA::Boolean, const Morlet::Octets&, CORBA::Long, CORBA::ULongLong, CORBA::ULongLong,
                          CORBA::ULongLong) override {
    return 2;
  }
};

// SetUpTestSuite is inherited, so it runs again for PeerStates and PeerInterfaces: each suite
// starts an ORB of its own on a new port and shuts it down at its end. Within one suite the tests
// share the ORB, so objects they activate must be deactivated again.
class PeerCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The port is picked before the ORB starts, so that the tests know where it listens without
    // asking the code under test. closedPort has closed its socket by then, which leaves the port
    // free for the ORB to bind.
    port_ = closedPort();
    morlet::OrbSettings settings;
    settings.naming_service.clear();
    settings.endpoint = "giop:tcp:127.0.0.1:" + std::to_string(port_);
    morlet::initOrb(settings);
  }
  static void TearDownTestSuite() { morlet::shutdownOrb(); }

  // A reference to an object at an address of our choosing.
  static CORBA::Object_ptr at(const std::string& host_port) {
    // Turning a corbaloc address into a reference contacts nobody, so this works for hosts that
    // are silent or refuse. No object is activated under the key Nothing. The caller owns the
    // result and keeps it in a _var.
    return morlet::orb()->string_to_object(("corbaloc::" + host_port + "/Nothing").c_str());
  }
  static int port_;
};
int PeerCheckTest::port_ = 0;

TEST_F(PeerCheckTest, reads_host_and_port_from_references) {
  auto* servant = new Idle;
  // A _var releases what it holds when it goes, so it is given a reference of its own.
  PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
  PortableServer::ObjectId_var oid = poa->activate_object(servant);
  // The POA holds its own reference to the servant once it is activated. Giving up the creator's
  // here lets the servant be deleted after deactivation.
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

  // Text that cannot be read as an IOR must come back as an empty optional: an exception from any
  // of these calls would fail the test. The first has a single hex digit, which is half an octet.
  EXPECT_FALSE(morlet::endpointOfIor("IOR:0").has_value());
  EXPECT_FALSE(morlet::endpointOfIor("IOR:01000000ff").has_value()) << "a count past the end";
  EXPECT_FALSE(morlet::endpointOfIor("corbaloc::x").has_value());
}

TEST_F(PeerCheckTest, a_probe_tells_a_listener_a_refusal_and_silence_apart) {
  // A probe is given only a host and a port, no object, so the ORB's own listener is enough to
  // accept it.
  EXPECT_EQ(morlet::probeEndpoint({"127.0.0.1", static_cast<unsigned short>(port_)}, 500),
            morlet::ProbeResult::Accepted);
  // This cannot be port_ again, because the ORB is bound to that one while the test runs.
  EXPECT_EQ(morlet::probeEndpoint({"127.0.0.1", static_cast<unsigned short>(closedPort())}, 500),
            morlet::ProbeResult::Refused);
  // TEST-NET-1: routed nowhere, or dropped on the way.
  EXPECT_EQ(morlet::probeEndpoint({"192.0.2.7", 4321}, 300), morlet::ProbeResult::NoAnswer);
}

// The field refusing is looked at only when here is true; otherwise the address is fixed.
struct CheckCase {
  const char* name;
  bool here;      // an address of a live ORB on this host, else TEST-NET-1
  bool refusing;  // nothing listens at the address
  morlet::PeerState expected;
};

class PeerStates : public PeerCheckTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PeerStates, sorts_what_a_check_meets) {
  const CheckCase& c = GetParam();
  std::string address;
  if (!c.here) {
    address = "192.0.2.7:4321";
  } else {
    // Both choices end as Gone, by different ways: at port_ the live ORB replies that it has no
    // such object, while at a closed port the connection itself is refused.
    address = "127.0.0.1:" + std::to_string(c.refusing ? closedPort() : port_);
  }
  CORBA::Object_var given = at(address);
  CORBA::Object_var ref = morlet::ownReference(given.in(), 500);
  // The call goes through the reference from ownReference, but the endpoint is read from the one
  // first given.
  const morlet::PeerStatus status = morlet::checkPeer(ref.in(), morlet::endpointOf(given.in()), 300);
  EXPECT_EQ(status.state, c.expected) << c.name << ": " << status.why;
}

INSTANTIATE_TEST_SUITE_P(Table, PeerStates,
                         ::testing::Values(
                             // This process's ORB answers that it holds no such object.
                             CheckCase{"object_gone_from_a_live_process", true, false, morlet::PeerState::Gone},
                             // A process that ended: its host refuses connections at its address.
                             CheckCase{"process_ended", true, true, morlet::PeerState::Gone},
                             // Nothing comes back: kept as lost.
                             CheckCase{"host_silent", false, false, morlet::PeerState::Lost}),
                         [](const ::testing::TestParamInfo<CheckCase>& param) { return param.param.name; });

}  // namespace

namespace {

// The writer of a data connection: what an in-port asks its writer to be.
class Source : public POA_Morlet::DataSource {};

// The last two differ in their reference: one made by the POA names its interface even after the
// object is gone, one made from a corbaloc address names none.
enum class Asked { DataSource, OtherInterface, GoneDataSource, NoSuchObject };

struct InterfaceCase {
  const char* name;
  Asked asked;
  morlet::PeerState expected;
  // Searched for as a part of PeerStatus::why, so the text around it may change freely.
  const char* why;  // in the reason given
};

class PeerInterfaces : public PeerCheckTest, public ::testing::WithParamInterface<InterfaceCase> {};

}  // namespace

TEST_P(PeerInterfaces, a_check_for_an_interface_asks_the_object_itself) {
  const InterfaceCase& c = GetParam();
  PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
  CORBA::Object_var given;
  PortableServer::ObjectId_var oid;
  // The address is that of the running ORB, so the answer comes from a live process and not from a
  // refused connection.
  if (c.asked == Asked::NoSuchObject) {
    given = at("127.0.0.1:" + std::to_string(port_));
  } else {
    PortableServer::ServantBase* servant = nullptr;
    if (c.asked == Asked::OtherInterface) {
      servant = new Idle;
    } else {
      servant = new Source;
    }
    oid = poa->activate_object(servant);
    servant->_remove_ref();
    // The reference has to be made while the object is active, since id_to_reference raises
    // ObjectNotActive for an id that is not.
    given = poa->id_to_reference(oid.in());
    // Its reference still says DataSource: only the object can tell.
    if (c.asked == Asked::GoneDataSource) poa->deactivate_object(oid.in());
  }
  CORBA::Object_var ref = morlet::ownReference(given.in(), 500);
  const morlet::PeerStatus status =
      morlet::checkPeer(ref.in(), morlet::endpointOf(given.in()), 300, Morlet::DataSource::_PD_repoId);
  EXPECT_EQ(status.state, c.expected) << status.why;
  EXPECT_NE(status.why.find(c.why), std::string::npos) << status.why;
  // Only these two cases still have an active object. GoneDataSource was deactivated above, and a
  // second time would raise ObjectNotActive; NoSuchObject never got an id.
  if (c.asked == Asked::DataSource || c.asked == Asked::OtherInterface) poa->deactivate_object(oid.in());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PeerInterfaces,
    ::testing::Values(
        InterfaceCase{"a_data_source", Asked::DataSource, morlet::PeerState::Answers, ""},
        InterfaceCase{"another_interface", Asked::OtherInterface, morlet::PeerState::Foreign,
                      "it is no IDL:Morlet/DataSource:1.0 but IDL:Morlet/DataSink:1.0"},
        InterfaceCase{"a_data_source_that_is_gone", Asked::GoneDataSource, morlet::PeerState::Gone, "OBJECT_NOT_EXIST"},
        InterfaceCase{"no_such_object", Asked::NoSuchObject, morlet::PeerState::Gone, "OBJECT_NOT_EXIST"}),
    [](const ::testing::TestParamInfo<InterfaceCase>& param) { return std::string(param.param.name); });

TEST_F(PeerCheckTest, the_link_monitor_drops_a_writer_that_is_no_data_source_or_is_gone) {
  PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
  // The id goes out through the parameter because the test deactivates the objects later, one at a
  // time. The reference returned belongs to the caller.
  auto activate = [&](PortableServer::ServantBase* servant, PortableServer::ObjectId_var& oid) {
    oid = poa->activate_object(servant);
    servant->_remove_ref();
    return poa->id_to_reference(oid.in());
  };
  PortableServer::ObjectId_var source_oid, leaving_oid, sink_oid;
  CORBA::Object_var source = activate(new Source, source_oid);
  CORBA::Object_var leaving = activate(new Source, leaving_oid);
  CORBA::Object_var sink = activate(new Idle, sink_oid);

  morlet::LinkMonitor monitor(3600.0, 500);
  std::vector<std::string> dropped;
  auto watch = [&](const std::string& id, CORBA::Object_ptr writer) {
    morlet::LinkMonitor::Events events;
    // The callback runs after this lambda has returned, so it keeps its own copy of id; dropped is
    // shared by all three writers and records the order.
    events.gone = [&dropped, id] { dropped.push_back(id); };
    monitor.watch(id, "Test0.in", writer, std::move(events), Morlet::DataSource::_PD_repoId);
  };
  watch("from-a-source", source.in());
  watch("from-a-source-that-leaves", leaving.in());
  watch("from-a-sink", sink.in());

  // All three objects are active here, so the sink can only be dropped for its interface.
  EXPECT_EQ(monitor.checkNow(), 1);
  EXPECT_EQ(dropped, (std::vector<std::string>{"from-a-sink"})) << "a writer that is no data source";
  poa->deactivate_object(leaving_oid.in());
  // The sink is still active and still of the wrong interface, yet the count is 1 and not 2: a
  // dropped writer is no longer watched.
  EXPECT_EQ(monitor.checkNow(), 1);
  EXPECT_EQ(dropped, (std::vector<std::string>{"from-a-sink", "from-a-source-that-leaves"})) << "a writer gone";
  EXPECT_EQ(monitor.checkNow(), 0) << "a live data source keeps its connection";
  // The object that left was deactivated above, so only these two remain.
  poa->deactivate_object(source_oid.in());
  poa->deactivate_object(sink_oid.in());
}
