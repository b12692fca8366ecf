// Received records are weighed against their bytes before they are decoded:
// the largest allocation that a lying count causes through an in-port, and
// tables of sound and malformed samples of the common records.
#include "Corvane.hh"
#include "morlet/DataTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "RecordCheck.h"
#include "allocation_probe.h"
#include "cdr_support.h"

using namespace cdr_support;

namespace {

// The limit on a single allocation while a lying count is being refused.
constexpr std::size_t kMiB = std::size_t{1} << 20;

RTC::Time stamp(CORBA::ULong sec, CORBA::ULong nsec) {
  RTC::Time t;
  t.sec = sec;
  t.nsec = nsec;
  return t;
}

// Copies the characters as they are and adds no terminator; callers that want one in the data
// append it, so "gate" with its '\0' has length 5.
template <class Seq>
void setChars(Seq& seq, const std::string& t) {
  seq.length(static_cast<CORBA::ULong>(t.size()));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = t[i];
}

// Only x and y vary, as x and -x, so a way-point can be told by the number it was made from; the
// large-sample test recognises its last one that way.
RTC::Path path(double x) {
  RTC::Path p;
  p.type = 1;
  p.coordinate = -2;
  p.x = x;
  p.y = -x;
  p.theta = 0.5;
  p.v = 0.25;
  p.w = -0.125;
  p.r = 3;
  p.tm = stamp(4, 5);
  return p;
}

// One record type: its type code, a sound sample in both byte orders, and
// the generated decoder ("decodes": one record, nothing left over).
struct Sample {
  std::string name;
  // Any::type() hands over a reference that the caller must release. The _var does so, and copies
  // of a Sample each hold their own.
  CORBA::TypeCode_var tc;
  std::vector<std::uint8_t> little;
  std::vector<std::uint8_t> big;
  std::function<bool(const std::vector<std::uint8_t>&, bool)> decodes;
};

// The type code is taken from an Any holding the record, so it always belongs to T and callers
// need not name it.
template <class T>
Sample sample(const std::string& name, const T& record) {
  Sample s;
  s.name = name;
  CORBA::Any any;
  any <<= record;
  s.tc = any.type();
  s.little = encode(record, Order::Little);
  s.big = encode(record, Order::Big);
  // The lambda captures nothing and knows its record type from T alone, so it stays usable after
  // this function has returned.
  s.decodes = [](const std::vector<std::uint8_t>& bytes, bool little_endian) {
    T r;
    try {
      morlet::CdrInput in(bytes.data(), bytes.size(), little_endian);
      r <<= in;
      // A decoder stops after its last member and does not mind what follows, so leftover bytes
      // have to be counted here to match the check's idea of one whole record.
      return in.remaining() == 0;
    } catch (const CORBA::SystemException&) {
      // Bytes that run out or cannot be decoded end in a system exception, which here simply means
      // "not a record".
      return false;
    }
  };
  return s;
}

// Character data can be encoded only once the ORB runs, after the tests
// are registered: each case makes its sample when it runs.
struct SampleCase {
  // Also used as the test's name, for which GoogleTest takes only letters, digits and underscores,
  // and no name twice.
  std::string name;
  std::function<Sample()> make;
};

// A case added here joins both the SoundSamples tests and the mutation test, which builds its
// samples through samples().
std::vector<SampleCase> sampleCases() {
  std::vector<SampleCase> out;
  out.push_back({"PathSeq", [] {
                   RTC::PathSeq paths;
                   paths.path_list.length(3);
                   for (CORBA::ULong i = 0; i < 3; ++i) paths.path_list[i] = path(i + 0.5);
                   paths.tm = stamp(1, 2);
                   return sample("PathSeq", paths);
                 }});
  // The smallest PathSeq there is: a count of zero and a stamp, 12 bytes.
  out.push_back({"PathSeq_empty", [] {
                   RTC::PathSeq no_paths;
                   no_paths.tm = stamp(3, 4);
                   return sample("PathSeq_empty", no_paths);
                 }});
  out.push_back({"TimedArcNode", [] {
                   RTC::TimedArcNode graph;
                   graph.tm = stamp(7, 8);
                   graph.arc_data.length(2);
                   graph.arc_data[0] = RTC::Arc{1, 2, 10.5};
                   graph.arc_data[1] = RTC::Arc{2, 3, 0.25};
                   graph.node_data.length(3);
                   // With the terminator these are 5, 1 and 18 characters long. Five or one
                   // characters after a count leave the next node's id off its four-byte boundary,
                   // so padding between elements is exercised too.
                   const char* texts[] = {"gate", "", "bench by the pond"};
                   for (CORBA::ULong i = 0; i < 3; ++i) {
                     graph.node_data[i].id = i + 1;
                     graph.node_data[i].x = i;
                     graph.node_data[i].y = -1.0 * i;
                     graph.node_data[i].theta = 0;
                     setChars(graph.node_data[i].explanation, std::string(texts[i]) + '\0');
                   }
                   return sample("TimedArcNode", graph);
                 }});
  out.push_back({"TimedMapData", [] {
                   RTC::TimedMapData map;
                   map.tm = stamp(5, 6);
                   map.mode = 3;
                   setChars(map.location, std::string("park") + '\0');
                   setChars(map.mapset, std::string("set") + '\0');
                   setChars(map.type, std::string("hazard") + '\0');
                   map.origin_x = -1;
                   map.origin_y = 2;
                   map.size_x = 3000;
                   map.size_y = 2000;
                   setChars(map.explanation, std::string("a park") + '\0');
                   map.map_origin_x = 7;
                   map.map_origin_y = 8;
                   map.map_size_x = 9000;
                   map.map_size_y = 10000;
                   map.pixel_size_x = 1000;
                   map.pixel_size_y = 1000;
                   setChars(map.category, std::string("1,safety,2,hazard") + '\0');
                   map.mapdata.length(6);
                   // The cells alternate between 1 and 2, the two numbers that the category text
                   // lists.
                   for (CORBA::ULong i = 0; i < 6; ++i) map.mapdata[i] = i % 2 + 1;
                   return sample("TimedMapData", map);
                 }});
  out.push_back({"TimedMeshOrder", [] {
                   RTC::TimedMeshOrder order;
                   order.tm = stamp(1, 1);
                   order.trigger = 1;
                   order.mode = 0;
                   setChars(order.location, std::string("park") + '\0');
                   setChars(order.mapset, std::string("set") + '\0');
                   setChars(order.type, std::string("hazard") + '\0');
                   order.origin_x = 100000;
                   order.origin_y = -100000;
                   order.size_x = 170000;
                   order.size_y = 80000;
                   order.pixel_size_x = 1000;
                   order.pixel_size_y = 1000;
                   return sample("TimedMeshOrder", order);
                 }});
  out.push_back({"TimedLandmark", [] {
                   RTC::TimedLandmark landmarks;
                   landmarks.tm = stamp(2, 2);
                   landmarks.line_data.length(1);
                   landmarks.line_data[0] = RTC::Line{1, 2, 3, 4};
                   landmarks.circle_data.length(2);
                   landmarks.circle_data[0] = RTC::Circle{5, 6, 7};
                   landmarks.circle_data[1] = RTC::Circle{8, 9, 10};
                   return sample("TimedLandmark", landmarks);
                 }});
  out.push_back({"TimedParticles", [] {
                   RTC::TimedParticles particles;
                   particles.tm = stamp(9, 9);
                   particles.timestamp = 12.5;
                   particles.id = -4;
                   particles.particles.length(2);
                   particles.particles[0] = RTC::TimedParticle{1, 2, 3, 0.5};
                   particles.particles[1] = RTC::TimedParticle{4, 5, 6, 0.5};
                   return sample("TimedParticles", particles);
                 }});
  // This revision's member has a shape and an input of vx, vy and va, while the goal seeker's test
  // fills v, w and a stamp within the input. The two share a type name, not a layout.
  out.push_back({"TimedFormationMember", [] {
                   RTC::TimedFormationMember member;
                   member.tm = stamp(1, 0);
                   member.group = 1;
                   member.shape = 2;
                   member.leader_id = 3;
                   member.input.vx = 0.5;
                   member.input.vy = 0;
                   member.input.va = 0.1;
                   member.member.length(3);
                   for (CORBA::ULong i = 0; i < 3; ++i) member.member[i] = static_cast<CORBA::Short>(i * 7);
                   return sample("TimedFormationMember", member);
                 }});
  // Two stamps are encoded, the record's own and that of the scan nested in it. The data run from
  // -2 to 1, so negative values are included.
  out.push_back({"TimedScan", [] {
                   RTC::TimedScan scan;
                   scan.tm = stamp(3, 3);
                   scan.scan.tm = stamp(4, 4);
                   scan.scan.data.length(4);
                   for (CORBA::ULong i = 0; i < 4; ++i) scan.scan.data[i] = static_cast<CORBA::Long>(i) - 2;
                   return sample("TimedScan", scan);
                 }});
  // Three sequences follow one another with different lengths, so a misread count in one shifts
  // where the next count is looked for.
  out.push_back({"Ulx_TimedPose2DSeq", [] {
                   Ulx::TimedPose2DSeq poses;
                   poses.tm = stamp(6, 6);
                   poses.id.length(2);
                   poses.id[0] = 1;
                   poses.id[1] = 2;
                   poses.data.length(2);
                   poses.data[0].position.x = 1;
                   poses.data[0].position.y = 2;
                   poses.data[0].heading = 3;
                   poses.data[1] = poses.data[0];
                   poses.error.length(1);
                   poses.error[0] = 0.01;
                   return sample("Ulx_TimedPose2DSeq", poses);
                 }});
  out.push_back({"Ulx_TimedPath2DSeq", [] {
                   Ulx::TimedPath2DSeq route;
                   route.tm = stamp(1, 9);
                   route.pose.length(1);
                   route.pose[0].position.x = 1;
                   route.pose[0].position.y = 2;
                   route.pose[0].heading = 3;
                   route.velocity.length(2);
                   route.velocity[0] = RTC::Velocity2D{0.5, 0, 0.1};
                   route.velocity[1] = RTC::Velocity2D{0.25, 0, -0.1};
                   return sample("Ulx_TimedPath2DSeq", route);
                 }});
  out.push_back({"TimedOctetSeq", [] {
                   RTC::TimedOctetSeq octets;
                   octets.tm = stamp(0, 1);
                   octets.data.length(16);
                   // The cast keeps the low eight bits: i = 6 gives 300, stored as 44. The values
                   // thus spread over the range of an octet.
                   for (CORBA::ULong i = 0; i < 16; ++i) octets.data[i] = static_cast<CORBA::Octet>(i * 50);
                   return sample("TimedOctetSeq", octets);
                 }});
  out.push_back({"Gga_message", [] {
                   RTC::Gga_message gga;
                   setChars(gga.field00, std::string("$GPGGA") + '\0');
                   setChars(gga.field02, std::string("3540.1234") + '\0');
                   setChars(gga.field15, std::string("*5C") + '\0');
                   return sample("Gga_message", gga);
                 }});
  return out;
}

// Makes every sample at once, so it may be called only from a running test, when the ORB is up.
std::vector<Sample> samples() {
  std::vector<Sample> out;
  for (const SampleCase& c : sampleCases()) out.push_back(c.make());
  return out;
}

bool passes(const Sample& s, const std::vector<std::uint8_t>& bytes, bool little_endian,
            std::string* message = nullptr) {
  // The check is built anew for each call from a borrowed type code; the Sample holds the
  // reference and outlives it.
  const morlet::RecordCheck check(s.tc.in());
  return check.check(bytes.data(), bytes.size(), little_endian, message);
}

class SoundSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SoundSamples, pass_in_both_byte_orders_and_no_shorter_or_longer_bytes_do) {
  const Sample s = GetParam().make();
  ASSERT_TRUE(morlet::RecordCheck(s.tc.in()).covers());
  std::string why;
  EXPECT_TRUE(passes(s, s.little, true, &why)) << why;
  EXPECT_TRUE(passes(s, s.big, false, &why)) << why;
  EXPECT_TRUE(s.decodes(s.little, true));
  // Every member is read, so a record cut anywhere is short somewhere.
  for (std::size_t n = 0; n < s.little.size(); ++n) {
    const std::vector<std::uint8_t> cut(s.little.begin(), s.little.begin() + static_cast<long>(n));
    EXPECT_FALSE(passes(s, cut, true)) << "cut to " << n << " of " << s.little.size() << " bytes";
  }
  std::vector<std::uint8_t> longer = s.little;
  longer.push_back(0);
  // The extra zero byte belongs to no member. The message is matched literally, "1 bytes"
  // included.
  EXPECT_FALSE(passes(s, longer, true, &why));
  EXPECT_NE(why.find("1 bytes left after the record"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Records, SoundSamples, ::testing::ValuesIn(sampleCases()),
                         [](const ::testing::TestParamInfo<SampleCase>& p) { return p.param.name; });

// Byte mutations of the sound samples (fixed seed): the check passes exactly
// the bytes that the generated decoder reads as one whole record.
TEST(RecordCheck, agrees_with_the_generated_decoders_on_mutated_samples) {
  // The output of mt19937 for a seed is fixed by the C++ standard, so a failing round can be
  // repeated anywhere. One generator runs on through all samples: adding a sample, or changing the
  // size of one, changes the mutations of those after it.
  std::mt19937 random(20240611);
  std::size_t refused = 0;
  std::size_t passed = 0;
  for (const Sample& s : samples()) {
    for (int round = 0; round < 300; ++round) {
      std::vector<std::uint8_t> bytes = s.little;
      // One to three changes a round. They may hit the same byte twice or write the value already
      // there, so some rounds leave the sample as it was.
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < changes; ++k) {
        const std::size_t at = random() % bytes.size();
        // Small values make counts that often still fit; any byte may land
        // in the high bytes of one.
        bytes[at] = static_cast<std::uint8_t>(random() % 2 ? random() % 8 : random());
      }
      const bool checked = passes(s, bytes, true);
      // A changed number leaves the layout alone and should pass both; a changed count moves
      // everything after it and is mostly refused by both. An EXPECT lets the run go on and list
      // each disagreement with its round.
      EXPECT_EQ(checked, s.decodes(bytes, true)) << s.name << " round " << round;
      (checked ? passed : refused) += 1;
    }
  }
  // Both outcomes were met often enough to mean something.
  EXPECT_GT(passed, 500u);
  // With 13 samples of 300 rounds there are 3900 outcomes; a check that passed or refused nearly
  // everything would fail here.
  EXPECT_GT(refused, 500u);
}

// Hand-made malformed bytes (little-endian) and what the refusal names.
struct Malformed {
  const char* name;
  // A plain pointer without ownership, which suits the generated type code constants used below; a
  // type code made at run time would need a _var.
  CORBA::TypeCode_ptr tc;
  std::vector<std::uint8_t> bytes;
  // A fragment to be found in the message, not the whole of it.
  const char* why;
};

// These bytes are written by hand rather than encoded from records, so unlike the sound samples
// they can be made while tests are registered, before the ORB runs.
std::vector<Malformed> malformed() {
  std::vector<Malformed> out;
  // 16 Mi way-points claimed in 8 bytes.
  out.push_back(
      {"path_count_over_the_bytes", RTC::_tc_PathSeq, Bytes().u32(1u << 24).u32(1).u32(2).b,
       "PathSeq.path_list: a count of 16777216 elements of at least 60 bytes needs 1006632960 bytes, 8 left"});
  // Two way-points from byte 4 end at byte 128 (two shorts, padding to 8,
  // six doubles, a stamp each): 120 bytes hold their smallest size only.
  Bytes two_paths;
  // The count takes bytes 0 to 3 and the first way-point 4 to 63, without padding. The second
  // starts at 64, pads from 68 to 72 and would end at 128. Since 2 * 60 = 120 bytes do follow the
  // count, weighing the count lets it through, and only the walk through the elements finds the
  // end at 124.
  two_paths.u32(2);
  two_paths.b.resize(4 + 120, 0);
  out.push_back({"paths_short_of_their_padding", RTC::_tc_PathSeq, two_paths.b,
                 "PathSeq.path_list[1]: the record ends at byte 124"});
  // A node's explanation claims 2 GiB.
  out.push_back({"node_text_count", RTC::_tc_TimedArcNode,
                 Bytes().u32(7).u32(8).u32(0).u32(1).u32(9).f64(1).f64(2).f64(3).u32(0x7fffffffu).text("gate").b,
                 "TimedArcNode.node_data[0].explanation: a count of 2147483647 elements of at least 1 bytes"});
  // 2^30 cells of 4 bytes: 4 GiB, a product that wraps 32 bits.
  Bytes map;
  map.u32(5).u32(6).u16(3).text("park").text("set").text("t").u32(0).u32(0).u32(1).u32(1).text("x");
  // The claim needs 2^30 * 4 = 2^32 bytes, which is zero in 32 bits and would seem to fit the
  // single cell that follows. The size has to be computed in a wider type.
  map.u32(0).u32(0).u32(1).u32(1).u32(1).u32(1).text("1,a").u32(1u << 30).u32(1);
  out.push_back({"map_cells_wrapping_32_bits", RTC::_tc_TimedMapData, map.b,
                 "TimedMapData.mapdata: a count of 1073741824 elements of at least 4 bytes"});
  // Poses of 24 bytes each, counted one per byte left.
  Bytes poses;
  // The stamp, an id count of zero and the data count fill 16 bytes, so the pad adds nothing. The
  // six doubles are 48 bytes, enough for two poses, where 48 poses would need 1152.
  poses.u32(1).u32(2).u32(0).u32(48).pad(8);
  for (int i = 0; i < 6; ++i) poses.f64(i);
  poses.u32(0);
  out.push_back({"pose_count_at_one_byte_each", Ulx::_tc_TimedPose2DSeq, poses.b,
                 "TimedPose2DSeq.data: a count of 48 elements of at least 24 bytes"});
  // The line count is zero, so the circle count comes right after it. Three circles need 3 * 24 =
  // 72 bytes and the three doubles supply one circle.
  out.push_back({"circles_claimed_after_the_lines", RTC::_tc_TimedLandmark,
                 Bytes().u32(1).u32(1).u32(0).u32(3).f64(1).f64(2).f64(3).b,
                 "TimedLandmark.circle_data: a count of 3 elements of at least 24 bytes needs 72 bytes, 24 left"});
  // A TimedLong is a stamp and a value, 12 bytes; the fourth word is left over.
  out.push_back({"bytes_after_the_record", RTC::_tc_TimedLong, Bytes().u32(1).u32(2).u32(3).u32(4).b,
                 "TimedLong: 4 bytes left after the record"});
  return out;
}

class MalformedSamples : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedSamples, are_refused_naming_the_member) {
  const Malformed& m = GetParam();
  std::string why;
  // The message must name the member at fault, so a refusal for some other reason fails the test
  // even though the bytes were refused.
  EXPECT_FALSE(morlet::checkEncodedRecord(m.tc, m.bytes.data(), m.bytes.size(), true, &why));
  EXPECT_NE(why.find(m.why), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Records, MalformedSamples, ::testing::ValuesIn(malformed()),
                         [](const ::testing::TestParamInfo<Malformed>& p) { return p.param.name; });

// Every record type of the revision can be walked: none is passed
// unchecked.
TEST(RecordCheck, covers_every_record_type_of_the_common_definitions) {
  const CORBA::TypeCode_ptr types[] = {
      RTC::_tc_TimedVelocity, RTC::_tc_TimedOdometry, RTC::_tc_TimedScan, RTC::_tc_Path, RTC::_tc_PathSeq,
      RTC::_tc_TimedObstacle, RTC::_tc_TimedMovingObstacle, RTC::_tc_TimedObstacles, RTC::_tc_TimedMovingObstacles,
      RTC::_tc_TimedParticle, RTC::_tc_TimedParticles, RTC::_tc_TimedFormationMember, RTC::_tc_TimedFormationReference,
      RTC::_tc_TimedRobotData, RTC::_tc_FormationReferenceSeq, RTC::_tc_FormationMemberSeq, RTC::_tc_RobotDataSeq,
      RTC::_tc_Gga_message, RTC::_tc_Gll_message, RTC::_tc_Gns_message, RTC::_tc_Grs_message, RTC::_tc_Gsa_message,
      RTC::_tc_Gst_message, RTC::_tc_Gsv_message, RTC::_tc_Hdt_message, RTC::_tc_Rmc_message, RTC::_tc_Vtg_message,
      RTC::_tc_Zda_message, RTC::_tc_TimedLegacyData, RTC::_tc_TimedJgd2000Position, RTC::_tc_TimedGpsData,
      RTC::_tc_Timed19Position, RTC::_tc_TimedRobotPosition, RTC::_tc_TimedMapData, RTC::_tc_Arc, RTC::_tc_Node,
      RTC::_tc_TimedArcNode, RTC::_tc_Line, RTC::_tc_Circle, RTC::_tc_TimedLandmark, RTC::_tc_TimedMapOrder,
      RTC::_tc_RobotPosition, RTC::_tc_TimedPath, RTC::_tc_TimedMeshOrder, Ulx::_tc_TimedVelocity,
      Ulx::_tc_TimedPosition, Ulx::_tc_TimedPose2D, Ulx::_tc_TimedPose2DSeq, Ulx::_tc_TimedPath2DSeq,
      Ulx::_tc_TimedVelocity2D, Ulx::_tc_TimedState,
      // the middleware's own records
      RTC::_tc_TimedLong, RTC::_tc_TimedFloat, RTC::_tc_TimedState, RTC::_tc_TimedLongSeq, RTC::_tc_TimedDoubleSeq,
      RTC::_tc_TimedOctetSeq, RTC::_tc_TimedCharSeq};
  for (CORBA::TypeCode_ptr tc : types) EXPECT_TRUE(morlet::RecordCheck(tc).covers()) << tc->id();
  // What it cannot walk it says so of.
  EXPECT_FALSE(morlet::RecordCheck(CORBA::_tc_any).covers());
  // Neither an any nor a wide string can be walked, so covers() has to say false instead of
  // letting them look checked.
  EXPECT_FALSE(morlet::RecordCheck(CORBA::_tc_wstring).covers());
}

// Smallest encoded sizes worked out by hand from the CDR layout: members
// without padding.
TEST(RecordCheck, knows_the_smallest_encoded_size_of_records) {
  // That is 60 bytes, the figure in the way-point messages above. In place a Path can take 64 with
  // padding, so this size is a lower bound: weighing a count by it cannot refuse a sound record.
  EXPECT_EQ(morlet::RecordCheck(RTC::_tc_Path).minimumSize(), 2u + 2 + 6 * 8 + 8);
  // A sequence adds only its four-byte count, as it may be empty: 12 bytes here, just what the
  // PathSeq_empty sample encodes to.
  EXPECT_EQ(morlet::RecordCheck(RTC::_tc_PathSeq).minimumSize(), 4u + 8);
  EXPECT_EQ(morlet::RecordCheck(RTC::_tc_Node).minimumSize(), 4u + 3 * 8 + 4);
  EXPECT_EQ(morlet::RecordCheck(RTC::_tc_TimedMapOrder).minimumSize(), 8u + 2 + 2 + 3 * 4 + 4 * 4);
  // Each of the five takes 76 bytes, and with the stamp that makes 388. They count in full because
  // no sequence count stands before them.
  EXPECT_EQ(morlet::RecordCheck(RTC::_tc_FormationReferenceSeq).minimumSize(),
            8u + 5 * (8 + 2 + 2 + 3 * 8 + 3 * 8 + 8 + 8));
}

// An in-port of the given record type with one connection from another
// process, as a data connection makes it.
template <class T>
struct Receiver {
  // Must be declared before the port, which is constructed with it and fills it on read(); members
  // are built in this order and destroyed in reverse.
  T record;
  RTC::InPort<T> port{"in", record};
  RTC::ConnectorInfo info;
  Receiver() {
    info.id = "conn-test";
    info.name = "test";
    morlet::transport(port).addConnection(info);
  }
  // Takes little-endian bytes only and returns whether the port accepted the record.
  bool deliver(const std::vector<std::uint8_t>& bytes) {
    return morlet::transport(port).deliverEncoded(info.id, bytes.data(), bytes.size(), true);
  }
};

// A count that holds at one byte per element in a 16 MiB sample: the ORB's
// own weighing would size a sequence of 1 GiB.
TEST(RecordCheckAtAnInPort, a_lying_path_count_allocates_nothing_near_its_claim) {
  Receiver<RTC::PathSeq> receiver;
  const std::uint32_t count = 1u << 24;
  Bytes bytes;
  bytes.u32(count);
  // One zero byte for each claimed way-point, 16 MiB in all, with the record's stamp after them.
  // At 60 bytes each the claim would need 960 MiB.
  bytes.b.resize(bytes.b.size() + count, 0);
  bytes.u32(1).u32(2);
  // Started only now, so that the sample's own 16 MiB buffer is not measured.
  allocation_probe::Probe probe;
  EXPECT_FALSE(receiver.deliver(bytes.b));
  EXPECT_LT(probe.largest(), kMiB) << "a count of 2^24 way-points of " << sizeof(RTC::Path) << " bytes in memory";
  // A refused record must not reach the reader either, not even as an empty or partial one.
  EXPECT_TRUE(receiver.port.isEmpty());
}

// The larger record: nodes with a text each, 2^22 claimed in 4 MiB.
TEST(RecordCheckAtAnInPort, a_lying_node_count_allocates_nothing_near_its_claim) {
  Receiver<RTC::TimedArcNode> receiver;
  const std::uint32_t count = 1u << 22;
  Bytes bytes;
  // A stamp and an arc count of zero come before the node count. At the smallest node size of 32
  // bytes, 2^22 nodes need 128 MiB, and 4 MiB follow.
  bytes.u32(1).u32(2).u32(0).u32(count);
  bytes.b.resize(bytes.b.size() + count, 0);
  allocation_probe::Probe probe;
  EXPECT_FALSE(receiver.deliver(bytes.b));
  EXPECT_LT(probe.largest(), kMiB) << "a count of 2^22 nodes of " << sizeof(RTC::Node) << " bytes in memory";
  EXPECT_TRUE(receiver.port.isEmpty());
}

// A sound large sample still arrives whole, sized by what it holds.
TEST(RecordCheckAtAnInPort, a_sound_large_sample_arrives_whole) {
  Receiver<RTC::PathSeq> receiver;
  RTC::PathSeq paths;
  paths.path_list.length(100000);
  for (CORBA::ULong i = 0; i < paths.path_list.length(); ++i) paths.path_list[i] = path(i);
  paths.tm = stamp(11, 12);
  // The first way-point ends at byte 64 and each later one takes 64 with its padding, so with the
  // final stamp this is 6400008 bytes.
  const std::vector<std::uint8_t> bytes = encode(paths, Order::Little);
  {
    // The inner block ends the measurement before read(), so that only the delivery is weighed.
    allocation_probe::Probe probe;
    ASSERT_TRUE(receiver.deliver(bytes));
    // The limit follows the sample's size, because a sound record of this size must be allowed far
    // more than 1 MiB.
    EXPECT_LE(probe.largest(), 2 * bytes.size());
  }
  ASSERT_TRUE(receiver.port.read());
  ASSERT_EQ(receiver.record.path_list.length(), 100000u);
  // The last way-point was made from its index, so this value shows that the sequence arrived to
  // its end; the stamp checked next is encoded after it.
  EXPECT_EQ(receiver.record.path_list[99999].x, 99999.0);
  EXPECT_EQ(receiver.record.tm.nsec, 12u);
}

}  // namespace
