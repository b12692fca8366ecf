// Components in separate manager processes, driven through the naming
// service: data and service connections across processes, the control
// operations, and the faults a distributed system meets (malformed samples,
// servant exceptions, a peer killed and restarted, shutdown during a call).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Calc.hh"
#include "SharedArena.h"
#include "morlet/DataPort.h"
#include "morlet/DataTransport.h"
#include "morlet/Orb.h"
#include "morlet/cdr_input.h"
#include "run_program.h"
#include "system_fixture.h"

using morlet::control::ControlError;
using morlet::control::PortReader;
using morlet::control::PortWriter;
using test_support::eventually;

namespace {

// Encodes one TimedLong as the bytes PortWriter::write takes: the stamp (sec 7, nsec 0 from the
// value-initialised record), then the value, 12 bytes in all. The bytes come out in the host's
// byte order, and the flag passed to write beside them has to say the same. The second stream
// argument has the buffer zeroed, so that padding holds no stray bytes.
std::vector<unsigned char> encodeLong(CORBA::Long value) {
  RTC::TimedLong record{};
  record.tm.sec = 7;
  record.data = value;
  cdrMemoryStream stream(0, true);
  record >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  // Copied out because the buffer belongs to the stream and is freed with it on return.
  return std::vector<unsigned char>(p, p + stream.bufSize());
}

// Collects the values an out-port writes.
class LongCollector {
 public:
  // The handler keeps a pointer to this collector, so the collector has to outlive the reader that
  // calls it. The tests declare it before the PortReader, which is then destroyed first. Decoding
  // works on locals and the lock covers just the append, since the test thread polls values()
  // meanwhile.
  PortReader::Handler handler() {
    return [this](const unsigned char* data, std::size_t size, bool le) {
      RTC::TimedLong record{};
      morlet::CdrInput in(data, size, le);
      record <<= in;
      std::lock_guard<std::mutex> lock(mutex_);
      values_.push_back(record.data);
    };
  }
  // Returns a copy taken under the lock, so that callers can walk it while more samples arrive.
  std::vector<CORBA::Long> values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  // Tells whether the value has been seen at any position. It takes no lock of its own because
  // values() does, and locking the mutex twice in one thread would hang. Where the order or a
  // repeated value matters, tests look at values() instead.
  bool has(CORBA::Long v) {
    for (auto x : values()) {
      if (x == v) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<CORBA::Long> values_;
};

// Both processes load the same module and differ in the type they create. Relay has a default
// offset of 1 and Echo of 10, so a value that passes through both gains 11, the sum most tests
// below look for.
const std::vector<std::string> kRelay = {"manager.modules.load=RelayModule", "manager.components.create=Relay"};
const std::vector<std::string> kEcho = {"manager.modules.load=RelayModule", "manager.components.create=Echo"};

// Two manager processes shared by the tests of a suite: alpha holds Relay0 and beta holds Echo0.
// Starting them once saves time, but state such as configuration and logs carries over from test
// to test; SetUp restores just the component states and the connections. A fixture derived from
// this one forms a suite of its own, for which the two static functions run again with a new pair.
class RemotePorts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    system_ = new test_system::System;
    system_->startManager("alpha", kRelay, {"Relay0"});
    system_->startManager("beta", kEcho, {"Echo0"});
  }
  static void TearDownTestSuite() {
    delete system_;
    // Cleared so that no later suite sees the deleted system before its own set-up replaces it.
    system_ = nullptr;
  }
  void SetUp() override {
    // Every test starts from two active components with no connections.
    auto& c = control();
    for (const char* name : {"Relay0", "Echo0"}) {
      // A component in the error state refuses activation, so it is reset first. A test that
      // raised an error or deactivated a component therefore need not put it back.
      if (c.state(name) == "ERROR") c.reset(name);
      c.activate(name);
      Morlet::ComponentControl_var comp = c.component(name);
      // The list is a snapshot, so detaching while walking it does not shift the indices.
      // Detaching works on one component's end, and the outer loop visits both components, so both
      // ends of a connection between them are removed.
      Morlet::PortInfoList_var ports = comp->ports();
      for (CORBA::ULong i = 0; i < ports->length(); ++i) {
        for (CORBA::ULong k = 0; k < ports[i].connections.length(); ++k) comp->detach(ports[i].connections[k].id);
      }
    }
  }
  static morlet::control::Control& control() { return system_->control(); }
  static test_system::System* system_;
};
// One pointer for the base and the derived fixtures, set while a suite runs and null between
// suites.
test_system::System* RemotePorts::system_ = nullptr;

TEST_F(RemotePorts, lists_components_and_describes_ports_with_types) {
  const auto names = control().componentNames();
  // The lists are compared whole, so an extra or missing name fails the test as well. Echo0 is
  // expected first although Relay0 was started first.
  EXPECT_EQ(names, (std::vector<std::string>{"Echo0", "Relay0"}));
  const auto managers = control().managerNames();
  EXPECT_EQ(managers, (std::vector<std::string>{"alpha", "beta"}));

  const Morlet::PortInfo in = control().port({"Relay0", "in"});
  EXPECT_EQ(in.kind, Morlet::IN_PORT);
  EXPECT_STREQ(in.type_name.in(), "TimedLong");
  EXPECT_STREQ(in.repository_id.in(), "IDL:RTC/TimedLong:1.0");
  const Morlet::PortInfo service = control().port({"Relay0", "service"});
  EXPECT_EQ(service.kind, Morlet::SERVICE_PORT);
  // One entry for each registration, the provider before the consumer, as onInitialize registers
  // them.
  ASSERT_EQ(service.interfaces.length(), 2u);
  EXPECT_STREQ(service.interfaces[0].in(), "provided calc Calc");
  EXPECT_STREQ(service.interfaces[1].in(), "required calc Calc");

  // A missing port on a known component and a missing component both end in ControlError. The
  // second case also checks that the message names what was asked for.
  EXPECT_THROW(control().port({"Relay0", "nothing"}), ControlError);
  try {
    control().state("Nobody0");
    FAIL() << "unknown component accepted";
  } catch (const ControlError& e) {
    EXPECT_NE(std::string(e.what()).find("no component named Nobody0"), std::string::npos) << e.what();
  }
}

// Sends 20 samples through both processes and checks the values and their order. Sample 3, for
// example, enters as 300, leaves Relay0 as 301 and Echo0 as 311.
TEST_F(RemotePorts, data_flows_across_processes_in_order) {
  const std::string id = control().connect("Relay0.out", "Echo0.in", "", nullptr);
  EXPECT_FALSE(id.empty());
  LongCollector seen;
  // The reader is attached before the first write, since samples written earlier would not reach
  // it and the count of 20 would never be met.
  PortReader reader(control(), "Echo0.out", seen.handler());
  PortWriter writer(control(), "Relay0.in");
  for (int v = 0; v < 20; ++v) writer.write(encodeLong(v * 100), omni::myByteOrder != 0);
  // Relay adds 1, Echo adds 10.
  ASSERT_TRUE(eventually("20 samples through Relay and Echo", [&] { return seen.values().size() == 20; }))
      << seen.values().size();
  const auto values = seen.values();
  for (int v = 0; v < 20; ++v) EXPECT_EQ(values[v], v * 100 + 11);

  // Connected either way round: in-port first works as well.
  EXPECT_EQ(control().disconnect("Echo0.in", "Relay0.out"), 1u);
  EXPECT_EQ(control().port({"Relay0", "out"}).connections.length(), 0u);
  // Whichever port is named first, the in-port's record of the connection must name the out-port
  // as its peer.
  control().connect("Echo0.in", "Relay0.out", "again", nullptr);
  const Morlet::PortInfo in = control().port({"Echo0", "in"});
  ASSERT_EQ(in.connections.length(), 1u);
  EXPECT_STREQ(in.connections[0].name.in(), "again");
  EXPECT_STREQ(in.connections[0].peer.in(), "Relay0.out");
}

// Three refusals: an out-port to an in-port of another type, an in-port to an in-port, and a data
// port to a service port. Each has to throw before any connection is recorded, which the last
// check confirms for the frame port.
TEST_F(RemotePorts, refuses_mismatched_types_and_wrong_directions) {
  try {
    control().connect("Relay0.out", "Echo0.frame", "", nullptr);
    FAIL() << "mismatched types connected";
  } catch (const ControlError& e) {
    EXPECT_NE(std::string(e.what()).find("data types differ"), std::string::npos) << e.what();
  }
  EXPECT_THROW(control().connect("Relay0.in", "Echo0.in", "", nullptr), ControlError);
  EXPECT_THROW(control().connect("Relay0.out", "Echo0.service", "", nullptr), ControlError);
  EXPECT_EQ(control().port({"Echo0", "frame"}).connections.length(), 0u) << "nothing half-made";
}

// A second writer is accepted with a warning rather than refused. The second connection feeds
// Echo0's output back to its own input, but the test writes no sample, so nothing goes round.
TEST_F(RemotePorts, warns_when_an_in_port_gets_a_second_writer) {
  std::vector<std::string> warnings;
  control().connect("Relay0.out", "Echo0.in", "", &warnings);
  EXPECT_TRUE(warnings.empty());
  control().connect("Echo0.out", "Echo0.in", "", &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("reads only its first connection"), std::string::npos) << warnings[0];
}

// Follows the consumer of Relay0 through nil, connected and nil again. The samples 5, 6 and 7 come
// out of the remote port as -1, 106 and -1.
TEST_F(RemotePorts, consumers_reach_the_peer_provider_while_connected) {
  LongCollector remote;
  PortReader reader(control(), "Relay0.remote", remote.handler());
  PortWriter writer(control(), "Relay0.in");
  writer.write(encodeLong(5), true);
  // Waiting here makes sure that sample 5 is handled before the services are connected. Otherwise
  // it could be read afterwards and give 105 in place of -1.
  ASSERT_TRUE(eventually("-1 from the nil consumer", [&] { return remote.has(-1); }))
      << "nil consumer before connection";

  std::vector<std::string> warnings;
  control().connect("Relay0.service", "Echo0.service", "", &warnings);
  EXPECT_TRUE(warnings.empty());
  writer.write(encodeLong(6), true);
  ASSERT_TRUE(eventually("106 from the connected consumer", [&] { return remote.has(106); }));

  control().disconnect("Relay0.service", "Echo0.service");
  writer.write(encodeLong(7), true);
  // Waits for the number of samples, not for -1, because the -1 of the first sample is already in
  // the collector and would end the wait at once.
  ASSERT_TRUE(eventually("the third remote sample", [&] { return remote.values().size() == 3; }));
  EXPECT_EQ(remote.values().back(), -1) << "consumer nil again after disconnection";
}

// Sends 3 bytes where a TimedLong needs 12, then a good sample. The writer learns of the refusal
// from the call itself, and the good sample still arrives: 40 + 1 + 10 = 51.
TEST_F(RemotePorts, a_malformed_sample_is_dropped_and_nothing_else_is_affected) {
  control().connect("Relay0.out", "Echo0.in", "", nullptr);
  LongCollector seen;
  PortReader reader(control(), "Echo0.out", seen.handler());
  PortWriter writer(control(), "Relay0.in");
  EXPECT_THROW(writer.write({1, 2, 3}, true), ControlError) << "truncated record";
  writer.write(encodeLong(40), true);
  ASSERT_TRUE(eventually("51 after the malformed sample", [&] { return seen.has(51); }));
  EXPECT_EQ(control().state("Relay0"), "ACTIVE");
  EXPECT_NE(system_->log("alpha").find("dropped a malformed sample of 3 bytes"), std::string::npos);
}

// Calls attach_in and attach_service on the component directly with a nil peer, going round the
// checks that connect makes. The component itself has to refuse, and the refusal arrives as
// Morlet::Refused instead of ControlError.
TEST_F(RemotePorts, a_connection_without_a_peer_to_own_it_is_refused) {
  Morlet::ComponentControl_var echo = control().component("Echo0");
  Morlet::Connection conn;
  conn.id = "conn-without-writer";
  conn.name = "orphan";
  conn.peer = "nobody.out";
  conn.unread = 0;
  conn.lost = false;
  conn.dropped = 0;
  try {
    Morlet::DataSink_var sink = echo->attach_in("in", conn, "IDL:RTC/TimedLong:1.0", CORBA::Object::_nil());
    FAIL() << "a connection without a writer was taken";
  } catch (const Morlet::Refused& e) {
    EXPECT_NE(std::string(e.reason.in()).find("no writer given for Echo0.in"), std::string::npos) << e.reason.in();
  }
  Morlet::ServiceOfferList none;
  EXPECT_THROW(echo->attach_service("service", conn, none, CORBA::Object::_nil()), Morlet::Refused);
  // A refused attachment must leave no entry behind on either port.
  EXPECT_EQ(control().port({"Echo0", "in"}).connections.length(), 0u);
  EXPECT_EQ(control().port({"Echo0", "service"}).connections.length(), 0u);
}

// Calls Echo0's servant directly through the reference in its service offer, without connecting
// any ports. The std::runtime_error thrown by fail() is no CORBA exception, so the caller sees
// CORBA::UNKNOWN, while the text of the original is looked for in beta's log.
TEST_F(RemotePorts, an_exception_in_a_servant_reaches_the_caller_and_puts_the_component_in_error) {
  Morlet::ComponentControl_var echo = control().component("Echo0");
  Morlet::ServiceOfferList_var offers = echo->offers("service");
  ASSERT_EQ(offers->length(), 1u);
  MorletTest::Calc_var calc = MorletTest::Calc::_narrow(offers[0].ref);
  EXPECT_EQ(calc->add(2, 3), 5);
  EXPECT_THROW(calc->fail(), CORBA::UNKNOWN);
  // Polled, because the state may change a moment after the caller has its exception.
  ASSERT_TRUE(eventually("Echo0 in the error state", [&] { return control().state("Echo0") == "ERROR"; }));
  EXPECT_NE(system_->log("beta").find("service operation fail failed: calc failed on purpose"), std::string::npos)
      << system_->log("beta");
  EXPECT_TRUE(system_->manager("beta").running());
  EXPECT_THROW(control().activate("Echo0"), ControlError) << "error state needs a reset";
  // A reset leads to INACTIVE, not straight back to ACTIVE. The servant answers in that state too,
  // as the call below shows; the next SetUp activates the component.
  EXPECT_EQ(control().reset("Echo0"), "INACTIVE");
  EXPECT_EQ(calc->add(1, 1), 2) << "the servant still serves";
}

// Reads the default offset, changes it and proves that the running component uses the new value.
// The sample goes into Echo0 directly, so 1 becomes 1 + 1000 = 1001.
TEST_F(RemotePorts, configuration_is_read_and_set_remotely) {
  const auto config = control().configuration("Echo0");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0], (std::pair<std::string, std::string>{"offset", "10"}));
  control().configure("Echo0", "offset", "1000");
  LongCollector seen;
  PortReader reader(control(), "Echo0.out", seen.handler());
  PortWriter writer(control(), "Echo0.in");
  writer.write(encodeLong(1), true);
  ASSERT_TRUE(eventually("1001 from Echo0", [&] { return seen.has(1001); }));
  EXPECT_THROW(control().configure("Echo0", "no_such_key", "1"), ControlError);
  // SetUp does not restore configuration, and tests that run later in this process count on an
  // offset of 10.
  control().configure("Echo0", "offset", "10");
}

// The lines of /proc/PID/maps that map System V shared memory.
std::vector<std::string> sharedMappings(pid_t pid) {
  std::vector<std::string> lines;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    // Linux shows a System V segment in the maps file under a name that begins with /SYSV. If the
    // file cannot be opened the loop does not run and the result is empty, which fails the checks
    // made on it.
    if (line.find("/SYSV") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Frames from Relay0 (process alpha) to Echo0 (beta) go through the
// out-port's shared memory; Echo0's copies come back to this test through
// the ORB. Each frame's bytes differ from the one before, so that bytes of
// a block's earlier frame could not pass for the new one.
TEST_F(RemotePorts, large_records_cross_intact) {
  control().connect("Relay0.frame_out", "Echo0.frame", "", nullptr);
  std::mutex mutex;
  std::map<CORBA::ULong, std::pair<std::size_t, bool>> got;  // stamp -> size, bytes as written
  // Runs outside the test thread's control, so it checks the bytes on its own copy and takes the
  // lock just to record the result. The frame number travels in tm.sec and also enters the byte
  // pattern: frame 1 begins 1, 8, 15 and frame 2 begins 2, 9, 16, so successive frames differ in
  // each byte.
  PortReader reader(control(), "Echo0.frame_out", [&](const unsigned char* data, std::size_t size, bool le) {
    RTC::TimedOctetSeq frame;
    morlet::CdrInput in(data, size, le);
    frame <<= in;
    const CORBA::ULong k = frame.tm.sec;
    bool ok = true;
    for (CORBA::ULong i = 0; i < frame.data.length(); ++i)
      ok = ok && frame.data[i] == static_cast<CORBA::Octet>(i * 7 + k);
    std::lock_guard<std::mutex> lock(mutex);
    got[k] = {frame.data.length(), ok};
  });
  PortWriter writer(control(), "Relay0.frame");
  for (CORBA::ULong k = 1; k <= 4; ++k) {
    RTC::TimedOctetSeq frame;
    frame.tm.sec = k;
    frame.tm.nsec = 2;
    frame.data.length(921600);
    for (CORBA::ULong i = 0; i < frame.data.length(); ++i) frame.data[i] = static_cast<CORBA::Octet>(i * 7 + k);
    cdrMemoryStream stream(0, true);
    frame >>= stream;
    const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
    writer.write(std::vector<unsigned char>(p, p + stream.bufSize()), omni::myByteOrder != 0);
    // Each frame has to come back before the next is sent, so the frames cross one at a time. The
    // condition takes the mutex itself, which is why the lock below is taken after the wait and
    // not before it.
    ASSERT_TRUE(eventually("frame " + std::to_string(k) + " of 921600 bytes", [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return got.count(k) > 0;
    }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(got[k].first, 921600u) << k;
    EXPECT_TRUE(got[k].second) << "frame " << k << " crossed with bytes other than its own";
  }
  // The writer's segment, read-write in alpha, is attached read-only in
  // beta: the frames came that way.
  const auto writer_maps = sharedMappings(system_->manager("alpha").pid());
  const auto reader_maps = sharedMappings(system_->manager("beta").pid());
  EXPECT_TRUE(std::any_of(writer_maps.begin(), writer_maps.end(),
                          [](const std::string& l) { return l.find(" rw-s ") != std::string::npos; }));
  // In the permission field r--s means a shared mapping that may be read but not written; alpha's
  // mapping of its own segment shows rw-s.
  EXPECT_TRUE(std::any_of(reader_maps.begin(), reader_maps.end(), [](const std::string& l) {
    return l.find(" r--s ") != std::string::npos;
  })) << "beta maps no shared memory read-only";
}

// The receiving end reads the body from the writer's shared memory only
// where it lies within the segment, only from a segment that is the
// writer's, and only while the block holds the stamp the request tells:
// what lies outside, a check number or block stamp of 0 (which no writer
// sends) are dropped as malformed and logged, a segment it cannot read is
// answered with 2 (the writer then sends the bytes), a block that holds
// another stamp with 3, counted as a lost sample.
TEST_F(RemotePorts, a_body_in_shared_memory_is_read_only_within_the_writers_segment) {
  Morlet::ComponentControl_var echo = control().component("Echo0");
  Morlet::Connection conn;
  // A new id for this connection, used again below to find its drop count and to detach it.
  const std::string id = morlet::newConnectionId();
  conn.id = id.c_str();
  conn.name = "test>frame";
  conn.peer = "test";
  conn.unread = 0;
  conn.lost = false;
  conn.dropped = 0;
  // The test itself takes the part of the writer: it attaches with its own reference and then
  // calls the returned sink directly, so that it can send requests a real out-port would not send.
  Morlet::DataSink_var sink =
      echo->attach_in("frame", conn, morlet::dataTypeOf<RTC::TimedOctetSeq>().repository_id.c_str(), control().self());

  std::mutex mutex;
  std::vector<std::pair<CORBA::ULong, CORBA::ULong>> got;  // stamp, size
  PortReader reader(control(), "Echo0.frame_out", [&](const unsigned char* data, std::size_t size, bool le) {
    RTC::TimedOctetSeq frame;
    morlet::CdrInput in(data, size, le);
    frame <<= in;
    std::lock_guard<std::mutex> lock(mutex);
    got.emplace_back(frame.tm.sec, frame.data.length());
  });
  std::string why;
  auto arena = morlet::SharedArena::create(1 << 16, 16, &why);
  ASSERT_TRUE(arena) << why;
  // A block as a writer fills it: the head of 12 bytes, then the body.
  std::uint64_t stamp = 0;
  // Room for the encoded head of 12 bytes (sec, nsec and count, 4 each) and a body of 5000. The
  // allocation also hands back the block's stamp, which a request has to repeat.
  unsigned char* block = arena->allocate(12 + 5000, &stamp);
  ASSERT_NE(block, nullptr);
  std::memset(block, 9, 12 + 5000);
  // Requests give the offset of the body from the start of the segment, so the 12 bytes of head
  // are skipped.
  const CORBA::ULongLong at = static_cast<CORBA::ULongLong>(block - arena->base()) + 12;
  // The encoded stamp and count, then the block's stamp.
  auto head = [](CORBA::ULong sec, CORBA::ULong count, std::uint64_t block_stamp, std::size_t cut = 0) {
    cdrMemoryStream stream(0, true);
    sec >>= stream;
    CORBA::ULong nsec = 0;
    nsec >>= stream;
    count >>= stream;
    const auto* p = static_cast<CORBA::Octet*>(stream.bufPtr());
    Morlet::Octets octets;
    // The head is normally 20 bytes: 12 encoded and 8 for the block stamp. With a cut of 4 it is
    // 16, which leaves half a stamp.
    octets.length(static_cast<CORBA::ULong>(stream.bufSize() + sizeof block_stamp - cut));
    std::memcpy(octets.get_buffer(), p, stream.bufSize());
    std::memcpy(octets.get_buffer() + stream.bufSize(), &block_stamp, sizeof block_stamp - cut);
    return octets;
  };
  // A segment of this user that no one else may read, whose first bytes
  // are 0, with a block whose stamp is right: a check number of 0 must not
  // open it.
  const int zero_id = shmget(IPC_PRIVATE, 1 << 16, IPC_CREAT | 0600);
  ASSERT_GE(zero_id, 0);
  auto* zero_base = static_cast<unsigned char*>(shmat(zero_id, nullptr, 0));
  // Marks the segment for removal as soon as it is attached, so it disappears with its last
  // attachment even if the test ends early. Linux still lets another process attach it by id until
  // then, so the request with check number 0 names a segment that exists.
  shmctl(zero_id, IPC_RMID, nullptr);
  ASSERT_NE(zero_base, reinterpret_cast<unsigned char*>(-1));
  const std::uint64_t zero_stamp = 77;
  std::memcpy(zero_base + 128, &zero_stamp, sizeof zero_stamp);
  // The layout follows the arena's blocks: the stamp at 128, the block 64 bytes after it at 192,
  // and the body 12 bytes further at 204. The stamp in the request matches, which leaves the check
  // number of 0 as the reason to refuse.
  const CORBA::ULongLong zero_at = 128 + 64 + 12;
  const bool le = omni::myByteOrder != 0;
  const std::uint64_t stale = stamp ^ 1;
  const CORBA::ULongLong end = arena->size();
  // One request to put_shared with the answer it must get: 0 taken, 1 malformed, 2 segment not
  // readable, 3 block holds another stamp.
  struct Row {
    const char* what;
    CORBA::ULong sec;
    Morlet::Octets head;
    CORBA::Long segment;
    CORBA::ULongLong check, offset, size;
    CORBA::Short answer;
  };
  // Each bad row departs from the good request in one respect, apart from the zero-filled segment
  // with its own stamp and offset. Two rows test unsigned wrap-around: an offset of 10 less the 12
  // bytes of head falls below 0, and a size of 2^64 - 11 added to the offset gives a sum 11 below
  // the offset, which looks as if it lay inside the segment.
  const Row rows[] = {
      {"the writer's block", 1, head(1, 5000, stamp), arena->id(), arena->check(), at, 5000, 0},
      {"bytes past the end", 2, head(2, 5000, stamp), arena->id(), arena->check(), end - 100, 5000, 1},
      {"another check number", 3, head(3, 5000, stamp), arena->id(), arena->check() ^ 1, at, 5000, 2},
      {"segment -1", 4, head(4, 5000, stamp), -1, arena->check(), at, 5000, 2},
      {"a head whose count is not the body's", 5, head(5, 4000, stamp), arena->id(), arena->check(), at, 5000, 1},
      {"a check number of 0", 7, head(7, 5000, zero_stamp), zero_id, 0, zero_at, 5000, 1},
      {"a block stamp of 0", 8, head(8, 5000, 0), arena->id(), arena->check(), at, 5000, 1},
      {"a block stamp the block does not hold", 9, head(9, 5000, stale), arena->id(), arena->check(), at, 5000, 3},
      {"a head too short for the block stamp", 10, head(10, 5000, stamp, 4), arena->id(), arena->check(), at, 5000, 1},
      {"an offset that wraps below the stamp line", 11, head(11, 5000, stamp), arena->id(), arena->check(), 10, 5000,
       1},
      {"a size that wraps", 12, head(12, 5000, stamp), arena->id(), arena->check(), at, ~0ULL - 10, 1},
      {"segment 0", 13, head(13, 5000, stamp), 0, arena->check(), at, 5000, 2},
      {"the writer's block again", 6, head(6, 5000, stamp), arena->id(), arena->check(), at, 5000, 0},
  };
  // The good request with stamp 6 is sent last. Once it comes back, a frame wrongly taken from an
  // earlier row would have come back too, so the comparison below can demand exactly frames 1 and
  // 6.
  for (const Row& row : rows) {
    EXPECT_EQ(sink->put_shared(le, row.head, row.segment, row.check, row.offset, row.size), row.answer) << row.what;
  }
  // Kept until all rows are sent: this attachment holds the removed segment alive, and without it
  // the row with check number 0 would name a segment that is gone.
  shmdt(zero_base);
  ASSERT_TRUE(eventually("frame 6 back", [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !got.empty() && got.back().first == 6;
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    using Got = std::vector<std::pair<CORBA::ULong, CORBA::ULong>>;
    EXPECT_EQ(got, (Got{{1, 5000}, {6, 5000}}));
  }
  EXPECT_NE(system_->log("beta").find("lie outside shared memory"), std::string::npos);
  EXPECT_NE(system_->log("beta").find("a check number of 0"), std::string::npos);
  // The request whose block holds another stamp is counted as a lost sample.
  const Morlet::PortInfo port = control().port({"Echo0", "frame"});
  std::uint64_t dropped = 0;
  for (CORBA::ULong i = 0; i < port.connections.length(); ++i) {
    if (id == port.connections[i].id.in()) dropped = port.connections[i].dropped;
  }
  // One row alone, the one answered with 3, counts as a lost sample. The malformed requests and
  // the unreadable segments leave the counter as it is.
  EXPECT_EQ(dropped, 1u);
  EXPECT_EQ(control().state("Echo0"), "ACTIVE");
  echo->detach(conn.id);
}

TEST_F(RemotePorts, records_with_wide_sequences_cross_intact_and_a_lying_count_is_dropped) {
  // Sequences of elements wider than a byte take the path that decodes from
  // received bytes; the far end of Relay0.values_out takes the direct one.
  control().connect("Relay0.values_out", "Echo0.values", "", nullptr);
  std::mutex mutex;
  std::vector<RTC::TimedDoubleSeq> seen;
  PortReader reader(control(), "Echo0.values_out", [&](const unsigned char* data, std::size_t size, bool le) {
    RTC::TimedDoubleSeq r;
    morlet::CdrInput in(data, size, le);
    r <<= in;
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(r);
  });
  PortWriter writer(control(), "Relay0.values");
  RTC::TimedDoubleSeq values;
  values.tm.sec = 5;
  values.data.length(3000);
  // Multiples of 0.25 are exact in binary, so the values can be compared for equality after the
  // trip.
  for (CORBA::ULong i = 0; i < values.data.length(); ++i) values.data[i] = i * 0.25;
  cdrMemoryStream stream(0, true);
  values >>= stream;
  const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
  std::vector<unsigned char> bytes(p, p + stream.bufSize());
  writer.write(bytes, omni::myByteOrder != 0);
  ASSERT_TRUE(eventually("the record of doubles back", [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !seen.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // ASSERT stops the test before element 2999 is read from a record that came back too short.
    ASSERT_EQ(seen[0].data.length(), 3000u);
    EXPECT_EQ(seen[0].tm.sec, 5u);
    EXPECT_EQ(seen[0].data[2999], 2999 * 0.25);
  }
  // A count of 2^30 doubles (little-endian): 8 GiB claimed in a few bytes.
  const std::vector<unsigned char> lying = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0};
  EXPECT_THROW(writer.write(lying, true), ControlError);
  EXPECT_EQ(control().state("Relay0"), "ACTIVE");
  EXPECT_NE(system_->log("alpha").find("dropped a malformed sample of 16 bytes"), std::string::npos);
}

// A malformed sample gets one answer whatever the record type: put()
// returns false and the receiving process logs the drop.
struct MalformedCase {
  // Also the test's name suffix, so it may hold just letters, digits and underscores, and no two
  // cases may share it.
  const char* name;
  const char* port;
  std::vector<unsigned char> bytes;  // little-endian
};

// Makes gtest print the case's name instead of a dump of the struct's bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// Runs each case against the same two processes, so a case also shows that Relay0 survived the
// ones before it.
class MalformedSamples : public RemotePorts, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedSamples, are_refused_with_false_and_logged_for_every_record_type) {
  const MalformedCase& c = GetParam();
  PortWriter writer(control(), std::string("Relay0.") + c.port);
  try {
    // The five cases cover both directions of a wrong length. For example, a count of 10 octets is
    // followed by 3, a count of 3 doubles by one, and a complete 12-byte TimedLong by 4 bytes too
    // many.
    writer.write(c.bytes, true);
    FAIL() << "a malformed sample was taken";
  } catch (const ControlError& e) {
    EXPECT_NE(std::string(e.what()).find("dropped the record as malformed"), std::string::npos) << e.what();
  }
  EXPECT_EQ(control().state("Relay0"), "ACTIVE");
  // The log is shared by the cases of the suite, but their sizes all differ (6, 15, 13, 24 and 16
  // bytes), so a line left by another case cannot satisfy this check.
  EXPECT_NE(system_->log("alpha").find("dropped a malformed sample of " + std::to_string(c.bytes.size()) + " bytes"),
            std::string::npos);
}

// Stamp (8 bytes), then the count of a sequence, then fewer elements than it
// says; or a record cut short inside its stamp.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedSamples,
    ::testing::Values(MalformedCase{"long_cut_short", "in", {7, 0, 0, 0, 0, 0}},
                      MalformedCase{"octets_cut_short", "frame", {1, 0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0, 1, 2, 3}},
                      MalformedCase{"octets_with_a_huge_count", "frame", {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x40, 9}},
                      MalformedCase{"doubles_cut_short", "values", {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,
                                                                    0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
                      MalformedCase{
                          "bytes_left_after_the_record", "in", {7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 99, 99, 99, 99}}),
    [](const ::testing::TestParamInfo<MalformedCase>& param) { return param.param.name; });

// Writers that an in-port must not take: an object that is not a data
// port, one that is gone, or none.
enum class BogusWriter { OwnComponent, OtherComponent, NamingService, GoneDataPort, Silent, Nil };

struct BogusWriterCase {
  // Used as the test's name suffix, with the same limits as in MalformedCase.
  const char* name;
  BogusWriter writer;
  const char* reason;  // in the refusal
};

void PrintTo(const BogusWriterCase& c, std::ostream* os) { *os << c.name; }

// A data port's writer object of this process, to be taken away.
class PassingSource : public POA_Morlet::DataSource {};

// Makes the reference for each kind of false writer and keeps the listening socket open for as
// long as the test needs it.
class BogusWriters : public RemotePorts, public ::testing::WithParamInterface<BogusWriterCase> {
 protected:
  void TearDown() override {
    if (silent_ >= 0) close(silent_);
  }
  // The caller owns the reference returned and has to hold it in a _var. Nil is returned for the
  // Nil kind, and also when the socket cannot be set up, in which case a failure has been
  // recorded.
  CORBA::Object_ptr writer(BogusWriter kind) {
    switch (kind) {
      case BogusWriter::Silent: {
        // A port that takes connections and never answers a call.
        silent_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port number is 0 at bind, so the system picks a free one, which getsockname then
        // writes back into the address. The kernel completes incoming connections up to the
        // backlog of listen, but nobody accepts or reads them, so a call gets through and waits
        // for an answer that never comes.
        if (bind(silent_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(silent_, 8) != 0 ||
            getsockname(silent_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
          ADD_FAILURE() << "no listening socket";
          return CORBA::Object::_nil();
        }
        const std::string at = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        return morlet::orb()->string_to_object(("corbaloc::" + at + "/Writer").c_str());
      }
      case BogusWriter::OwnComponent: return control().component("Echo0");
      case BogusWriter::OtherComponent: return control().component("Relay0");
      case BogusWriter::NamingService:
        return morlet::orb()->string_to_object(("corbaloc::" + system_->naming() + "/NameService").c_str());
      case BogusWriter::GoneDataPort: {
        auto* servant = new PassingSource;
        PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
        PortableServer::ObjectId_var oid = poa->activate_object(servant);
        // Drops this function's own count on the servant, so that the POA holds the remaining one
        // and releases the servant after deactivation.
        servant->_remove_ref();
        // The reference has to be made while the object is still active, since id_to_reference
        // fails for an inactive id. After the deactivation it names an object that no longer
        // exists in a process that still answers.
        CORBA::Object_var ref = poa->id_to_reference(oid.in());
        poa->deactivate_object(oid.in());
        return ref._retn();
      }
      case BogusWriter::Nil: break;
    }
    return CORBA::Object::_nil();
  }
  // -1 means that no socket was opened, and TearDown then closes nothing.
  int silent_ = -1;
};

// An in-port reads only its first connection, so a false writer left in the list would keep a real
// one from being heard. The test therefore checks the refusal, then the empty list, and then that
// a sample from a real writer gets through.
TEST_P(BogusWriters, are_refused_and_a_real_writer_connected_next_is_the_one_read) {
  const BogusWriterCase& c = GetParam();
  Morlet::ComponentControl_var echo = control().component("Echo0");
  CORBA::Object_var bogus = writer(c.writer);
  Morlet::Connection conn;
  conn.id = "conn-bogus-writer";
  conn.name = "bogus";
  conn.peer = "Nobody0.out";
  conn.unread = 0;
  conn.lost = false;
  conn.dropped = 0;
  try {
    Morlet::DataSink_var sink = echo->attach_in("in", conn, "IDL:RTC/TimedLong:1.0", bogus.in());
    ADD_FAILURE() << "Echo0.in took " << c.name << " as its writer";
  } catch (const Morlet::Refused& e) {
    EXPECT_NE(std::string(e.reason.in()).find(c.reason), std::string::npos) << e.reason.in();
  }
  EXPECT_EQ(control().port({"Echo0", "in"}).connections.length(), 0u) << "nothing half-made";

  // A real writer connected next is the first connection, and it is read.
  control().connect("Relay0.out", "Echo0.in", "real", nullptr);
  const Morlet::PortInfo in = control().port({"Echo0", "in"});
  EXPECT_EQ(in.connections.length(), 1u);
  EXPECT_STREQ(in.connections[0].peer.in(), "Relay0.out") << "the first connection";
  LongCollector seen;
  PortReader reader(control(), "Echo0.out", seen.handler());
  PortWriter writer(control(), "Relay0.in");
  // 500 + 1 from Relay0 + 10 from Echo0 = 511.
  writer.write(encodeLong(500), omni::myByteOrder != 0);
  ASSERT_TRUE(eventually("511 through Relay0 and Echo0", [&] { return seen.has(511); }));
}

// The reasons are matched as parts of the message. Two of them stop after the name of the CORBA
// exception, with the bracket open, so that whatever detail follows it does not matter. The first
// case spells out the message, with the interface expected and the one found.
INSTANTIATE_TEST_SUITE_P(
    Table, BogusWriters,
    ::testing::Values(
        BogusWriterCase{"the_in_ports_own_component", BogusWriter::OwnComponent,
                        "Echo0.in refuses the writer given: it is not a data port (it is no IDL:Morlet/DataSource:1.0 "
                        "but IDL:Morlet/ComponentControl:1.0)"},
        BogusWriterCase{"the_out_ports_component", BogusWriter::OtherComponent, "it is not a data port"},
        BogusWriterCase{"the_naming_service", BogusWriter::NamingService, "it is not a data port"},
        BogusWriterCase{"a_data_port_that_is_gone", BogusWriter::GoneDataPort, "it is gone (OBJECT_NOT_EXIST"},
        // Refused within the call, not left to the caller's time-out.
        BogusWriterCase{"a_writer_that_does_not_answer", BogusWriter::Silent, "it does not answer (TIMEOUT"},
        BogusWriterCase{"nil", BogusWriter::Nil, "no writer given for Echo0.in"}),
    [](const ::testing::TestParamInfo<BogusWriterCase>& param) { return std::string(param.param.name); });

TEST_F(RemotePorts, the_control_tool_reports_and_fails_clearly) {
  const std::string ctl = std::string(TEST_BIN_DIR) + "/morletctl";
  // Takes the arguments by value because it puts the program's path and the naming service in
  // front of them.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {ctl, "-n", system_->naming()});
    return test_support::runProgram(args, 20.0, true);
  };
  auto listed = run({"list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.out;
  EXPECT_NE(listed.out.find("Relay0"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("ACTIVE"), std::string::npos) << listed.out;

  auto connected = run({"connect", "Relay0.out", "Echo0.in", "tool-made"});
  EXPECT_EQ(connected.exit_code, 0) << connected.out;
  auto shown = run({"show", "Echo0"});
  EXPECT_EQ(shown.exit_code, 0) << shown.out;
  EXPECT_NE(shown.out.find("in      TimedLong (IDL:RTC/TimedLong:1.0)"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("<- Relay0.out  [tool-made]"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("offset = 10"), std::string::npos) << shown.out;

  // Exit code 1 stands for a request that was understood but failed, 2 for a command the tool does
  // not know.
  auto unknown = run({"state", "Nobody0"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.out.find("no component named Nobody0"), std::string::npos) << unknown.out;
  auto mismatch = run({"connect", "Relay0.out", "Echo0.frame"});
  EXPECT_EQ(mismatch.exit_code, 1);
  EXPECT_NE(mismatch.out.find("data types differ"), std::string::npos) << mismatch.out;
  auto bad = run({"frobnicate"});
  EXPECT_EQ(bad.exit_code, 2);
  // Leaves Echo0 inactive; the SetUp of the next test activates it again.
  auto deact = run({"deactivate", "Echo0"});
  EXPECT_EQ(deact.exit_code, 0);
  EXPECT_NE(deact.out.find("Echo0 INACTIVE"), std::string::npos) << deact.out;
}

// Runs the tool twice at once, one process reading Echo0.out in the background and one writing to
// Relay0.in, and compares the text printed with the text sent.
TEST_F(RemotePorts, the_port_tool_writes_text_records_and_prints_what_a_port_writes) {
  control().connect("Relay0.out", "Echo0.in", "", nullptr);
  const std::string tool = std::string(TEST_BIN_DIR) + "/morletport";
  morlet::control::SpawnOptions reading;
  reading.argv = {tool, "-n", system_->naming(), "read", "Echo0.out", "-c", "2", "-t", "20"};
  reading.log_file = system_->dir() + "/read.log";
  morlet::control::Process reader(reading);
  // The reader is connected once Echo0.out shows its connection.
  ASSERT_TRUE(eventually("the reader's connection on Echo0.out", [&] {
    return control().port({"Echo0", "out"}).connections.length() == 1;
  }));

  auto written = test_support::runProgram(
      {tool, "-n", system_->naming(), "write", "Relay0.in", "{tm: {sec: 3, nsec: 4}, data: 41}", "{data: -5}"}, 20.0,
      true);
  EXPECT_EQ(written.exit_code, 0) << written.out;
  EXPECT_NE(written.out.find("wrote 2 records to Relay0.in"), std::string::npos) << written.out;
  // The reader has to end before its log is read, or the file might lack output still in the
  // process's buffer.
  const auto status = reader.wait(20.0);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0");
  std::string printed;
  if (FILE* f = fopen(reading.log_file.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, f)) printed += buf;
    fclose(f);
  }
  // Both components copy the stamp and add their offsets: 41 + 11 = 52 and -5 + 11 = 6. Fields
  // left out of the text, here the whole stamp of the second record, are written as 0.
  EXPECT_EQ(printed, "{tm: {sec: 3, nsec: 4}, data: 52}\n{tm: {sec: 0, nsec: 0}, data: 6}\n");

  auto typed = test_support::runProgram({tool, "-n", system_->naming(), "type", "Echo0.frame"}, 20.0, true);
  EXPECT_EQ(typed.exit_code, 0) << typed.out;
  EXPECT_EQ(typed.out, "in TimedOctetSeq IDL:RTC/TimedOctetSeq:1.0\n{tm: {sec: 0, nsec: 0}, data: []}\n");

  // A misspelt field is an error that names the field, and is not passed over as a record with
  // data 0.
  auto bad = test_support::runProgram({tool, "-n", system_->naming(), "write", "Relay0.in", "{dta: 1}"}, 20.0, true);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.out.find("dta"), std::string::npos) << bad.out;
}

// Kept last of the suite: it kills and restarts a process.
TEST_F(RemotePorts, zz_a_killed_peer_is_dropped_and_a_restarted_one_connects_again) {
  control().connect("Relay0.out", "Echo0.in", "", nullptr);
  control().connect("Relay0.service", "Echo0.service", "", nullptr);
  LongCollector remote;
  PortReader reader(control(), "Relay0.remote", remote.handler());
  PortWriter writer(control(), "Relay0.in");
  writer.write(encodeLong(1), true);
  ASSERT_TRUE(eventually("101 from Echo0's consumer", [&] { return remote.has(101); }));

  // SIGKILL gives the process no chance to take leave of its peers, so Relay0 has to find out on
  // its own that Echo0 is gone.
  system_->manager("beta").signal(SIGKILL);
  // Waits for the old process to end before another is started under the same name.
  system_->manager("beta").wait(10.0);
  // Relay lives on; its connections to the dead process go, and its
  // consumer turns nil.
  ASSERT_TRUE(eventually("Relay0's connections to the killed process to go", [&] {
    return control().port({"Relay0", "out"}).connections.length() == 0 &&
           control().port({"Relay0", "service"}).connections.length() == 0;
  }));
  writer.write(encodeLong(2), true);
  // The collector has held just 101 so far, so a -1 can come only from the sample written after
  // the kill.
  ASSERT_TRUE(eventually("-1 from the consumer turned nil", [&] { return remote.has(-1); }));
  EXPECT_EQ(control().state("Relay0"), "ACTIVE");
  EXPECT_NE(system_->log("alpha").find("peer is gone"), std::string::npos) << system_->log("alpha");

  system_->startManager("beta", kEcho, {"Echo0"});
  // SetUp ran long before this Echo0 existed, so the test activates it itself. The data connection
  // is made anew as well, because the old one went with the killed process.
  control().activate("Echo0");
  control().connect("Relay0.out", "Echo0.in", "", nullptr);
  LongCollector seen;
  PortReader echo_out(control(), "Echo0.out", seen.handler());
  writer.write(encodeLong(3), true);
  // 3 + 1 + 10 = 14. The test's reader and writer on Relay0 were attached before the kill and go
  // on working.
  ASSERT_TRUE(eventually("14 from the new Echo0", [&] { return seen.has(14); }));
}

// Uses a system of its own because the manager is shut down during the test. The call is held for
// 3 seconds in a second thread, and the shutdown is sent while it runs.
TEST(ManagerShutdown, ends_cleanly_while_a_long_service_call_runs) {
  test_system::System sys;
  auto& proc = sys.startManager("gamma", kEcho, {"Echo0"});
  Morlet::ComponentControl_var echo = sys.control().component("Echo0");
  Morlet::ServiceOfferList_var offers = echo->offers("service");
  MorletTest::Calc_var calc = MorletTest::Calc::_narrow(offers[0].ref);
  // Written by the calling thread and read here after join, which orders the two accesses, so no
  // lock is needed.
  std::string outcome = "no answer yet";
  std::thread caller([&] {
    try {
      calc->hold(3000);
      outcome = "returned";
    } catch (const CORBA::Exception& e) {
      outcome = morlet::describe(e);
    }
  });
  // A failed wait still lets the call end below, so that the thread is joined.
  EXPECT_TRUE(eventually("the long call to run in the manager", [&] { return calc->holding() == 1; }));
  sys.control().shutdown("gamma");
  // The limit leaves ample room beyond the 3 seconds of the call, so a manager that waits for it
  // is not taken for one that hangs.
  const auto status = proc.wait(15.0);
  // Joined before the ASSERT, which returns from the test on failure: destroying a thread that is
  // still joinable would terminate the whole test program.
  caller.join();
  ASSERT_TRUE(status.has_value()) << "manager did not end";
  EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << sys.log("gamma");
  // The shutdown lets the running call end and answers it before the
  // process goes.
  EXPECT_EQ(outcome, "returned") << sys.log("gamma");
  EXPECT_TRUE(sys.control().componentNames().empty()) << "names withdrawn at shutdown";
}

}  // namespace
