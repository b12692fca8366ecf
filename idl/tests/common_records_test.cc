// Generated support of the common record definitions: exact CDR layouts,
// both byte orders, sequence handling, Any behaviour and the type codes that
// the generated unit builds.
#include "Corvane.hh"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cdr_support.h"

using namespace cdr_support;

namespace {

RTC::Time stamp(CORBA::ULong sec, CORBA::ULong nsec) {
  RTC::Time t;
  t.sec = sec;
  t.nsec = nsec;
  return t;
}

// The generated text members are anonymous sequence<char> types; each one is
// its own class, so text helpers are templates.
template <class Seq>
void setChars(Seq& seq, const std::string& t) {
  // The length is set before the elements, since indexing is valid only below it. No terminator is
  // stored: sarnby gives a count of 6 and six octets, unlike an IDL string, whose count includes
  // its NUL.
  seq.length(static_cast<CORBA::ULong>(t.size()));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = t[i];
}

// Builds the text by length and not up to a NUL, so embedded NUL characters reach the comparison.
template <class Seq>
std::string chars(const Seq& seq) {
  std::string out;
  for (CORBA::ULong i = 0; i < seq.length(); ++i) out.push_back(seq[i]);
  return out;
}

// Leaves id and error empty, so the encoding carries two zero counts, one before the doubles and
// one after them.
Ulx::TimedVelocity sampleVelocity() {
  Ulx::TimedVelocity v;
  v.tm = stamp(12, 345);
  v.vx = 0.25;
  v.vy = -1.5;
  v.w = 3.0;
  return v;
}

// The three texts have six characters each, so each is followed by two octets of padding before
// the next four-octet member.
RTC::TimedMapOrder sampleMapOrder() {
  RTC::TimedMapOrder o;
  o.tm = stamp(100, 7);
  o.trigger = 1;
  o.mode = 0;
  setChars(o.location, "sarnby");
  setChars(o.mapset, "varnok");
  setChars(o.type, "hazard");
  o.origin_x = -100000;
  o.origin_y = 2000;
  o.size_x = 170000;
  o.size_y = 80000;
  return o;
}

// Mixes text lengths of 3, 6 and 17 with negative numbers and the smallest 32-bit value, so
// padding and sign handling are both exercised by the tests that encode it.
RTC::TimedMapData sampleMapData() {
  RTC::TimedMapData d;
  d.tm = stamp(5, 6);
  d.mode = 3;
  setChars(d.location, "loc");
  setChars(d.mapset, "set");
  setChars(d.type, "hazard");
  d.origin_x = -1;
  d.origin_y = std::numeric_limits<CORBA::Long>::min();
  d.size_x = 3000;
  d.size_y = 2000;
  setChars(d.explanation, "a park");
  d.map_origin_x = 7;
  d.map_origin_y = 8;
  d.map_size_x = 9000;
  d.map_size_y = 10000;
  d.pixel_size_x = 1000;
  d.pixel_size_y = 1000;
  setChars(d.category, "1,safety,2,hazard");
  d.mapdata.length(7);
  // The values run from 0xA0000000 to 0xA0000006. They differ from each other and from their own
  // byte-reversed forms, so a lost element or a wrong byte order shows.
  for (CORBA::ULong i = 0; i < 7; ++i) d.mapdata[i] = 0xA0000000u + i;
  return d;
}

RTC::PathSeq samplePath() {
  RTC::PathSeq p;
  p.path_list.length(2);
  for (CORBA::ULong i = 0; i < 2; ++i) {
    RTC::Path& w = p.path_list[i];
    // The sum is done in int, giving -3 and then -2; i is unsigned and would otherwise turn the
    // sum unsigned.
    w.type = static_cast<CORBA::Short>(-3 + static_cast<int>(i));
    w.coordinate = 2;
    w.x = 1.0 + i;
    w.y = 2.0;
    w.theta = 0.5;
    w.v = 0.1;
    w.w = 0.0;
    w.r = 9.0;
    w.tm = stamp(i, 2 * i);
  }
  p.tm = stamp(77, 88);
  return p;
}

RTC::TimedArcNode sampleArcNode() {
  RTC::TimedArcNode g;
  g.tm = stamp(1, 1);
  g.arc_data.length(1);
  // The arc ends at id 3 although the nodes below have ids 1 and 2. Encoding treats ids as plain
  // numbers, so the record still makes the round trip.
  g.arc_data[0].start_id = 1;
  g.arc_data[0].end_id = 3;
  g.arc_data[0].cost = 2.5;
  g.node_data.length(2);
  for (CORBA::ULong i = 0; i < 2; ++i) {
    g.node_data[i].id = i + 1;
    g.node_data[i].x = 0.5 * i;
    g.node_data[i].y = -0.5 * i;
    g.node_data[i].theta = 1.0;
    setChars(g.node_data[i].explanation, "node" + std::to_string(i));
  }
  return g;
}

// Gives both sequences elements, two in id and one in error, where the velocity sample leaves its
// two empty.
Ulx::TimedPose2D samplePose() {
  Ulx::TimedPose2D p;
  p.tm = stamp(3, 4);
  p.id.length(2);
  p.id[0] = -7;
  p.id[1] = 8;
  p.data.position.x = 1.25;
  p.data.position.y = -2.5;
  p.data.heading = 3.1;
  p.error.length(1);
  p.error[0] = 0.001;
  return p;
}

}  // namespace

TEST(CommonRecordEncoding, timed_state_writes_stamp_id_and_one_octet) {
  Ulx::TimedState s;
  s.tm = stamp(1, 2);
  s.id = 7;
  s.isStop = true;
  // Stamp and id take 12 octets and the flag one more. The record ends there at 13 octets, with no
  // padding after its last member.
  EXPECT_EQ(encode(s), Bytes().u32(1).u32(2).u32(7).u8(1).b);
  EXPECT_EQ(encode(s, Order::Big), (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 7, 1}));
}

TEST(CommonRecordEncoding, timed_state_reads_any_nonzero_octet_as_true) {
  for (std::uint8_t octet : {0, 1, 2, 0x80, 0xFF}) {
    // The octets 0xFFFFFFFF in the id place read back as -1 because id is signed.
    const auto s = decode<Ulx::TimedState>(Bytes().u32(9).u32(8).u32(0xFFFFFFFFu).u8(octet).b);
    EXPECT_EQ(static_cast<bool>(s.isStop), octet != 0) << int(octet);
    EXPECT_EQ(s.id, -1);
    EXPECT_EQ(s.tm.sec, 9u);
  }
}

TEST(CommonRecordEncoding, velocity_with_empty_sequences_is_stamp_counts_and_three_doubles) {
  const auto v = sampleVelocity();
  // The stamp takes octets 0 to 7 and the id count 8 to 11. Four octets of padding bring the
  // doubles to 16, they end at 40, and the error count makes 44.
  const auto expected = Bytes().u32(12).u32(345).u32(0).f64(0.25).f64(-1.5).f64(3.0).u32(0).b;
  ASSERT_EQ(expected.size(), 44u);
  EXPECT_EQ(encode(v), expected);

  const auto back = decode<Ulx::TimedVelocity>(expected);
  EXPECT_EQ(back.id.length(), 0u);
  EXPECT_EQ(back.error.length(), 0u);
  EXPECT_EQ(back.vx, 0.25);
  EXPECT_EQ(back.vy, -1.5);
  EXPECT_EQ(back.w, 3.0);
}

TEST(CommonRecordEncoding, map_order_layout_follows_declaration_with_alignment) {
  // The two shorts fill octets 8 to 11, so the first text count sits at 12 without padding. Each
  // text then takes 4 + 6 octets and 2 of padding, which puts the counts at 12, 24 and 36,
  // origin_x at 48 and the end of the record at 64.
  const auto expected = Bytes()
                            .u32(100)
                            .u32(7)
                            .u16(1)
                            .u16(0)
                            .text("sarnby")
                            .text("varnok")
                            .text("hazard")
                            .u32(static_cast<std::uint32_t>(-100000))
                            .u32(2000)
                            .u32(170000)
                            .u32(80000)
                            .b;
  EXPECT_EQ(encode(sampleMapOrder()), expected);
}

TEST(CommonRecordEncoding, path_seq_puts_waypoints_before_its_stamp_and_each_stamp_after_r) {
  RTC::PathSeq p;
  p.path_list.length(1);
  RTC::Path& w = p.path_list[0];
  w.type = 1;
  w.coordinate = -1;
  w.x = 1;
  w.y = 2;
  w.theta = 3;
  w.v = 4;
  w.w = 5;
  w.r = 6;
  w.tm = stamp(10, 11);
  p.tm = stamp(20, 21);
  // After the count, the two shorts fill octets 4 to 7, so the six doubles start at 8 with no
  // padding and end at 56. The way-point's stamp follows, and the stamp of the whole sequence
  // closes the record at 72 octets. The coordinate of -1 appears as 0xFFFF.
  const auto expected =
      Bytes().u32(1).u16(1).u16(0xFFFF).f64(1).f64(2).f64(3).f64(4).f64(5).f64(6).u32(10).u32(11).u32(20).u32(21).b;
  EXPECT_EQ(encode(p), expected);
}

// Generated records leave numbers uninitialised; the tests set every one.
TEST(CommonRecordEncoding, empty_sequences_travel_as_a_zero_count) {
  RTC::TimedArcNode g;
  g.tm = stamp(1, 2);
  EXPECT_EQ(encode(g), Bytes().u32(1).u32(2).u32(0).u32(0).b);
  RTC::TimedLandmark l;
  l.tm = stamp(3, 4);
  EXPECT_EQ(encode(l), Bytes().u32(3).u32(4).u32(0).u32(0).b);
  RTC::PathSeq p;
  p.tm = stamp(5, 6);
  EXPECT_EQ(encode(p), Bytes().u32(0).u32(5).u32(6).b);
  RTC::TimedObstacles o;
  o.tm = stamp(7, 8);
  EXPECT_EQ(encode(o), Bytes().u32(7).u32(8).u32(0).b);
  RTC::TimedParticles pt;
  pt.tm = stamp(9, 10);
  pt.timestamp = 0.5;
  pt.id = -3;
  // The stamp ends at octet 8, so the double needs no padding. An id of -3 is 0xFFFFFFFD in two's
  // complement.
  EXPECT_EQ(encode(pt), Bytes().u32(9).u32(10).f64(0.5).u32(0xFFFFFFFDu).u32(0).b);
  RTC::TimedMapData d = sampleMapData();
  d.mapdata.length(0);
  // mapdata is the last member, so with no elements its zero count is the final four octets,
  // whatever the texts before it hold.
  const auto bytes = encode(d);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()), Bytes().u32(0).b);
}

TEST(CommonRecordEncoding, formation_member_seq_always_carries_five_groups) {
  // Groups 2 and 5 get different member counts, so a group that was dropped or read out of place
  // would show in the counts below.
  RTC::FormationMemberSeq s;
  s.group2.member.length(3);
  s.group5.member.length(1);
  const auto bytes = encode(s);
  const auto back = decode<RTC::FormationMemberSeq>(bytes);
  EXPECT_EQ(back.group1.member.length(), 0u);
  EXPECT_EQ(back.group2.member.length(), 3u);
  EXPECT_EQ(back.group3.member.length(), 0u);
  EXPECT_EQ(back.group4.member.length(), 0u);
  EXPECT_EQ(back.group5.member.length(), 1u);
  // Each group: tm 8, three shorts 6, pad to 8, velocity 24, count 4 (+2 per
  // member), aligned to the next group's stamp.
  EXPECT_GT(bytes.size(), 5u * 44u);
}

TEST(CommonRecordEncoding, robot_data_takes_64_octets) { EXPECT_EQ(encode(RTC::TimedRobotData()).size(), 64u); }

TEST(CommonRecordEncoding, satellite_records_have_the_documented_sizes) {
  EXPECT_EQ(encode(RTC::Gga_message()).size(), 64u);
  EXPECT_EQ(encode(RTC::TimedLegacyData()).size(), 1176u);
  // A stamp of 8 octets and two doubles make 24. The GPS record puts its own stamp in front of
  // this one, which gives 32.
  EXPECT_EQ(encode(RTC::TimedJgd2000Position()).size(), 24u);
  EXPECT_EQ(encode(RTC::TimedGpsData()).size(), 32u);

  RTC::TimedGpsData g;
  g.tm = stamp(1, 2);
  g.Jgd2000Position.tm = stamp(3, 4);
  g.Jgd2000Position.latitude = 35.5;
  g.Jgd2000Position.longitude = 139.25;
  EXPECT_EQ(encode(g), Bytes().u32(1).u32(2).u32(3).u32(4).f64(35.5).f64(139.25).b);
}

TEST(CommonRecordEncoding, text_members_come_back_unchanged_past_a_nul) {
  RTC::Gsv_message m;
  std::string stale("landmark");
  // The NUL is added by itself because a string built from a literal with a NUL inside would end
  // there. The whole text has 8 + 1 + 16 = 25 characters.
  stale.push_back('\0');
  stale += "stale characters";
  setChars(m.gl3_field05, stale);
  const auto back = decode<RTC::Gsv_message>(encode(m));
  EXPECT_EQ(chars(back.gl3_field05), stale);
  EXPECT_EQ(back.gp1_field00.length(), 0u);
}

// Every record of a table of samples survives a trip through the other byte
// order: encoded big-endian, read by a big-endian stream, then encoded again
// little-endian, it gives the bytes of the direct little-endian encoding.
template <class T>
void expectByteOrderRoundTrip(const T& record) {
  // Needs a record with at least one number whose octets change when reversed. A record of zeros
  // would encode the same both ways and fail the inequality below.
  const auto little = encode(record, Order::Little);
  const auto big = encode(record, Order::Big);
  // Alignment depends on offsets and not on byte order, so the two encodings have the same size.
  ASSERT_EQ(little.size(), big.size());
  EXPECT_NE(little, big);
  // Comparing encodings avoids the need for an equality operator on the records, and the two lines
  // together cover reading and writing in both orders.
  EXPECT_EQ(encode(decode<T>(big, Order::Big), Order::Little), little);
  EXPECT_EQ(encode(decode<T>(little, Order::Little), Order::Big), big);
}

TEST(CommonRecordEncoding, every_port_record_reads_back_from_either_byte_order) {
  expectByteOrderRoundTrip(sampleVelocity());
  expectByteOrderRoundTrip(sampleMapOrder());
  expectByteOrderRoundTrip(sampleMapData());
  expectByteOrderRoundTrip(samplePath());
  expectByteOrderRoundTrip(sampleArcNode());
  expectByteOrderRoundTrip(samplePose());

  // The numbers need values before encoding, since the generated constructors leave them unset;
  // the texts not set here travel as empty sequences.
  RTC::TimedMeshOrder m;
  m.tm = stamp(1, 2);
  m.trigger = 1;
  m.mode = 0;
  setChars(m.location, "x");
  m.origin_x = -5;
  m.origin_y = 6;
  m.size_x = 7;
  m.size_y = 8;
  m.pixel_size_x = 100;
  m.pixel_size_y = 200;
  expectByteOrderRoundTrip(m);

  RTC::TimedLandmark l;
  l.tm = stamp(2, 3);
  l.line_data.length(1);
  l.line_data[0] = RTC::Line{1.5, -1.0, 0.25, 2.5};
  l.circle_data.length(2);
  l.circle_data[0] = RTC::Circle{0.5, 0.5, 0.125};
  l.circle_data[1] = RTC::Circle{-3.0, 4.0, 0.75};
  expectByteOrderRoundTrip(l);

  Ulx::TimedVelocity2D v2;
  v2.tm = stamp(4, 4);
  v2.data.vx = 1;
  v2.data.vy = 0.5;
  v2.data.va = -0.5;
  expectByteOrderRoundTrip(v2);

  RTC::TimedOdometry od;
  od.tm = stamp(8, 9);
  od.x = 320.5;
  od.y = 240.25;
  od.theta = -1.25;
  expectByteOrderRoundTrip(od);
}

TEST(CommonRecordEncoding, big_endian_values_decode_to_the_same_members) {
  // The round trip above compares octets; this one looks at the decoded members themselves, so an
  // error that cancels out between writing and reading back in the other order would still be seen
  // in the values.
  const auto back = decode<RTC::TimedMapData>(encode(sampleMapData(), Order::Big), Order::Big);
  EXPECT_EQ(back.tm.sec, 5u);
  EXPECT_EQ(back.origin_y, std::numeric_limits<CORBA::Long>::min());
  EXPECT_EQ(chars(back.category), "1,safety,2,hazard");
  ASSERT_EQ(back.mapdata.length(), 7u);
  EXPECT_EQ(back.mapdata[6], 0xA0000006u);
}

TEST(CommonRecordDecoding, reading_into_longer_sequences_leaves_exactly_the_lengths_read) {
  RTC::TimedMapData d = sampleMapData();
  // The target starts with 1000 values and a 600-character text, while the source holds 2 values
  // and 8 characters. Decoding must shrink both, leaving no old elements behind.
  d.mapdata.length(1000);
  setChars(d.category, std::string(600, 'c'));
  RTC::TimedMapData small;
  setChars(small.category, "1,safety");
  small.mapdata.length(2);
  decodeInto(encode(small), d);
  EXPECT_EQ(d.mapdata.length(), 2u);
  EXPECT_EQ(chars(d.category), "1,safety");
  // location held loc before the read and is empty in the source, so a zero count has to clear a
  // sequence as well.
  EXPECT_EQ(d.location.length(), 0u);

  Ulx::TimedPose2D p = samplePose();
  p.id.length(50);
  Ulx::TimedPose2D empty = samplePose();
  empty.id.length(0);
  empty.error.length(0);
  decodeInto(encode(empty), p);
  EXPECT_EQ(p.id.length(), 0u);
  EXPECT_EQ(p.error.length(), 0u);
}

// A count that the remaining input cannot hold raises MARSHAL before any
// buffer is sized for it; members read before it keep their new values.
TEST(CommonRecordDecoding, sequence_count_beyond_the_input_raises_marshal_before_allocating) {
  {
    // mapdata claims 0x40000000 values (4 GiB) with eight bytes left.
    RTC::TimedMapData zero = sampleMapData();
    // The stamp is zero here and 99 in the target record, so a zero afterwards shows that the
    // stamp was read before the exception.
    zero.tm = stamp(0, 0);
    zero.mapdata.length(0);
    auto bytes = encode(zero);
    // Cuts off the zero count of mapdata, the last member, and puts a false count in its place.
    // The cut falls on a four-octet boundary, so the appended octets keep their alignment.
    bytes.resize(bytes.size() - 4);
    auto tail = Bytes().u32(0x40000000u).u32(1).u32(2).b;
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    RTC::TimedMapData d;
    d.tm = stamp(99, 99);
    d.mapdata.length(3);
    EXPECT_THROW(decodeInto(bytes, d), CORBA::MARSHAL);
    EXPECT_EQ(d.tm.sec, 0u) << "members before the count keep what was read";
  }
  {
    // path_list claims 100 way-points with ten bytes left.
    auto bytes = Bytes().u32(100).u32(1).u32(2).u16(3).b;
    RTC::PathSeq p;
    EXPECT_THROW(decodeInto(bytes, p), CORBA::MARSHAL);
  }
  {
    // the largest count there is, in a text member
    auto bytes = Bytes().u32(1).u32(2).u16(1).u16(0).u32(0xFFFFFFFFu).u8('a').b;
    RTC::TimedMapOrder o;
    EXPECT_THROW(decodeInto(bytes, o), CORBA::MARSHAL);
    // The false count belongs to the first text, at octet 12. The trigger at octet 8 was read
    // before it and keeps its new value.
    EXPECT_EQ(o.trigger, 1);
  }
  {
    // a truncated stream ends with MARSHAL too
    auto bytes = encode(sampleVelocity());
    // The full record has 44 octets with vx at 16 to 23, so the input ends halfway through that
    // double.
    bytes.resize(20);
    Ulx::TimedVelocity v;
    EXPECT_THROW(decodeInto(bytes, v), CORBA::MARSHAL);
  }
}

TEST(CommonRecordAny, copying_insertion_is_independent_of_the_source) {
  RTC::TimedMapData d = sampleMapData();
  CORBA::Any any;
  // Inserting by reference copies the record, so the changes to the source below must not reach
  // what the Any holds.
  any <<= d;
  d.mapdata[0] = 1;
  setChars(d.category, "changed");
  d.tm.sec = 1234;

  const RTC::TimedMapData* held = nullptr;
  // Extraction gives a pointer into the Any, which keeps ownership: held must not be deleted and
  // is valid only as long as any still holds the record.
  ASSERT_TRUE(any >>= held);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->mapdata[0], 0xA0000000u);
  EXPECT_EQ(chars(held->category), "1,safety,2,hazard");
  EXPECT_EQ(held->tm.sec, 5u);
  EXPECT_NE(held, &d);
}

TEST(CommonRecordAny, consuming_insertion_hands_the_record_to_the_any) {
  auto* v = new Ulx::TimedVelocity(sampleVelocity());
  CORBA::Any any;
  // Inserting a pointer passes ownership to the Any, so the test has no delete. The equal address
  // below shows that no copy was made.
  any <<= v;
  const Ulx::TimedVelocity* held = nullptr;
  ASSERT_TRUE(any >>= held);
  EXPECT_EQ(held, v);
}

template <class Held, class Other>
void expectNoCrossExtraction(const char* name) {
  CORBA::Any any;
  any <<= Held();
  // A marker address that is not null and is never dereferenced. It tells a pointer left alone
  // apart from one set to null by the failed extraction.
  const Other* target = reinterpret_cast<const Other*>(0x1);
  EXPECT_FALSE(any >>= target) << name;
  EXPECT_EQ(target, reinterpret_cast<const Other*>(0x1)) << "target left unchanged: " << name;
  // Extracting the true type afterwards shows that the refusal came from the type and not from an
  // Any without content.
  const Held* same = nullptr;
  EXPECT_TRUE(any >>= same) << name;
}

// Each pair is tried in both directions. The first four calls use types that share a name across
// modules, and the others use different names within one module.
TEST(CommonRecordAny, records_of_the_same_name_or_members_do_not_extract_as_each_other) {
  expectNoCrossExtraction<Ulx::TimedVelocity, RTC::TimedVelocity>("Ulx as RTC TimedVelocity");
  expectNoCrossExtraction<RTC::TimedVelocity, Ulx::TimedVelocity>("RTC as Ulx TimedVelocity");
  expectNoCrossExtraction<Ulx::TimedState, RTC::TimedState>("Ulx as RTC TimedState");
  expectNoCrossExtraction<RTC::TimedState, Ulx::TimedState>("RTC as Ulx TimedState");
  expectNoCrossExtraction<RTC::TimedMeshOrder, RTC::TimedMapOrder>("mesh order as map order");
  expectNoCrossExtraction<RTC::TimedMapOrder, RTC::TimedMeshOrder>("map order as mesh order");
  expectNoCrossExtraction<RTC::Timed19Position, RTC::TimedRobotPosition>("19 as robot position");
  expectNoCrossExtraction<RTC::TimedRobotPosition, RTC::Timed19Position>("robot as 19 position");
}

TEST(CommonRecordTypeCodes, shared_names_differ_only_in_repository_id) {
  EXPECT_STREQ(Ulx::_tc_TimedVelocity->name(), "TimedVelocity");
  EXPECT_STREQ(RTC::_tc_TimedVelocity->name(), "TimedVelocity");
  EXPECT_STREQ(Ulx::_tc_TimedVelocity->id(), "IDL:Ulx/TimedVelocity:1.0");
  EXPECT_STREQ(RTC::_tc_TimedVelocity->id(), "IDL:RTC/TimedVelocity:1.0");
  // Type codes that both carry a repository id are equivalent only if the ids match, so the module
  // in the id keeps the two records apart.
  EXPECT_FALSE(Ulx::_tc_TimedVelocity->equivalent(RTC::_tc_TimedVelocity));
  EXPECT_STREQ(Ulx::_tc_TimedState->name(), "TimedState");
}

namespace {
// tc is a borrowed reference to a type code constant of the generated unit, so an entry neither
// duplicates nor releases it.
struct Exported {
  const char* module;
  const char* name;
  CORBA::TypeCode_ptr tc;
};

// One token yields both the expected name and the constant, so an entry cannot pair a name with
// the wrong type code by a typing slip.
#define RTC_TC(n) \
  Exported { "RTC", #n, RTC::_tc_##n }
#define ULX_TC(n) \
  Exported { "Ulx", #n, Ulx::_tc_##n }

// Holds 44 entries of module RTC and 7 of Ulx, 51 in all. A record added to the definitions needs
// an entry here and new totals in the census test.
std::vector<Exported> exportedTypeCodes() {
  return {
      RTC_TC(TimedVelocity),
      RTC_TC(TimedOdometry),
      RTC_TC(TimedScan),
      RTC_TC(Path),
      RTC_TC(PathSeq),
      RTC_TC(TimedObstacle),
      RTC_TC(TimedMovingObstacle),
      RTC_TC(TimedObstacles),
      RTC_TC(TimedMovingObstacles),
      RTC_TC(TimedParticle),
      RTC_TC(TimedParticles),
      RTC_TC(TimedFormationMember),
      RTC_TC(TimedFormationReference),
      RTC_TC(TimedRobotData),
      RTC_TC(FormationReferenceSeq),
      RTC_TC(FormationMemberSeq),
      RTC_TC(RobotDataSeq),
      RTC_TC(Gga_message),
      RTC_TC(Gll_message),
      RTC_TC(Gns_message),
      RTC_TC(Grs_message),
      RTC_TC(Gsa_message),
      RTC_TC(Gst_message),
      RTC_TC(Gsv_message),
      RTC_TC(Hdt_message),
      RTC_TC(Rmc_message),
      RTC_TC(Vtg_message),
      RTC_TC(Zda_message),
      RTC_TC(TimedLegacyData),
      RTC_TC(TimedJgd2000Position),
      RTC_TC(TimedGpsData),
      RTC_TC(Timed19Position),
      RTC_TC(TimedRobotPosition),
      RTC_TC(TimedMapData),
      RTC_TC(Arc),
      RTC_TC(Node),
      RTC_TC(TimedArcNode),
      RTC_TC(Line),
      RTC_TC(Circle),
      RTC_TC(TimedLandmark),
      RTC_TC(TimedMapOrder),
      RTC_TC(RobotPosition),
      RTC_TC(TimedPath),
      RTC_TC(TimedMeshOrder),
      ULX_TC(TimedVelocity),
      ULX_TC(TimedPosition),
      ULX_TC(TimedPose2D),
      ULX_TC(TimedPose2DSeq),
      ULX_TC(TimedPath2DSeq),
      ULX_TC(TimedVelocity2D),
      ULX_TC(TimedState),
  };
}
}  // namespace

TEST(CommonRecordTypeCodes, unit_builds_56_structs_51_exported_and_330_sequences) {
  const auto exported = exportedTypeCodes();
  ASSERT_EQ(exported.size(), 51u);
  TypeCodeCensus census;
  for (const auto& e : exported) {
    EXPECT_EQ(std::string(e.tc->id()), std::string("IDL:") + e.module + "/" + e.name + ":1.0");
    EXPECT_STREQ(e.tc->name(), e.name);
    // The census follows members down from each entry and counts a type code once by its address,
    // so the order of the entries and the records they share do not change the totals.
    census.visit(e.tc);
  }
  // The 51 exported structs and the five listed below, which are reached only as members, make 56.
  EXPECT_EQ(census.structs.size(), 56u);
  EXPECT_EQ(census.sequences.size(), 330u);
  // sequence_members counts the uses and sequences the distinct objects. If two members shared a
  // type code, the second total would fall below the first.
  EXPECT_EQ(census.sequence_members, 330u) << "one sequence type code per member, never shared";
  for (const char* id : {"IDL:RTC/Time:1.0", "IDL:RTC/TimedLongSeq:1.0", "IDL:RTC/Velocity2D:1.0",
                         "IDL:RTC/Point2D:1.0", "IDL:RTC/Pose2D:1.0"}) {
    // struct_ids is a set, so a count of 1 means that the struct was reached, not how often.
    EXPECT_EQ(census.struct_ids.count(id), 1u) << id;
  }
}

TEST(CommonRecordTypeCodes, sentence_records_report_their_member_counts_and_names) {
  // The 126 members are six blocks of 21. Index 20 closes the first block, 21 opens the second and
  // 125 closes the last, so a member lost or added in between would shift these names.
  EXPECT_EQ(RTC::_tc_Gsv_message->member_count(), 126u);
  EXPECT_STREQ(RTC::_tc_Gsv_message->member_name(20), "gp1_field05");
  EXPECT_STREQ(RTC::_tc_Gsv_message->member_name(21), "gp2_field00");
  EXPECT_STREQ(RTC::_tc_Gsv_message->member_name(125), "gl3_field05");
  EXPECT_STREQ(RTC::_tc_Gsv_message->member_name(5), "gp1_field04_1_2");
  EXPECT_EQ(RTC::_tc_Gns_message->member_count(), 23u);
  EXPECT_STREQ(RTC::_tc_Gns_message->member_name(13), "gp_field00");
  EXPECT_STREQ(RTC::_tc_Gns_message->member_name(22), "gl_field12");
  EXPECT_EQ(RTC::_tc_Grs_message->member_count(), 32u);
  EXPECT_STREQ(RTC::_tc_Grs_message->member_name(14), "gp_field03_12");
  // The 38 members are two blocks of 19, and the names at 18 and 19 pin the border between them.
  EXPECT_EQ(RTC::_tc_Gsa_message->member_count(), 38u);
  EXPECT_STREQ(RTC::_tc_Gsa_message->member_name(18), "gp_field07");
  EXPECT_STREQ(RTC::_tc_Gsa_message->member_name(19), "gl_field00");
  EXPECT_EQ(RTC::_tc_TimedLegacyData->member_count(), 13u);
  EXPECT_STREQ(RTC::_tc_TimedGpsData->member_name(1), "Jgd2000Position");
}
