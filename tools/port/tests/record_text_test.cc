// Text form of records: checked byte for byte against the generated
// marshalling of real records in both byte orders, and against malformed
// text and malformed or truncated bytes.
#include "Corvane.hh"

#include "RecordText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "cdr_support.h"

// The largest single allocation, so that a test can show that a claimed
// sequence length is refused before anything is sized by it.
namespace {
// Checks the text encoder and decoder against bytes made independently of them: generated
// marshalling for compiled record types, and the ORB's stream functions for type codes built at
// run time. Tables of cases feed parameterised tests, and errorOf turns an expected exception into
// a message to compare. Encoding yields the host's byte order, while decoding is tried in both.
// The replaced global operator new keeps its largest request in this counter, which the HugeCount
// test resets just before decoding. Type codes built through orb() are handed to keep(), so tests
// pass them around without releasing them.
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

// Not inlined: the compiler would otherwise pair the builtin new with the
// inlined free() below and warn of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t n) {
  // Raises the recorded maximum without a lock. A failed exchange reloads seen with the current
  // value, so the loop ends once another thread has stored something at least as large. With 64
  // recorded, a request for 100 stores 100 and a request for 50 changes nothing.
  std::size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
  while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
  // malloc(0) may return null, which would look like exhaustion, so an empty request asks for one
  // byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced new takes its memory from malloc, so delete must give it back through free. The
// default array forms call these functions, which brings new[] under the same count.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call the sized form instead, so it is replaced as well and ignores the size.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace cdr_support;
namespace rt = morlet::text;
using Bytes8 = std::vector<std::uint8_t>;

namespace {

// The encoder has no byte order argument, so its output is compared with bytes generated in this
// order.
const Order kNative = omni::myByteOrder ? Order::Little : Order::Big;
const Order kOrders[] = {Order::Little, Order::Big};

const char* orderName(Order o) { return o == Order::Little ? "little-endian" : "big-endian"; }

std::string decodeBytes(CORBA::TypeCode_ptr tc, const Bytes8& bytes, Order order, std::size_t max_elements = 0) {
  // A max_elements of 0, the default here, prints sequences whole.
  return rt::decode(tc, bytes.data(), bytes.size(), isLittle(order), max_elements);
}

// The message of the RecordTextError that `f` throws; fails the test if it
// throws nothing.
template <class F>
std::string errorOf(F&& f) {
  // Only RecordTextError is caught. An exception of another type leaves this function and fails
  // the test, so the tests also fix which type is thrown.
  try {
    f();
  } catch (const rt::RecordTextError& e) {
    return e.what();
  }
  // This failure does not stop the test: the empty string goes back to the caller, whose own
  // comparison then runs as well.
  ADD_FAILURE() << "no RecordTextError thrown";
  return "";
}

RTC::Time stamp(CORBA::ULong sec, CORBA::ULong nsec) {
  RTC::Time t;
  t.sec = sec;
  t.nsec = nsec;
  return t;
}

// Text members as the records hold them: the characters and one NUL.
template <class Seq>
void setText(Seq& seq, const std::string& t) {
  // The NUL is part of the length: "loc" takes four elements and an empty text takes one, not
  // zero.
  seq.length(static_cast<CORBA::ULong>(t.size() + 1));
  for (CORBA::ULong i = 0; i < t.size(); ++i) seq[i] = t[i];
  seq[static_cast<CORBA::ULong>(t.size())] = '\0';
}

// Not inlined: with a constant length, GCC 12 misreads the sequence's
// buffer copy as an overflow.
template <class Seq>
[[gnu::noinline]] void assign(Seq& seq, const std::vector<CORBA::Octet>& values) {
  seq.length(static_cast<CORBA::ULong>(values.size()));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = values[i];
}

// Bytes written by hand through the ORB's own marshalling functions, for
// types that no generated record has.
Bytes8 streamBytes(Order order, const std::function<void(cdrMemoryStream&)>& write) {
  // The second argument asks for cleared buffer memory, so that alignment padding is zero and
  // whole records can be compared byte for byte.
  cdrMemoryStream s(0, true);
  // The order has to be chosen before anything is written, because values are swapped as they are
  // marshalled.
  s.setByteSwapFlag(isLittle(order));
  write(s);
  const auto* p = static_cast<const std::uint8_t*>(s.bufPtr());
  // The bytes are copied out because the buffer goes away with the stream.
  return Bytes8(p, p + s.bufSize());
}

// ------------------------------------------------------------ real records

RTC::PathSeq samplePath() {
  RTC::PathSeq p;
  p.path_list.length(3);
  for (CORBA::ULong i = 0; i < 3; ++i) {
    RTC::Path& w = p.path_list[i];
    // The index is made an int so that the sum stays signed: the three types are -3, -2 and -1.
    // Together with x at 1.5, 2.5 and 3.5 they make a skipped or repeated waypoint visible.
    w.type = static_cast<CORBA::Short>(-3 + static_cast<int>(i));
    w.coordinate = 2;
    w.x = 1.5 + i;
    w.y = -2.0;
    w.theta = 0.25;
    w.v = 0.1;
    w.w = 0;
    w.r = 1e-9;
    // The stamps are 0/0, 1/2 and 2/4, so seconds and nanoseconds that were swapped would show in
    // the later waypoints.
    w.tm = stamp(i, 2 * i);
  }
  p.tm = stamp(77, 88);
  return p;
}

Ulx::TimedVelocity sampleVelocity() {
  // The layout matters to the truncation tests below: the stamp fills bytes 0 to 7, the id count 8
  // to 11 and the three ids 12 to 23, so vx starts at 24 with no padding.
  Ulx::TimedVelocity v;
  v.tm = stamp(1, 0);
  v.id.length(3);
  v.id[0] = 1;
  v.id[1] = -2;
  v.id[2] = 2147483647;
  v.vx = 0.001;
  v.vy = -1e-300;
  // This is the smallest positive double. It has a single significant bit, so a conversion that
  // flushed tiny values to zero would lose it.
  v.w = 5e-324;
  v.error.length(2);
  v.error[0] = 0.5;
  v.error[1] = 0.25;
  return v;
}

RTC::TimedMapOrder sampleMapOrder() {
  RTC::TimedMapOrder o;
  o.tm = stamp(100, 7);
  o.trigger = 1;
  o.mode = 65535;
  setText(o.location, "sarnby");
  // The quote and the backslash have to be escaped in the text form, otherwise the printed text
  // would end early or read back differently.
  setText(o.mapset, "var\"nok\\");
  // Tab and newline have short escapes, while the control byte is printed as \x01. It stands last
  // in the literal, since a C++ hex escape would swallow hexadecimal digits after it.
  setText(o.type, "ha\tzard\n\x01");
  o.origin_x = -100000;
  o.origin_y = 2000;
  o.size_x = 170000;
  o.size_y = 80000;
  return o;
}

// One record in three forms. The written text may reorder or omit members and space them freely;
// the canonical text has the type's member order and fixed spacing. The record is built by a
// function because the same values are needed in both byte orders.
struct RecordCase {
  const char* name;
  CORBA::TypeCode_ptr tc;
  std::string text;       // as a person writes it
  std::string canonical;  // as decode prints it
  std::function<Bytes8(Order)> generated;
};

// Found by googletest when it prints a parameter, so that a failure shows the case name rather
// than raw memory.
std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.name; }

std::vector<RecordCase> recordCases() {
  // The cases are run through three tests: text to bytes, bytes to canonical text, and canonical
  // text back to bytes. A new case therefore needs a canonical text that matches the decoder's
  // output to the last space.
  return {
      {"timed_long_members_out_of_order", RTC::_tc_TimedLong, "{data: -7, tm: {nsec: 2, sec: 1}}",
       "{tm: {sec: 1, nsec: 2}, data: -7}",
       [](Order o) {
         RTC::TimedLong r;
         // The text gives data before tm and nsec before sec, yet the bytes must follow the type's
         // order: sec, nsec, data.
         r.tm = stamp(1, 2);
         r.data = -7;
         return encode(r, o);
       }},
      {"timed_state_short_minimum", RTC::_tc_TimedState, "{tm: {sec: 4294967295, nsec: 0}, data: -32768}",
       "{tm: {sec: 4294967295, nsec: 0}, data: -32768}",
       [](Order o) {
         RTC::TimedState r;
         r.tm = stamp(4294967295u, 0);
         r.data = -32768;
         return encode(r, o);
       }},
      {"timed_float_reads_nearest_float", RTC::_tc_TimedFloat, "{tm: {sec: 3, nsec: 4}, data: 1.00000001e-1}",
       "{tm: {sec: 3, nsec: 4}, data: 0.1}",
       [](Order o) {
         RTC::TimedFloat r;
         r.tm = stamp(3, 4);
         // 1.00000001e-1 is not exactly a float; the nearest one is the same as for 0.1f. The
         // decoder prints the short form 0.1, which reads back to those bits.
         r.data = 0.1f;
         return encode(r, o);
       }},
      {"ulx_state_boolean_after_long", Ulx::_tc_TimedState, "{isStop: true, id: -1, tm: {sec: 9, nsec: 8}}",
       "{tm: {sec: 9, nsec: 8}, id: -1, isStop: true}",
       [](Order o) {
         Ulx::TimedState r;
         r.tm = stamp(9, 8);
         r.id = -1;
         // The boolean takes a single byte after the stamp and the long, so the record ends at 8 +
         // 4 + 1 = 13 bytes with no padding behind it.
         r.isStop = true;
         return encode(r, o);
       }},
      {"ulx_velocity_as_printed", Ulx::_tc_TimedVelocity,
       "{tm: {sec: 1, nsec: 0}, id: [], vx: 0.5, vy: 0, w: -0.25, error: []}",
       "{tm: {sec: 1, nsec: 0}, id: [], vx: 0.5, vy: 0, w: -0.25, error: []}",
       [](Order o) {
         Ulx::TimedVelocity r;
         r.tm = stamp(1, 0);
         // Both sequences keep their default length of zero. The id count then ends at byte 12,
         // and vx, a double, starts at 16 after four bytes of padding, which the velocity sample
         // with three ids does not have.
         r.vx = 0.5;
         r.vy = 0;
         r.w = -0.25;
         return encode(r, o);
       }},
      {"ulx_velocity_over_several_lines", Ulx::_tc_TimedVelocity,
       "{\n"
       "  tm: {sec: 1},\n"
       "  id: [1,-2 , 2147483647],\n"
       "  vx: 1e-3, vy: -1E-300, w: 4.9406564584124654e-324,\n"
       "  error: [0.5, 2.5e-1]\n"
       "}\n",
       "{tm: {sec: 1, nsec: 0}, id: [1, -2, 2147483647], vx: 0.001, vy: -1e-300, w: 5e-324, error: [0.5, 0.25]}",
       [](Order o) { return encode(sampleVelocity(), o); }},
      {"map_order_texts_with_escapes", RTC::_tc_TimedMapOrder,
       "{location: \"sarnby\", type: \"ha\\tzard\\n\\x01\", mapset: \"var\\\"nok\\\\\", tm: {sec: 100, nsec: 7}, "
       "trigger: 1, mode: 65535, origin_x: -100000, origin_y: 2000, size_x: 170000, size_y: 80000}",
       "{tm: {sec: 100, nsec: 7}, trigger: 1, mode: 65535, location: \"sarnby\", mapset: \"var\\\"nok\\\\\", "
       "type: \"ha\\tzard\\n\\x01\", origin_x: -100000, origin_y: 2000, size_x: 170000, size_y: 80000}",
       [](Order o) { return encode(sampleMapOrder(), o); }},
      {"map_order_omitted_members_are_zero_and_empty_texts", RTC::_tc_TimedMapOrder, "{tm: {sec: 9}}",
       "{tm: {sec: 9, nsec: 0}, trigger: 0, mode: 0, location: \"\", mapset: \"\", type: \"\", origin_x: 0, "
       "origin_y: 0, size_x: 0, size_y: 0}",
       [](Order o) {
         RTC::TimedMapOrder r;
         r.tm = stamp(9, 0);
         // The generated struct does not zero its numbers, so the values expected for omitted
         // members are written out here.
         r.trigger = r.mode = 0;
         // An omitted text is not an empty sequence: it holds one NUL, so its count is 1.
         setText(r.location, "");
         setText(r.mapset, "");
         setText(r.type, "");
         r.origin_x = r.origin_y = 0;
         r.size_x = r.size_y = 0;
         return encode(r, o);
       }},
      {"path_seq_of_nested_structs", RTC::_tc_PathSeq,
       "{tm: {sec: 77, nsec: 88}, path_list: ["
       "{type: -3, coordinate: 2, x: 1.5, y: -2, theta: 0.25, v: 0.1, r: 1e-9},"
       "{tm: {sec: 1, nsec: 2}, type: -2, coordinate: 2, x: 2.5, y: -2, theta: 0.25, v: 0.1, w: 0, r: 1e-09},"
       "{tm: {sec: 2, nsec: 4}, type: -1, coordinate: 2, x: 3.5, y: -2, theta: 0.25, v: 0.1, w: -0, r: 1e-9}]}",
       "{path_list: ["
       "{type: -3, coordinate: 2, x: 1.5, y: -2, theta: 0.25, v: 0.1, w: 0, r: 1e-09, tm: {sec: 0, nsec: 0}}, "
       "{type: -2, coordinate: 2, x: 2.5, y: -2, theta: 0.25, v: 0.1, w: 0, r: 1e-09, tm: {sec: 1, nsec: 2}}, "
       "{type: -1, coordinate: 2, x: 3.5, y: -2, theta: 0.25, v: 0.1, w: -0, r: 1e-09, tm: {sec: 2, nsec: 4}}], "
       "tm: {sec: 77, nsec: 88}}",
       [](Order o) {
         auto p = samplePath();
         // Negative zero compares equal to zero but has another sign bit. The last waypoint must
         // keep it as -0, while the first one omits w and must get plain 0.
         p.path_list[2].w = -0.0;
         return encode(p, o);
       }},
      {"arc_node_sequences_of_structs_with_texts", RTC::_tc_TimedArcNode,
       "{tm: {sec: 1, nsec: 1}, arc_data: [{start_id: 1, end_id: 3, cost: 2.5}], node_data: ["
       "{id: 1, x: 0, y: 0, theta: 1, explanation: \"node0\"}, {id: 2, x: 0.5, y: -0.5, theta: 1, explanation: "
       "\"\"}]}",
       "{tm: {sec: 1, nsec: 1}, arc_data: [{start_id: 1, end_id: 3, cost: 2.5}], node_data: ["
       "{id: 1, x: 0, y: 0, theta: 1, explanation: \"node0\"}, {id: 2, x: 0.5, y: -0.5, theta: 1, explanation: "
       "\"\"}]}",
       [](Order o) {
         RTC::TimedArcNode g;
         g.tm = stamp(1, 1);
         g.arc_data.length(1);
         g.arc_data[0].start_id = 1;
         g.arc_data[0].end_id = 3;
         g.arc_data[0].cost = 2.5;
         g.node_data.length(2);
         for (CORBA::ULong i = 0; i < 2; ++i) {
           g.node_data[i].id = i + 1;
           g.node_data[i].x = 0.5 * i;
           g.node_data[i].y = i ? -0.5 : 0.0;  // not -0.5 * 0, which is -0
           g.node_data[i].theta = 1.0;
         }
         // The two texts take six and one elements with their NULs, so the second node is found
         // only if the first text is passed over by its own count.
         setText(g.node_data[0].explanation, "node0");
         setText(g.node_data[1].explanation, "");
         return encode(g, o);
       }},
      {"map_data_integer_extremes_and_ulong_sequence", RTC::_tc_TimedMapData,
       "{tm: {sec: 5, nsec: 6}, mode: 3, location: \"loc\", mapset: \"set\", type: \"hazard\", origin_x: -1, "
       "origin_y: -2147483648, size_x: 4294967295, size_y: 2000, explanation: \"a park\", map_origin_x: 7, "
       "map_origin_y: 2147483647, map_size_x: 9000, map_size_y: 10000, pixel_size_x: 1000, pixel_size_y: 1000, "
       "category: \"1,safety,2,hazard\", mapdata: [2684354560, 0, 4294967295]}",
       "{tm: {sec: 5, nsec: 6}, mode: 3, location: \"loc\", mapset: \"set\", type: \"hazard\", origin_x: -1, "
       "origin_y: -2147483648, size_x: 4294967295, size_y: 2000, explanation: \"a park\", map_origin_x: 7, "
       "map_origin_y: 2147483647, map_size_x: 9000, map_size_y: 10000, pixel_size_x: 1000, pixel_size_y: 1000, "
       "category: \"1,safety,2,hazard\", mapdata: [2684354560, 0, 4294967295]}",
       [](Order o) {
         RTC::TimedMapData d;
         d.tm = stamp(5, 6);
         d.mode = 3;
         setText(d.location, "loc");
         setText(d.mapset, "set");
         setText(d.type, "hazard");
         d.origin_x = -1;
         // The smallest and, further down, the largest long show that origins are read as signed,
         // whereas size_x holds 4294967295, which only an unsigned long can.
         d.origin_y = std::numeric_limits<CORBA::Long>::min();
         d.size_x = 4294967295u;
         d.size_y = 2000;
         setText(d.explanation, "a park");
         d.map_origin_x = 7;
         d.map_origin_y = std::numeric_limits<CORBA::Long>::max();
         d.map_size_x = 9000;
         d.map_size_y = 10000;
         d.pixel_size_x = 1000;
         d.pixel_size_y = 1000;
         setText(d.category, "1,safety,2,hazard");
         d.mapdata.length(3);
         // This is 2684354560, above the range of a signed long; a signed reading would print it
         // as a negative number.
         d.mapdata[0] = 0xA0000000u;
         d.mapdata[1] = 0;
         d.mapdata[2] = 0xFFFFFFFFu;
         return encode(d, o);
       }},
      {"octet_sequence", RTC::_tc_TimedOctetSeq, "{tm: {sec: 1, nsec: 2}, data: [0, 1, 127, 128, 255]}",
       "{tm: {sec: 1, nsec: 2}, data: [0, 1, 127, 128, 255]}",
       [](Order o) {
         RTC::TimedOctetSeq r;
         r.tm = stamp(1, 2);
         // 127 and 128 lie on either side of the sign bit of a byte. Octets print as the numbers 0
         // to 255, not as characters.
         assign(r.data, {0, 1, 127, 128, 255});
         return encode(r, o);
       }},
      {"double_sequence_with_extremes_and_non_finite", RTC::_tc_TimedDoubleSeq,
       "{tm: {sec: 0, nsec: 1}, data: [0, -0.0, .1, 1e300, -1.7976931348623157e308, 5e-324, "
       "2.2250738585072014e-308, inf, -inf, nan]}",
       "{tm: {sec: 0, nsec: 1}, data: [0, -0, 0.1, 1e+300, -1.7976931348623157e+308, 5e-324, "
       "2.2250738585072014e-308, inf, -inf, nan]}",
       [](Order o) {
         RTC::TimedDoubleSeq r;
         r.tm = stamp(0, 1);
         // The order follows the text of the case. That text writes -0.0 and .1, which come back
         // as -0 and 0.1. For nan the encoder must produce the very bits of this quiet NaN, since
         // the comparison is by bytes.
         const double v[] = {0.0,
                             -0.0,
                             0.1,
                             1e300,
                             std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
         // The length must match the table above it; the loop below reads v up to the same number.
         r.data.length(10);
         for (CORBA::ULong i = 0; i < 10; ++i) r.data[i] = v[i];
         return encode(r, o);
       }},
      {"long_sequence_extremes", RTC::_tc_TimedLongSeq, "{data: [-2147483648, 2147483647, 0]}",
       "{tm: {sec: 0, nsec: 0}, data: [-2147483648, 2147483647, 0]}",
       [](Order o) {
         RTC::TimedLongSeq r;
         r.tm = stamp(0, 0);
         r.data.length(3);
         // The two ends of the signed range. The text omits tm, so the expected stamp is zero.
         r.data[0] = std::numeric_limits<CORBA::Long>::min();
         r.data[1] = std::numeric_limits<CORBA::Long>::max();
         r.data[2] = 0;
         return encode(r, o);
       }},
      {"char_sequence_with_high_and_control_bytes", RTC::_tc_TimedCharSeq,
       "{tm: {sec: 2, nsec: 3}, data: \"hello\\x01\\xFF'\"}", "{tm: {sec: 2, nsec: 3}, data: \"hello\\x01\\xff'\"}",
       [](Order o) {
         RTC::TimedCharSeq r;
         r.tm = stamp(2, 3);
         // The hex escape for the high byte ends at the single quote, which is no hexadecimal
         // digit. The case writes \xFF and gets \xff back, and a single quote needs no escape
         // inside double quotes.
         setText(r.data, "hello\x01\xff'");
         return encode(r, o);
       }},
      {"scan_struct_holding_a_sequence", RTC::_tc_TimedScan, "{scan: {data: [-1, 2]}, tm: {nsec: 5}}",
       "{tm: {sec: 0, nsec: 5}, scan: {tm: {sec: 0, nsec: 0}, data: [-1, 2]}}",
       [](Order o) {
         RTC::TimedScan r;
         r.tm = stamp(0, 5);
         // The text gives the outer stamp but not the inner one. Both are called tm, so this shows
         // that an inner omission is filled with zero and not from the outer member.
         r.scan.tm = stamp(0, 0);
         r.scan.data.length(2);
         r.scan.data[0] = -1;
         r.scan.data[1] = 2;
         return encode(r, o);
       }},
      {"formation_member_short_sequence_and_nested_struct", RTC::_tc_TimedFormationMember,
       "{tm: {sec: 1, nsec: 2}, group: 1, shape: -1, leader_id: 32767, input: {vx: 0.5, vy: -0.5, va: 3}, "
       "member: [1, -32768, 32767]}",
       "{tm: {sec: 1, nsec: 2}, group: 1, shape: -1, leader_id: 32767, input: {vx: 0.5, vy: -0.5, va: 3}, "
       "member: [1, -32768, 32767]}",
       [](Order o) {
         RTC::TimedFormationMember r;
         r.tm = stamp(1, 2);
         r.group = 1;
         r.shape = -1;
         r.leader_id = 32767;
         r.input.vx = 0.5;
         r.input.vy = -0.5;
         r.input.va = 3;
         r.member.length(3);
         // The three elements include both ends of the short range, and the sequence comes after a
         // nested struct of doubles.
         r.member[0] = 1;
         r.member[1] = -32768;
         r.member[2] = 32767;
         return encode(r, o);
       }},
  };
}

class RealRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RealRecord, text_encodes_to_the_generated_bytes) {
  const auto& c = GetParam();
  // One byte order is enough here, as the encoder offers no other.
  EXPECT_EQ(rt::encode(c.tc, c.text), c.generated(kNative));
}

TEST_P(RealRecord, generated_bytes_decode_to_the_canonical_text_in_both_byte_orders) {
  const auto& c = GetParam();
  // The values are the same in both orders, so the same text is expected twice; orderName tells
  // which pass failed.
  for (Order o : kOrders) EXPECT_EQ(decodeBytes(c.tc, c.generated(o), o), c.canonical) << orderName(o);
}

TEST_P(RealRecord, decoded_text_encodes_back_to_the_same_bytes) {
  const auto& c = GetParam();
  for (Order o : kOrders) {
    // The text carries no byte order: even when it was decoded from foreign bytes, encoding it
    // must give the host's bytes.
    const std::string text = decodeBytes(c.tc, c.generated(o), o);
    EXPECT_EQ(rt::encode(c.tc, text), c.generated(kNative)) << orderName(o) << ": " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(RecordText, RealRecord, ::testing::ValuesIn(recordCases()),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(RecordTextDecode, reads_bytes_that_start_at_an_odd_address) {
  const Bytes8 bytes = encode(sampleVelocity(), Order::Big);
  // One extra byte at the front puts the record at an odd address. Padding must then be counted
  // from the start of the record and not from the address, and values cannot be read through a
  // cast pointer.
  Bytes8 shifted(bytes.size() + 1);
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  EXPECT_EQ(rt::decode(Ulx::_tc_TimedVelocity, shifted.data() + 1, bytes.size(), false),
            decodeBytes(Ulx::_tc_TimedVelocity, bytes, Order::Big));
}

// Every double and float bit pattern but NaN prints in a form that reads
// back to the same bits.
TEST(RecordTextRoundTrip, random_doubles_and_floats_keep_their_bits) {
  // The fixed seed makes a failure repeat with the same numbers.
  std::mt19937_64 random(20240611);
  RTC::TimedDoubleSeq doubles;
  doubles.tm = stamp(0, 0);
  doubles.data.length(2000);
  for (CORBA::ULong i = 0; i < doubles.data.length(); ++i) {
    double d;
    // Bits are drawn again until they are no NaN. A NaN prints as plain nan, which drops its
    // remaining bits, so it could not be expected to come back unchanged. Infinities and denormals
    // are kept.
    do {
      const std::uint64_t bits = random();
      std::memcpy(&d, &bits, sizeof d);
    } while (std::isnan(d));
    doubles.data[i] = d;
  }
  const Bytes8 bytes = encode(doubles, kNative);
  EXPECT_EQ(rt::encode(RTC::_tc_TimedDoubleSeq, decodeBytes(RTC::_tc_TimedDoubleSeq, bytes, kNative)), bytes);

  // The floats go one record at a time, unlike the doubles, so that the assertion can show the one
  // text that failed and stop there.
  for (int i = 0; i < 2000; ++i) {
    RTC::TimedFloat f;
    f.tm = stamp(1, 1);
    do {
      // The cast keeps the low 32 bits of the 64-bit number.
      const auto bits = static_cast<std::uint32_t>(random());
      std::memcpy(&f.data, &bits, sizeof f.data);
    } while (std::isnan(f.data));
    const Bytes8 one = encode(f, kNative);
    const std::string text = decodeBytes(RTC::_tc_TimedFloat, one, kNative);
    ASSERT_EQ(rt::encode(RTC::_tc_TimedFloat, text), one) << text;
  }
}

TEST(RecordTextRoundTrip, camera_frame_sized_octet_sequence) {
  RTC::TimedOctetSeq frame;
  frame.tm = stamp(10, 20);
  frame.data.length(921600);
  // The cast wraps at 256: elements 0 to 36 run from 0 to 252 in steps of 7, and element 37 is 259
  // - 256 = 3. Over the whole sequence the octets take all their values.
  for (CORBA::ULong i = 0; i < frame.data.length(); ++i) frame.data[i] = static_cast<CORBA::Octet>(i * 7);
  const Bytes8 bytes = encode(frame, kNative);
  const std::string text = decodeBytes(RTC::_tc_TimedOctetSeq, bytes, kNative);
  // Only the beginning is compared literally; it is cut in the middle of the fifth element, 28.
  // The encoding below covers the rest.
  EXPECT_EQ(text.substr(0, 48), "{tm: {sec: 10, nsec: 20}, data: [0, 7, 14, 21, 2");
  EXPECT_EQ(rt::encode(RTC::_tc_TimedOctetSeq, text), bytes);
}

// ------------------------------------------------------ max_elements display

struct DisplayCase {
  const char* name;
  CORBA::TypeCode_ptr tc;
  // A function, so the record is marshalled when the test runs rather than when the table is
  // built.
  std::function<Bytes8()> bytes;
  std::size_t max_elements;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const DisplayCase& c) { return os << c.name; }

Bytes8 fiveOctets() {
  RTC::TimedOctetSeq r;
  r.tm = stamp(0, 0);
  // Five elements let the cases place the limit below the length, exactly at it and at zero.
  assign(r.data, {1, 2, 3, 4, 5});
  return encode(r, kNative);
}

std::vector<DisplayCase> displayCases() {
  // The number in "...(N more)" is the length less the limit: five octets with limit 3 leave 2.
  // Elements that are not printed must still be read through, otherwise vx after a shortened id,
  // or tm after a shortened path_list, would be taken from the wrong offset. Character sequences
  // count as texts, so a limit of 2 leaves "sarnby" whole.
  return {
      {"shortens_a_longer_sequence", RTC::_tc_TimedOctetSeq, fiveOctets, 3,
       "{tm: {sec: 0, nsec: 0}, data: [1, 2, 3, ...(2 more)]}"},
      {"shows_a_sequence_of_exactly_max_elements_whole", RTC::_tc_TimedOctetSeq, fiveOctets, 5,
       "{tm: {sec: 0, nsec: 0}, data: [1, 2, 3, 4, 5]}"},
      {"zero_shows_everything", RTC::_tc_TimedOctetSeq, fiveOctets, 0,
       "{tm: {sec: 0, nsec: 0}, data: [1, 2, 3, 4, 5]}"},
      {"members_after_a_shortened_sequence_stay_in_step", Ulx::_tc_TimedVelocity,
       [] { return encode(sampleVelocity(), kNative); }, 1,
       "{tm: {sec: 1, nsec: 0}, id: [1, ...(2 more)], vx: 0.001, vy: -1e-300, w: 5e-324, error: [0.5, ...(1 more)]}"},
      {"skipped_structs_are_still_read_through", RTC::_tc_PathSeq, [] { return encode(samplePath(), kNative); }, 1,
       "{path_list: [{type: -3, coordinate: 2, x: 1.5, y: -2, theta: 0.25, v: 0.1, w: 0, r: 1e-09, tm: {sec: 0, "
       "nsec: 0}}, ...(2 more)], tm: {sec: 77, nsec: 88}}"},
      {"texts_are_never_shortened", RTC::_tc_TimedMapOrder, [] { return encode(sampleMapOrder(), kNative); }, 2,
       "{tm: {sec: 100, nsec: 7}, trigger: 1, mode: 65535, location: \"sarnby\", mapset: \"var\\\"nok\\\\\", "
       "type: \"ha\\tzard\\n\\x01\", origin_x: -100000, origin_y: 2000, size_x: 170000, size_y: 80000}"},
  };
}

class SequenceDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(SequenceDisplay, prints_the_expected_text) {
  const auto& c = GetParam();
  EXPECT_EQ(decodeBytes(c.tc, c.bytes(), kNative, c.max_elements), c.expected);
}

INSTANTIATE_TEST_SUITE_P(RecordText, SequenceDisplay, ::testing::ValuesIn(displayCases()),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(RecordTextEncode, refuses_the_shortened_display_form) {
  // With a limit of 2 the text ends in "...(3 more)". If the encoder took it, a five-octet record
  // copied from the display would turn into a two-octet one without notice.
  const std::string shown = decodeBytes(RTC::_tc_TimedOctetSeq, fiveOctets(), kNative, 2);
  const std::string message = errorOf([&] { rt::encode(RTC::_tc_TimedOctetSeq, shown); });
  EXPECT_NE(message.find("data:"), std::string::npos) << message;
  EXPECT_NE(message.find("shortened display form"), std::string::npos) << message;
}

// --------------------------------------------------------- errors in text

struct TextErrorCase {
  const char* name;
  CORBA::TypeCode_ptr tc;
  std::string text;
  // Fragments rather than whole messages: the member path and the core of the problem are fixed,
  // while the wording around them is free to change.
  std::vector<std::string> fragments;  // each must appear in the message
};

std::ostream& operator<<(std::ostream& os, const TextErrorCase& c) { return os << c.name; }

std::vector<TextErrorCase> textErrorCases() {
  // Messages begin with the path of the member at fault: dotted for nested structs as in tm.secs,
  // indexed from 0 as in data[2], and "record" when no member applies. A well-formed number that
  // is too big gets a range error, even beyond 64 bits, while 1.5 for a long is a wrong form. In
  // the last case 1e999 starts at the seventh character of the third line, so lines and columns
  // count from 1.
  return {
      {"unknown_member", Ulx::_tc_TimedVelocity, "{speed: 1}", {"speed: ", "unknown member", "vx, vy"}},
      {"unknown_nested_member", Ulx::_tc_TimedVelocity, "{tm: {sec: 1, secs: 2}}", {"tm.secs: ", "unknown member"}},
      {"repeated_member", Ulx::_tc_TimedVelocity, "{vx: 1, vy: 2, vx: 3}", {"vx: ", "repeated member"}},
      {"repeated_nested_member", Ulx::_tc_TimedVelocity, "{tm: {sec: 1, sec: 1}}", {"tm.sec: ", "repeated member"}},
      {"negative_unsigned_long",
       Ulx::_tc_TimedVelocity,
       "{tm: {sec: -1}}",
       {"tm.sec: ", "-1 is out of range for unsigned long (0..4294967295)"}},
      {"unsigned_long_too_large",
       Ulx::_tc_TimedVelocity,
       "{tm: {nsec: 4294967296}}",
       {"tm.nsec: ", "out of range for unsigned long"}},
      {"long_too_large", RTC::_tc_TimedLong, "{data: 2147483648}", {"data: ", "out of range for long"}},
      {"long_too_small", RTC::_tc_TimedLong, "{data: -2147483649}", {"data: ", "out of range for long"}},
      {"integer_beyond_64_bits", RTC::_tc_TimedLong, "{data: 99999999999999999999}", {"data: ", "out of range"}},
      {"short_too_large", RTC::_tc_TimedState, "{data: 32768}", {"data: ", "out of range for short"}},
      {"unsigned_short_too_large",
       RTC::_tc_TimedMapOrder,
       "{trigger: 65536}",
       {"trigger: ", "out of range for unsigned short"}},
      {"octet_too_large_in_a_sequence",
       RTC::_tc_TimedOctetSeq,
       "{data: [1, 2, 256]}",
       {"data[2]: ", "out of range for octet (0..255)"}},
      {"negative_octet", RTC::_tc_TimedOctetSeq, "{data: [-1]}", {"data[0]: ", "out of range for octet"}},
      {"fraction_for_an_integer", RTC::_tc_TimedLong, "{data: 1.5}", {"data: ", "expected a long"}},
      {"plus_sign_for_an_integer", RTC::_tc_TimedLong, "{data: +1}", {"data: ", "expected a long"}},
      {"float_out_of_range", RTC::_tc_TimedFloat, "{data: 1e39}", {"data: ", "out of range for float"}},
      {"double_out_of_range", RTC::_tc_TimedDoubleSeq, "{data: [1e400]}", {"data[0]: ", "out of range for double"}},
      {"malformed_double", RTC::_tc_TimedDoubleSeq, "{data: [1, 2x]}", {"data[1]: ", "expected a double", "'2x"}},
      {"double_with_two_points", Ulx::_tc_TimedVelocity, "{vx: 1.2.3}", {"vx: ", "expected a double"}},
      {"infinity_spelt_out", RTC::_tc_TimedDoubleSeq, "{data: [infinity]}", {"data[0]: ", "expected a double"}},
      {"empty_exponent", Ulx::_tc_TimedVelocity, "{vx: 1e}", {"vx: ", "expected a double"}},
      {"boolean_not_true_or_false", Ulx::_tc_TimedState, "{isStop: yes}", {"isStop: ", "expected true or false"}},
      {"text_after_the_record", Ulx::_tc_TimedVelocity, "{vx: 1} {}", {"record: ", "text after the record"}},
      {"word_after_the_record", Ulx::_tc_TimedVelocity, "{vx: 1}\nvy", {"record: ", "text after the record", "line 2"}},
      {"empty_text", Ulx::_tc_TimedVelocity, "  \n", {"record: ", "expected a record"}},
      {"struct_without_braces", Ulx::_tc_TimedVelocity, "vx: 1", {"record: ", "expected '{'"}},
      {"unterminated_string", RTC::_tc_TimedMapOrder, "{location: \"abc}", {"location: ", "unterminated string"}},
      {"unterminated_string_inside_a_sequence",
       RTC::_tc_TimedArcNode,
       "{node_data: [{explanation: \"x}]}",
       {"node_data: ", "unterminated string"}},
      {"unknown_escape", RTC::_tc_TimedMapOrder, "{location: \"a\\qb\"}", {"location: ", "unknown escape '\\q'"}},
      {"short_hex_escape",
       RTC::_tc_TimedMapOrder,
       "{location: \"\\x4\"}",
       {"location: ", "\\x needs two hexadecimal digits"}},
      {"text_given_as_a_list",
       RTC::_tc_TimedMapOrder,
       "{location: [1]}",
       {"location: ", "expected a text in double quotes"}},
      {"text_given_as_a_char",
       RTC::_tc_TimedMapOrder,
       "{location: 'a'}",
       {"location: ", "expected a text in double quotes"}},
      {"missing_colon", Ulx::_tc_TimedVelocity, "{vx 1}", {"vx: ", "expected ':'"}},
      {"missing_comma", Ulx::_tc_TimedVelocity, "{vx: 1 vy: 2}", {"record: ", "expected ',' or '}'"}},
      {"trailing_comma", Ulx::_tc_TimedVelocity, "{vx: 1,}", {"record: ", "expected a member name"}},
      {"unbalanced_brackets", Ulx::_tc_TimedVelocity, "{error: [1, 2}", {"error: ", "expected ']'"}},
      {"missing_value", Ulx::_tc_TimedVelocity, "{vx: , vy: 1}", {"vx: ", "expected a value"}},
      {"sequence_without_brackets", Ulx::_tc_TimedVelocity, "{error: 1}", {"error: ", "expected '['"}},
      {"struct_given_a_number", Ulx::_tc_TimedVelocity, "{tm: 5}", {"tm: ", "expected '{'"}},
      {"text_ends_inside_a_struct", Ulx::_tc_TimedVelocity, "{tm: {sec: 1}", {"record: ", "the end of the text"}},
      {"error_position_is_line_and_column",
       Ulx::_tc_TimedVelocity,
       "{\n  vx: 1,\n  vy: 1e999\n}",
       {"vy: ", "out of range for double", "(line 3, column 7)"}},
  };
}

class TextError : public ::testing::TestWithParam<TextErrorCase> {};

TEST_P(TextError, is_refused_with_the_member_and_the_problem) {
  const auto& c = GetParam();
  const std::string message = errorOf([&] { rt::encode(c.tc, c.text); });
  // The loop goes on after a missing fragment, so one run shows everything that the message lacks.
  for (const auto& f : c.fragments) EXPECT_NE(message.find(f), std::string::npos) << "'" << f << "' in: " << message;
}

INSTANTIATE_TEST_SUITE_P(RecordText, TextError, ::testing::ValuesIn(textErrorCases()),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ------------------------------------------------------ errors in bytes

// Every prefix of a record is refused, read from a buffer of exactly that
// size so that the sanitizer build catches any read beyond it.
void expectEveryCutRefused(CORBA::TypeCode_ptr tc, const Bytes8& bytes, Order order) {
  // The cut stops one short of the full size, because the complete record is valid. Cut 0 is the
  // empty input.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[cut]);
    // For cut 0 there is nothing to copy, and the zero-length array must not be read.
    if (cut) std::memcpy(exact.get(), bytes.data(), cut);
    EXPECT_THROW(rt::decode(tc, exact.get(), cut, isLittle(order)), rt::RecordTextError)
        << "cut at " << cut << " of " << bytes.size() << ", " << orderName(order);
  }
}

TEST(RecordTextDecode, refuses_every_truncation_of_small_records) {
  for (Order o : kOrders) {
    // Between them the three records have cuts inside numbers, sequence counts, texts and nested
    // structs, and in the padding after "sarnby", whose seven bytes leave the next count
    // unaligned.
    expectEveryCutRefused(Ulx::_tc_TimedVelocity, encode(sampleVelocity(), o), o);
    expectEveryCutRefused(RTC::_tc_TimedMapOrder, encode(sampleMapOrder(), o), o);
    expectEveryCutRefused(RTC::_tc_PathSeq, encode(samplePath(), o), o);
  }
}

TEST(RecordTextDecode, truncation_names_the_member_that_is_cut_off) {
  const Bytes8 bytes = encode(sampleVelocity(), kNative);
  // Six bytes hold sec whole and two of the four bytes of nsec, so the error belongs to tm.nsec
  // and not to tm.
  const std::string in_stamp = errorOf([&] { rt::decode(Ulx::_tc_TimedVelocity, bytes.data(), 6, isLittle(kNative)); });
  EXPECT_EQ(in_stamp.rfind("tm.nsec: the input ends early", 0), 0u) << in_stamp;
  // Stamp, id count and the first id: the second id is missing.
  const std::string in_ids = errorOf([&] { rt::decode(Ulx::_tc_TimedVelocity, bytes.data(), 16, isLittle(kNative)); });
  // The 16 bytes are the stamp, the count and one id. Three longs need 12 bytes and 4 are left, so
  // the error falls on the sequence as a whole, before its elements are read one by one.
  EXPECT_EQ(in_ids.rfind("id: sequence length 3 needs at least 12 bytes, 4 left", 0), 0u) << in_ids;
}

TEST(RecordTextDecode, refuses_bytes_left_after_the_record) {
  RTC::TimedLong r;
  r.tm = stamp(1, 2);
  r.data = 3;
  Bytes8 bytes = encode(r, kNative);
  // The record takes 12 bytes, so this thirteenth one is left over. Were it ignored, a mismatch
  // between the type and the data could pass unnoticed.
  bytes.push_back(0);
  const std::string message = errorOf([&] { decodeBytes(RTC::_tc_TimedLong, bytes, kNative); });
  EXPECT_NE(message.find("record: 1 bytes left after the record"), std::string::npos) << message;
}

struct HugeCountCase {
  const char* name;
  CORBA::TypeCode_ptr tc;
  Bytes8 bytes;  // little-endian
  // Just the start, because the rest of the message is not part of what is tested.
  std::string expected_start;
};

std::ostream& operator<<(std::ostream& os, const HugeCountCase& c) { return os << c.name; }

std::vector<HugeCountCase> hugeCountCases() {
  // Each count is far larger than the bytes behind it. The check must multiply in more than 32
  // bits: 536870912 doubles of 8 bytes make exactly 4294967296, which wraps to 0 and would seem to
  // fit. The same happens with 1073741824 longs of 4 bytes.
  return {
      {"octets_claiming_4_gigabytes", RTC::_tc_TimedOctetSeq, Bytes().u32(1).u32(2).u32(0xFFFFFFFFu).u8(1).b,
       "data: sequence length 4294967295 needs at least 4294967295 bytes, 1 left"},
      {"doubles_whose_byte_count_wraps_32_bits", RTC::_tc_TimedDoubleSeq,
       Bytes().u32(1).u32(2).u32(0x20000000u).f64(1.0).b, "data: sequence length 536870912 needs at least"},
      {"structs_claiming_a_billion_waypoints", RTC::_tc_PathSeq, Bytes().u32(0x40000000u).u32(0).u32(0).b,
       "path_list: sequence length 1073741824 needs at least"},
      {"text_claiming_4_gigabytes", RTC::_tc_TimedCharSeq, Bytes().u32(1).u32(2).u32(0xFFFFFFFFu).text("ab").b,
       "data: sequence length 4294967295 needs at least"},
      {"ids_claiming_a_billion_longs", Ulx::_tc_TimedVelocity, Bytes().u32(1).u32(2).u32(0x40000000u).b,
       "id: sequence length 1073741824 needs at least"},
  };
}

class HugeCount : public ::testing::TestWithParam<HugeCountCase> {};

TEST_P(HugeCount, is_refused_before_anything_is_sized_by_it) {
  const auto& c = GetParam();
  // Reset as late as possible, so that what gtest and the table allocated earlier does not count.
  g_largest_allocation = 0;
  const std::string message = errorOf([&] { decodeBytes(c.tc, c.bytes, Order::Little); });
  // The limit of 1 MiB leaves room for the message strings and is far below what the claimed
  // counts would need.
  EXPECT_LT(g_largest_allocation.load(), std::size_t{1} << 20);
  EXPECT_EQ(message.rfind(c.expected_start, 0), 0u) << message;
}

INSTANTIATE_TEST_SUITE_P(RecordText, HugeCount, ::testing::ValuesIn(hugeCountCases()),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ------------------------------------------- kinds that no record uses

CORBA::ORB_ptr orb() {
  // A local static is initialised once, on first use, so the tests share one ORB. Callers borrow
  // the pointer and must not release it.
  static CORBA::ORB_ptr the_orb = [] {
    int argc = 0;
    return CORBA::ORB_init(argc, nullptr);
  }();
  return the_orb;
}

// Type codes made at run time live as long as the test program.
CORBA::TypeCode_ptr keep(CORBA::TypeCode_ptr tc) {
  // The vector is allocated and never deleted, so no destructor releases type codes while the
  // program exits. The function takes over the caller's reference and returns the same pointer for
  // borrowing.
  static std::vector<CORBA::TypeCode_ptr>* kept = new std::vector<CORBA::TypeCode_ptr>;
  kept->push_back(tc);
  return tc;
}

CORBA::TypeCode_ptr makeStruct(const char* name,
                               const std::vector<std::pair<const char*, CORBA::TypeCode_ptr>>& members) {
  CORBA::StructMemberSeq seq;
  seq.length(static_cast<CORBA::ULong>(members.size()));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) {
    // The sequence member frees its name later, so it is given a copy of its own.
    seq[i].name = CORBA::string_dup(members[i].first);
    // The element releases its type code when the sequence is destroyed. The added reference keeps
    // the one in members valid.
    seq[i].type = CORBA::TypeCode::_duplicate(members[i].second);
  }
  // The name also goes into the repository id: "Tree" becomes IDL:Test/Tree:1.0. The recursive
  // type test depends on this form.
  return keep(orb()->create_struct_tc((std::string("IDL:Test/") + name + ":1.0").c_str(), name, seq));
}

CORBA::TypeCode_ptr colourType() {
  // Built once and shared by the tests that need an enum. The position gives the value in the
  // bytes: red is 0, green 1 and blue 2.
  static CORBA::TypeCode_ptr tc = [] {
    CORBA::EnumMemberSeq names;
    names.length(3);
    names[0] = CORBA::string_dup("red");
    names[1] = CORBA::string_dup("green");
    names[2] = CORBA::string_dup("blue");
    return keep(orb()->create_enum_tc("IDL:Test/Colour:1.0", "Colour", names));
  }();
  return tc;
}

// struct Extra {
//   long long ll; unsigned long long ull; char c; Colour colour; long triple[3];
//   string name; string<4> tag; sequence<short, 2> pair; Metres span;
//   long grid[2][3]; octet o; boolean b; float f; unsigned short us;
// };  with  typedef double Metres;
CORBA::TypeCode_ptr extraType() {
  // Built on first use and then reused. The grid is an array of two whose element type is an array
  // of three, so the inner type code is created first. The member order here must agree with
  // extraBytes and kExtraText.
  static CORBA::TypeCode_ptr tc = [] {
    CORBA::ORB_ptr o = orb();
    return makeStruct("Extra",
                      {
                          {"ll", CORBA::_tc_longlong},
                          {"ull", CORBA::_tc_ulonglong},
                          {"c", CORBA::_tc_char},
                          {"colour", colourType()},
                          {"triple", keep(o->create_array_tc(3, CORBA::_tc_long))},
                          {"name", CORBA::_tc_string},
                          {"tag", keep(o->create_string_tc(4))},
                          {"pair", keep(o->create_sequence_tc(2, CORBA::_tc_short))},
                          {"span", keep(o->create_alias_tc("IDL:Test/Metres:1.0", "Metres", CORBA::_tc_double))},
                          {"grid", keep(o->create_array_tc(2, keep(o->create_array_tc(3, CORBA::_tc_long))))},
                          {"o", CORBA::_tc_octet},
                          {"b", CORBA::_tc_boolean},
                          {"f", CORBA::_tc_float},
                          {"us", CORBA::_tc_ushort},
                      });
  }();
  return tc;
}

Bytes8 extraBytes(Order order) {
  // The values are written in the member order of extraType, and the stream adds the alignment
  // padding. A member added to the type needs its value at the same place here.
  return streamBytes(order, [](cdrMemoryStream& s) {
    s.marshalLongLong(std::numeric_limits<CORBA::LongLong>::min());
    s.marshalULongLong(std::numeric_limits<CORBA::ULongLong>::max());
    s.marshalChar('q');
    s.marshalULong(2);  // blue
    // An array has a fixed length, so its elements follow without a count.
    for (CORBA::Long v : {1, -2, 3}) s.marshalLong(v);
    // The stream writes the count with the NUL included, which is 4 for these three characters.
    s.marshalString("a\"b");
    // The second argument is the bound of the string type; the text fills it exactly, which must
    // be accepted.
    s.marshalString("abcd", 4);
    // Unlike the array above, the sequence starts with its element count, 2, which is also its
    // bound.
    s.marshalULong(2);
    s.marshalShort(-1);
    s.marshalShort(2);
    s.marshalDouble(2.5);
    // The grid is written row by row: 1, 2, 3 is the first row and 4, 5, 6 the second.
    for (CORBA::Long v : {1, 2, 3, 4, 5, 6}) s.marshalLong(v);
    s.marshalOctet(200);
    s.marshalBoolean(true);
    s.marshalFloat(-1.5f);
    s.marshalUShort(65535);
  });
}

// Serves both as input to the encoder and as the decoder's expected output, so it has to be in
// canonical form. The two 64-bit members sit at the ends of their ranges, which a detour through
// double could not represent exactly.
const char kExtraText[] =
    "{ll: -9223372036854775808, ull: 18446744073709551615, c: 'q', colour: blue, triple: [1, -2, 3], "
    "name: \"a\\\"b\", tag: \"abcd\", pair: [-1, 2], span: 2.5, grid: [[1, 2, 3], [4, 5, 6]], o: 200, b: true, "
    "f: -1.5, us: 65535}";

TEST(RecordTextOtherKinds, encode_matches_the_orb_marshalling) {
  // The expected bytes come from omniORB's own functions, so an error shared by the encoder and
  // the decoder cannot hide, as it could in a mere round trip.
  EXPECT_EQ(rt::encode(extraType(), kExtraText), extraBytes(kNative));
}

TEST(RecordTextOtherKinds, decode_prints_the_text_in_both_byte_orders) {
  for (Order o : kOrders) EXPECT_EQ(decodeBytes(extraType(), extraBytes(o), o), kExtraText) << orderName(o);
}

TEST(RecordTextOtherKinds, omitted_members_are_zero_empty_and_the_first_enumerator) {
  const Bytes8 zero = streamBytes(kNative, [](cdrMemoryStream& s) {
    s.marshalLongLong(0);
    s.marshalULongLong(0);
    s.marshalChar('\0');
    // An omitted enum takes its first enumerator, red, whose value is 0.
    s.marshalULong(0);
    // An omitted array still has its three elements, whereas the omitted sequence further down is
    // just a count of 0.
    for (int i = 0; i < 3; ++i) s.marshalLong(0);
    // An empty string is not zero bytes: it has a count of 1 followed by its NUL.
    s.marshalString("");
    s.marshalString("", 4);
    s.marshalULong(0);
    s.marshalDouble(0);
    for (int i = 0; i < 6; ++i) s.marshalLong(0);
    s.marshalOctet(0);
    s.marshalBoolean(false);
    s.marshalFloat(0);
    s.marshalUShort(0);
  });
  EXPECT_EQ(rt::encode(extraType(), "{}"), zero);
  // The zero char is printed as an escape, since a raw NUL in the output would be invisible and
  // could cut the line short.
  EXPECT_EQ(decodeBytes(extraType(), zero, kNative),
            "{ll: 0, ull: 0, c: '\\x00', colour: red, triple: [0, 0, 0], name: \"\", tag: \"\", pair: [], span: 0, "
            "grid: [[0, 0, 0], [0, 0, 0]], o: 0, b: false, f: 0, us: 0}");
}

TEST(RecordTextOtherKinds, char_escapes_read_back) {
  CORBA::TypeCode_ptr tc =
      makeStruct("Chars", {{"a", CORBA::_tc_char}, {"b", CORBA::_tc_char}, {"c", CORBA::_tc_char}});
  // Within single quotes the single quote is the one to escape and the double quote stands bare,
  // the reverse of the rule for texts.
  const std::string text = "{a: '\\'', b: '\"', c: '\\xfe'}";
  const Bytes8 bytes = rt::encode(tc, text);
  // Chars need no alignment, so the three values take exactly three bytes.
  EXPECT_EQ(bytes, (Bytes8{'\'', '"', 0xfe}));
  EXPECT_EQ(decodeBytes(tc, bytes, kNative), text);
}

TEST(RecordTextOtherKinds, every_truncation_is_refused) {
  // This extends the cuts to strings, arrays, enums, 64-bit integers and single chars, which the
  // generated sample records above do not have between them.
  for (Order o : kOrders) expectEveryCutRefused(extraType(), extraBytes(o), o);
}

TEST(RecordTextOtherKinds, enumerator_beyond_the_enum_is_refused) {
  CORBA::TypeCode_ptr tc = makeStruct("Paint", {{"colour", colourType()}});
  // Three is the first value past blue, which is 2, so an off-by-one in the range check would let
  // it through.
  const std::string message = errorOf([&] { decodeBytes(tc, Bytes().u32(3).b, Order::Little); });
  EXPECT_EQ(message.rfind("colour: enumerator 3 is out of range for Colour (3 enumerators)", 0), 0u) << message;
}

TEST(RecordTextOtherKinds, malformed_strings_are_refused) {
  CORBA::TypeCode_ptr tc = makeStruct("Named", {{"name", CORBA::_tc_string}});
  // The count of 3 fits the bytes, but the last one is 'c' where the terminating NUL belongs.
  const Bytes8 no_nul = Bytes().u32(3).u8('a').u8('b').u8('c').b;
  // A string's count includes its NUL, so even an empty string has 1 and a count of 0 is
  // malformed.
  const Bytes8 zero_length = Bytes().u32(0).b;
  for (const Bytes8& bytes : {no_nul, zero_length}) {
    const std::string message = errorOf([&] { decodeBytes(tc, bytes, Order::Little); });
    EXPECT_EQ(message.rfind("name: ", 0), 0u) << message;
  }
}

TEST(RecordTextOtherKinds, bounded_sequence_longer_than_its_bound_is_refused) {
  CORBA::TypeCode_ptr tc = makeStruct("Pair", {{"pair", keep(orb()->create_sequence_tc(2, CORBA::_tc_short))}});
  // All three elements are present, so the bytes would suffice; it is the type's bound of 2 that
  // refuses them.
  const std::string message = errorOf([&] { decodeBytes(tc, Bytes().u32(3).u16(1).u16(2).u16(3).b, Order::Little); });
  EXPECT_EQ(message.rfind("pair: sequence length 3 exceeds its bound 2", 0), 0u) << message;
}

// Integer kinds at both ends of their range and one step beyond.
struct IntegerCase {
  const char* kind;
  // A plain function pointer; the lambdas in the table capture nothing and so convert to it.
  CORBA::TypeCode_ptr (*tc)();
  // Used as the input, as the expected output when it fits, and as part of the test name, so it
  // must be in the form that the decoder prints.
  std::string value;
  bool fits;
};

std::ostream& operator<<(std::ostream& os, const IntegerCase& c) { return os << c.kind << " " << c.value; }

std::vector<IntegerCase> integerCases() {
  const auto s = [] { return CORBA::_tc_short; };
  const auto us = [] { return CORBA::_tc_ushort; };
  const auto l = [] { return CORBA::_tc_long; };
  const auto ul = [] { return CORBA::_tc_ulong; };
  const auto ll = [] { return CORBA::_tc_longlong; };
  const auto ull = [] { return CORBA::_tc_ulonglong; };
  const auto o = [] { return CORBA::_tc_octet; };
  // The values stand in pairs around a limit: 32767 fits a short and 32768 does not. For unsigned
  // kinds the sign itself is refused, so "-0" counts as out of range although its value is zero.
  return {
      {"short", s, "-32768", true},
      {"short", s, "32767", true},
      {"short", s, "-32769", false},
      {"short", s, "32768", false},
      {"unsigned_short", us, "0", true},
      {"unsigned_short", us, "65535", true},
      {"unsigned_short", us, "-1", false},
      {"unsigned_short", us, "65536", false},
      {"long", l, "-2147483648", true},
      {"long", l, "2147483647", true},
      {"long", l, "-2147483649", false},
      {"long", l, "2147483648", false},
      {"unsigned_long", ul, "4294967295", true},
      {"unsigned_long", ul, "4294967296", false},
      {"unsigned_long", ul, "-0", false},
      {"long_long", ll, "-9223372036854775808", true},
      {"long_long", ll, "9223372036854775807", true},
      {"long_long", ll, "-9223372036854775809", false},
      {"long_long", ll, "9223372036854775808", false},
      {"unsigned_long_long", ull, "18446744073709551615", true},
      {"unsigned_long_long", ull, "18446744073709551616", false},
      {"unsigned_long_long", ull, "-1", false},
      {"octet", o, "0", true},
      {"octet", o, "255", true},
      {"octet", o, "256", false},
  };
}

class IntegerRange : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerRange, is_checked_for_the_kind) {
  const auto& c = GetParam();
  // The encoder takes records, so the single value is wrapped in a struct with one member v, which
  // also gives the error its path.
  CORBA::TypeCode_ptr tc = makeStruct("One", {{"v", c.tc()}});
  const std::string text = "{v: " + c.value + "}";
  if (c.fits) {
    // Comparing the text after a round trip shows that the value at the limit was stored whole and
    // not merely accepted.
    EXPECT_EQ(decodeBytes(tc, rt::encode(tc, text), kNative), text);
  } else {
    const std::string message = errorOf([&] { rt::encode(tc, text); });
    // The message repeats the number as it was written, for example "v: 32768 is out of range for
    // ".
    EXPECT_EQ(message.rfind("v: " + c.value + " is out of range for ", 0), 0u) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(RecordText, IntegerRange, ::testing::ValuesIn(integerCases()), [](const auto& tp) {
  std::string v = tp.param.value;
  for (char& ch : v) {
    // A minus sign is not allowed in a test name. Turning it into m rather than dropping it keeps
    // short_m32768 apart from short_32768, as names must be unique.
    if (ch == '-') ch = 'm';
  }
  return std::string(tp.param.kind) + "_" + v;
});

TEST(RecordTextOtherKinds, text_errors_name_the_member) {
  const struct {
    const char* text;
    const char* expected_start;
  } cases[] = {
      {"{triple: [1, 2]}", "triple: the array needs exactly 3 elements, found 2"},
      {"{triple: [1, 2, 3, 4]}", "triple: the array needs exactly 3 elements, found more"},
      {"{grid: [[1, 2, 3]]}", "grid: the array needs exactly 2 elements, found 1"},
      {"{grid: [[1, 2, 3], [4, 5]]}", "grid[1]: the array needs exactly 3 elements, found 2"},
      {"{colour: purple}", "colour: expected an enumerator of Colour (red, green, blue), found 'purple"},
      {"{tag: \"abcde\"}", "tag: the string has 5 characters, more than its bound 4"},
      {"{pair: [1, 2, 3]}", "pair: the sequence is bounded to 2 elements"},
      {"{name: \"a\\x00b\"}", "name: a string cannot hold a NUL character"},
      {"{c: 'ab'}", "c: expected exactly one character, found 2"},
      {"{c: \"a\"}", "c: expected a character in single quotes"},
      {"{c: 'a}", "c: unterminated character"},
      {"{ull: -1}", "ull: -1 is out of range for unsigned long long"},
  };
  for (const auto& c : cases) {
    const std::string message = errorOf([&] { rt::encode(extraType(), c.text); });
    // The offending text is printed with the message, since the cases in this loop have no names
    // of their own.
    EXPECT_EQ(message.rfind(c.expected_start, 0), 0u) << c.text << " -> " << message;
  }
}

// Kinds that the records never use are refused by name, on both sides.
struct UnsupportedCase {
  const char* kind;
  // A function, so that union and fixed types, which need orb(), are created when the test asks
  // for them and not while the table is being built.
  std::function<CORBA::TypeCode_ptr()> tc;
};

std::ostream& operator<<(std::ostream& os, const UnsupportedCase& c) { return os << c.kind; }

CORBA::TypeCode_ptr unionType() {
  CORBA::UnionMemberSeq members;
  members.length(1);
  members[0].name = CORBA::string_dup("n");
  // The label is an Any and has to hold a value of the discriminator's type, which is long here.
  members[0].label <<= CORBA::Long(1);
  // The member releases its type code later, so the shared constant is given one more reference.
  members[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
  return keep(orb()->create_union_tc("IDL:Test/U:1.0", "U", CORBA::_tc_long, members));
}

std::vector<UnsupportedCase> unsupportedCases() {
  return {
      {"union", unionType},
      {"any", [] { return CORBA::_tc_any; }},
      {"object reference", [] { return CORBA::_tc_Object; }},
      {"wchar", [] { return CORBA::_tc_wchar; }},
      {"wstring", [] { return CORBA::_tc_wstring; }},
      {"fixed", [] { return keep(orb()->create_fixed_tc(5, 2)); }},
      {"TypeCode", [] { return CORBA::_tc_TypeCode; }},
      {"long double", [] { return CORBA::_tc_longdouble; }},
  };
}

class UnsupportedKind : public ::testing::TestWithParam<UnsupportedCase> {};

TEST_P(UnsupportedKind, is_named_when_encoding_and_decoding) {
  const auto& c = GetParam();
  // The unsupported type is the element of an unbounded sequence, which a bound of 0 stands for.
  // This makes it possible to have a record that contains no value of that type at all.
  CORBA::TypeCode_ptr tc =
      makeStruct("Holder", {{"n", CORBA::_tc_long}, {"x", keep(orb()->create_sequence_tc(0, c.tc()))}});
  const std::string expected = std::string("x[]: the text form does not support the type kind '") + c.kind + "'";
  // The text omits x, so no element would be encoded. The refusal must come from the type itself,
  // and the path is x[] because there is no index to name.
  const std::string on_encode = errorOf([&] { rt::encode(tc, "{n: 1}"); });
  EXPECT_EQ(on_encode.rfind(expected, 0), 0u) << on_encode;
  // The bytes are n = 1 and an element count of 0, so again no value of the unsupported kind is
  // present.
  const std::string on_decode = errorOf([&] { decodeBytes(tc, Bytes().u32(1).u32(0).b, Order::Little); });
  EXPECT_EQ(on_decode.rfind(expected, 0), 0u) << on_decode;
}

INSTANTIATE_TEST_SUITE_P(RecordText, UnsupportedKind, ::testing::ValuesIn(unsupportedCases()), [](const auto& tp) {
  std::string n = tp.param.kind;
  for (char& ch : n) {
    // "object reference" and "long double" contain a space, which a test name may not.
    if (ch == ' ') ch = '_';
  }
  return n;
});

TEST(RecordTextTypes, recursive_type_is_refused_not_followed_forever) {
  // A placeholder that stands for the enclosing type with the same repository id. It must
  // therefore match the id that makeStruct forms from "Tree", or the recursion would not close.
  CORBA::TypeCode_ptr self = keep(orb()->create_recursive_tc("IDL:Test/Tree:1.0"));
  CORBA::TypeCode_ptr tree = makeStruct("Tree", {{"kids", keep(orb()->create_sequence_tc(0, self))}});
  // The empty text asks for no kids, yet the type refers to itself without end. A limit on nesting
  // depth stops the walk through it, and the message reports that limit.
  const std::string message = errorOf([&] { rt::encode(tree, "{}"); });
  EXPECT_NE(message.find("nests deeper than"), std::string::npos) << message;
}

TEST(RecordTextTypes, nil_type_code_is_refused) {
  // A nil type code must be caught before it is used. The whole message is compared, and the
  // decode call below has a null buffer of size 0, so the type is reported ahead of the missing
  // data.
  EXPECT_EQ(errorOf([] { rt::encode(CORBA::TypeCode::_nil(), "{}"); }), "record: no type code given");
  EXPECT_EQ(errorOf([] { rt::decode(CORBA::TypeCode::_nil(), nullptr, 0, true); }), "record: no type code given");
}

}  // namespace
