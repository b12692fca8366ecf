// Generated support of the goal seeker's revision of the record definitions.
#include "Corvane.hh"

#include <gtest/gtest.h>

#include <vector>

#include "cdr_support.h"

using namespace cdr_support;

// Members are encoded in the order of their definition: the double takes octets 0 to 7 and the
// stamp follows at 8, so these sixteen octets hold no padding.
TEST(GoalSeekerRecordEncoding, timed_test_puts_its_value_before_the_stamp) {
  RTC::TimedTest t;
  t.test = 2.5;
  t.tm.sec = 3;
  t.tm.nsec = 4;
  EXPECT_EQ(encode(t), Bytes().f64(2.5).u32(3).u32(4).b);
}

// TimedFormationShape encodes to its stamp alone, eight octets. The Seq records have no stamp of
// their own, so a default one is just a count of zero.
TEST(GoalSeekerRecordEncoding, stamp_only_and_empty_sequence_records) {
  RTC::TimedFormationShape shape;
  shape.tm.sec = 1;
  shape.tm.nsec = 2;
  EXPECT_EQ(encode(shape), Bytes().u32(1).u32(2).b);
  EXPECT_EQ(encode(RTC::FormationStatusSeq()), Bytes().u32(0).b);
  EXPECT_EQ(encode(RTC::FormationShapeSeq()), Bytes().u32(0).b);
  EXPECT_EQ(encode(RTC::MultiRobotDataSeq()), Bytes().u32(0).b);
  EXPECT_EQ(encode(RTC::FormationMemberSeq()), Bytes().u32(0).b);
}

TEST(GoalSeekerRecordEncoding, gps_data_aligns_utc_time_after_an_empty_datum) {
  RTC::TimedGPSData g;
  g.tm.sec = 1;
  g.tm.nsec = 0;
  g.datum.tm.sec = 2;
  g.datum.tm.nsec = 0;
  g.UTC_time = 123.5;
  g.latitude = 35.0;
  g.latitude_type = 'N';
  g.longnitude = 139.0;
  g.longnitude_type = 'E';
  g.mode = 'A';
  g.num_sattelite = 9;
  const auto bytes = encode(g);
  // Five words end at octet 20, so four octets of padding put UTC_time at 24. In the same way 'N'
  // at 40 is followed by seven octets of padding before the double at 48, and 'A' at 57 by two
  // before the 9 at 60. The prefix is 64 octets long and covers the first nine of the record's 18
  // members.
  const auto prefix = Bytes()
                          .u32(1)
                          .u32(0)  // tm
                          .u32(2)
                          .u32(0)
                          .u32(0)      // datum: its stamp and an empty text
                          .f64(123.5)  // UTC_time at the next 8-aligned place
                          .f64(35.0)
                          .u8('N')
                          .f64(139.0)
                          .u8('E')
                          .u8('A')
                          .u32(9)
                          .b;
  // This has to stop the test on a shorter encoding, or the range below would run past the end of
  // it.
  ASSERT_GE(bytes.size(), prefix.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + prefix.size()), prefix);
  const auto back = decode<RTC::TimedGPSData>(encode(g, Order::Big), Order::Big);
  EXPECT_EQ(back.longnitude_type, 'E');
  EXPECT_EQ(back.num_sattelite, 9);
}

TEST(GoalSeekerRecordEncoding, robot_data_takes_92_octets_with_empty_dist) {
  EXPECT_EQ(encode(RTC::TimedRobotData()).size(), 92u);
}

TEST(GoalSeekerRecordAny, gps_record_does_not_extract_as_the_port_records) {
  CORBA::Any any;
  any <<= RTC::TimedGPSData();
  // Extraction from an Any compares type codes, so asking for another record type gives false and
  // no pointer to use.
  const Ulx::TimedPosition* p = nullptr;
  EXPECT_FALSE(any >>= p);
  EXPECT_EQ(p, nullptr);
  EXPECT_STREQ(RTC::_tc_TimedGPSData->id(), "IDL:RTC/TimedGPSData:1.0");
}

TEST(GoalSeekerRecordTypeCodes, unit_builds_19_structs_17_exported_and_11_sequences) {
  const std::vector<CORBA::TypeCode_ptr> exported = {
      RTC::_tc_TimedVelocity,         RTC::_tc_TimedOdometry,       RTC::_tc_TimedTest,
      RTC::_tc_TimedEulerAngles,      RTC::_tc_TimedGPSData,        RTC::_tc_TimedFormationStatus,
      RTC::_tc_FormationStatusSeq,    RTC::_tc_TimedFormationShape, RTC::_tc_FormationShapeSeq,
      RTC::_tc_TimedFormationMember,  RTC::_tc_FormationMemberSeq,  RTC::_tc_TimedFormationReference,
      RTC::_tc_FormationReferenceSeq, RTC::_tc_TimedRobotData,      RTC::_tc_MultiRobotDataSeq,
      Ulx::_tc_TimedVelocity,         Ulx::_tc_TimedPosition,
  };
  // The census descends into members, which is how 17 listed structs give 19: Time and
  // TimedCharSeq are met only inside the others.
  TypeCodeCensus census;
  for (auto tc : exported) census.visit(tc);
  EXPECT_EQ(census.structs.size(), 19u);
  EXPECT_EQ(census.sequences.size(), 11u);
  EXPECT_EQ(census.sequence_members, 11u);
  EXPECT_EQ(census.struct_ids.count("IDL:RTC/TimedCharSeq:1.0"), 1u);
  EXPECT_EQ(census.struct_ids.count("IDL:RTC/Time:1.0"), 1u);
  EXPECT_EQ(RTC::_tc_TimedGPSData->member_count(), 18u);
  // Indexes start at zero, so 5 is the sixth member and 8 the ninth, the same places they take in
  // the encoded record above. The spelling is part of the type code.
  EXPECT_STREQ(RTC::_tc_TimedGPSData->member_name(5), "longnitude");
  EXPECT_STREQ(RTC::_tc_TimedGPSData->member_name(8), "num_sattelite");
}
