// The goal seeker's revision holds the largest elements behind a count: a
// formation member of some 64 bytes in memory, with a sequence of its own.
// A count of 2^26 of them at one byte each would size 4 GiB.
#include "Corvane.hh"
#include "morlet/DataTransport.h"

#include <gtest/gtest.h>

#include "RecordCheck.h"
#include "allocation_probe.h"
#include "cdr_support.h"

using namespace cdr_support;

namespace {

TEST(RecordCheckAtAnInPort, a_lying_formation_member_count_allocates_nothing_near_its_claim) {
  RTC::FormationMemberSeq record;
  RTC::InPort<RTC::FormationMemberSeq> port("in", record);
  RTC::ConnectorInfo info;
  info.id = "conn-test";
  // Delivery names its connection by id, so the connection must be added under the same id first.
  morlet::transport(port).addConnection(info);

  // The count is followed by exactly 2^26 zero octets, 64 MiB. A check that asked for only one
  // octet per element would therefore let the claim through; it has to use the member's real
  // smallest size.
  const std::uint32_t count = 1u << 26;
  Bytes bytes;
  bytes.u32(count);
  bytes.b.resize(bytes.b.size() + count, 0);
  // The probe starts after the 64 MiB sample is built, since that buffer alone would break the 1
  // MiB limit below.
  allocation_probe::Probe probe;
  EXPECT_FALSE(morlet::transport(port).deliverEncoded(info.id, bytes.b.data(), bytes.b.size(), true));
  EXPECT_LT(probe.largest(), std::size_t{1} << 20)
      << "2^26 members of " << sizeof(RTC::TimedFormationMember) << " bytes in memory";
  EXPECT_TRUE(port.isEmpty());
}

TEST(RecordCheck, covers_every_record_type_of_the_goal_seekers_definitions) {
  const CORBA::TypeCode_ptr types[] = {
      RTC::_tc_TimedVelocity,         RTC::_tc_TimedOdometry,       RTC::_tc_TimedTest,
      RTC::_tc_TimedEulerAngles,      RTC::_tc_TimedGPSData,        RTC::_tc_TimedFormationStatus,
      RTC::_tc_FormationStatusSeq,    RTC::_tc_TimedFormationShape, RTC::_tc_FormationShapeSeq,
      RTC::_tc_TimedFormationMember,  RTC::_tc_FormationMemberSeq,  RTC::_tc_TimedFormationReference,
      RTC::_tc_FormationReferenceSeq, RTC::_tc_TimedRobotData,      RTC::_tc_MultiRobotDataSeq,
      Ulx::_tc_TimedVelocity,         Ulx::_tc_TimedPosition};
  for (CORBA::TypeCode_ptr tc : types) EXPECT_TRUE(morlet::RecordCheck(tc).covers()) << tc->id();
}

TEST(RecordCheckAtAnInPort, formation_members_with_their_own_sequences_arrive_whole) {
  RTC::FormationMemberSeq record;
  RTC::InPort<RTC::FormationMemberSeq> port("in", record);
  RTC::ConnectorInfo info;
  info.id = "conn-test";
  morlet::transport(port).addConnection(info);

  RTC::FormationMemberSeq sent;
  sent.list.length(3);
  for (CORBA::ULong i = 0; i < 3; ++i) {
    RTC::TimedFormationMember& m = sent.list[i];
    m.tm.sec = i;
    m.tm.nsec = 0;
    m.group = 1;
    m.leader_id = 2;
    m.input.tm = m.tm;
    m.input.v = 0.5;
    m.input.w = -0.5;
    // Member i holds i shorts, so the lengths are 0, 1 and 2, and the values 10, 20 and 21 tell
    // both the member and the place within it.
    m.member.length(i);
    for (CORBA::ULong k = 0; k < i; ++k) m.member[k] = static_cast<CORBA::Short>(10 * i + k);
  }
  for (Order order : {Order::Little, Order::Big}) {
    const std::vector<std::uint8_t> bytes = encode(sent, order);
    ASSERT_TRUE(morlet::transport(port).deliverEncoded(info.id, bytes.data(), bytes.size(), isLittle(order)));
    ASSERT_TRUE(port.read());
    ASSERT_EQ(record.list.length(), 3u);
    // The lengths are asserted before indexing, because an element past the end must not be read.
    ASSERT_EQ(record.list[2].member.length(), 2u);
    EXPECT_EQ(record.list[2].member[1], 21);
    // One count raised by one: the last member's shorts run past the end.
    std::vector<std::uint8_t> lying = bytes;
    // The record ends with the last member's two shorts, 2 * 2 octets, and their four-octet count
    // stands just before them. This holds only while the sequence is the last member encoded.
    const std::size_t last_count = bytes.size() - 2 * 2 - 4;
    // The count goes from 2 to 3 in its lowest octet, which comes first in little-endian order and
    // last in big-endian. Three shorts need six octets and only four are left.
    lying[last_count + (isLittle(order) ? 0 : 3)] = 3;
    EXPECT_FALSE(morlet::transport(port).deliverEncoded(info.id, lying.data(), lying.size(), isLittle(order)));
  }
}

}  // namespace
