// Data ports inside one process: buffer order, a full buffer, the first
// connection rule, listeners, type checks and malformed samples.
#include "morlet/DataTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorletDataTypes.hh"

namespace {

// Sends samples through out-ports and in-ports and checks what the reader's record holds
// afterwards. A port is made over a record: write() takes the out-port's record or a given sample,
// a connection buffers it at the in-port, and read() moves the oldest one into the in-port's
// record. connectLocal returns the connection's id, or an empty string and an error text on
// refusal. That id is what the tests pass to morlet::transport() to play another process, which
// delivers encoded or split samples, and to ask for unread and dropped counts.
RTC::TimedLong sample(CORBA::Long v) {
  RTC::TimedLong r;
  r.tm.sec = static_cast<CORBA::ULong>(v);
  r.tm.nsec = 0;
  r.data = v;
  return r;
}

// The ports refer to the records, so the records must be declared first: members are built in this
// order and destroyed in reverse. The ports are not connected yet; each test does that itself.
struct Pair {
  RTC::TimedLong out_record{};
  RTC::TimedLong in_record{};
  RTC::OutPort<RTC::TimedLong> out{"out", out_record};
  RTC::InPort<RTC::TimedLong> in{"in", in_record};
};

class Recorder : public RTC::ConnectorDataListenerT<RTC::TimedLong> {
 public:
  explicit Recorder(std::vector<CORBA::Long>& seen) : seen_(seen) {}
  void operator()(const RTC::ConnectorInfo&, const RTC::TimedLong& data) override { seen_.push_back(data.data); }

 private:
  // Belongs to the test and is only referred to here, so it has to exist for as long as samples
  // may still arrive.
  std::vector<CORBA::Long>& seen_;
};

class Thrower : public RTC::ConnectorDataListenerT<RTC::TimedLong> {
 public:
  void operator()(const RTC::ConnectorInfo&, const RTC::TimedLong&) override { throw std::runtime_error("listener"); }
};

}  // namespace

TEST(DataPort, read_takes_the_oldest_unread_sample_first) {
  Pair p;
  EXPECT_TRUE(p.in.isEmpty()) << "no connection";
  EXPECT_FALSE(p.in.isNew());
  ASSERT_FALSE(morlet::connectLocal(p.out, p.in, "", nullptr).empty());
  EXPECT_TRUE(p.in.isEmpty());
  for (int v = 1; v <= 3; ++v) p.out.write(sample(v));
  EXPECT_TRUE(p.in.isNew());
  std::vector<CORBA::Long> got;
  while (p.in.read()) got.push_back(p.in_record.data);
  EXPECT_EQ(got, (std::vector<CORBA::Long>{1, 2, 3}));
  EXPECT_TRUE(p.in.isEmpty());
  // A value no sample carried, so a read that finds nothing but still writes the record would be
  // noticed.
  p.in_record.data = 99;
  EXPECT_FALSE(p.in.read());
  EXPECT_EQ(p.in_record.data, 99) << "record unchanged when nothing is read";
}

TEST(DataPort, full_buffer_overwrites_the_oldest_unread_sample) {
  Pair p;
  morlet::connectLocal(p.out, p.in, "", nullptr);
  // Six more than the buffer holds: samples 1 to 6 are overwritten, which makes 7 the oldest one
  // left whatever the buffer's length is.
  const int n = static_cast<int>(morlet::InPortBase::kBufferLength) + 6;
  for (int v = 1; v <= n; ++v) p.out.write(sample(v));
  std::vector<CORBA::Long> got;
  while (p.in.read()) got.push_back(p.in_record.data);
  ASSERT_EQ(got.size(), morlet::InPortBase::kBufferLength);
  EXPECT_EQ(got.front(), 7);
  EXPECT_EQ(got.back(), n) << "the newest sample always gets in";
}

TEST(DataPort, is_new_and_read_look_at_the_first_connection_only) {
  RTC::TimedLong a_rec{}, b_rec{}, in_rec{};
  RTC::OutPort<RTC::TimedLong> a("a", a_rec), b("b", b_rec);
  RTC::InPort<RTC::TimedLong> in("in", in_rec);
  const auto first = morlet::connectLocal(a, in, "", nullptr);
  morlet::connectLocal(b, in, "", nullptr);
  // Goes to the second connection's own buffer. The in-port does not report it while the first
  // connection exists, but it is kept, and the last read of this test gets it.
  b.write(sample(5));
  EXPECT_FALSE(in.isNew());
  EXPECT_TRUE(in.isEmpty());
  EXPECT_FALSE(in.read());
  a.write(sample(6));
  ASSERT_TRUE(in.read());
  EXPECT_EQ(in_rec.data, 6);

  // With the first connection gone, the second one is the first.
  EXPECT_TRUE(morlet::disconnect(a, in, first));
  ASSERT_TRUE(in.read());
  EXPECT_EQ(in_rec.data, 5);
}

TEST(DataPort, listeners_see_every_buffer_write_and_a_throwing_one_harms_nothing) {
  Pair p;
  std::vector<CORBA::Long> seen;
  // Added ahead of the Recorder, so that the exception comes first and the Recorder must still be
  // called for the same sample.
  p.in.addConnectorDataListener(RTC::ON_BUFFER_WRITE, new Thrower, true);
  p.in.addConnectorDataListener(RTC::ON_BUFFER_WRITE, new Recorder(seen), true);
  morlet::connectLocal(p.out, p.in, "", nullptr);
  for (int v = 1; v <= 70; ++v) p.out.write(sample(v));
  ASSERT_EQ(seen.size(), 70u) << "a listener fires on every write, also into a full buffer";
  EXPECT_EQ(seen.back(), 70);
  ASSERT_TRUE(p.in.read());
  // Of 70 samples the first 6 are gone, so the buffer kept 64. Unlike the test of the full buffer,
  // this one has the length written into its numbers and must change if kBufferLength does.
  EXPECT_EQ(p.in_record.data, 7);
}

TEST(DataPort, ports_of_types_with_one_name_do_not_connect) {
  RTC::TimedState state_rec{};
  RTC::TimedLong long_rec{};
  RTC::OutPort<RTC::TimedState> out("out", state_rec);
  RTC::InPort<RTC::TimedLong> in("in", long_rec);
  std::string error;
  EXPECT_TRUE(morlet::connectLocal(out, in, "", &error).empty());
  EXPECT_NE(error.find("IDL:RTC/TimedState:1.0"), std::string::npos) << error;
  EXPECT_EQ(out.dataType().name, "TimedState");
}

TEST(DataPort, malformed_encoded_sample_is_dropped_and_the_buffer_kept) {
  Pair p;
  const auto id = morlet::connectLocal(p.out, p.in, "", nullptr);
  p.out.write(sample(1));
  // Five bytes, where a TimedLong takes twelve: two 4-byte stamp fields and a 4-byte value.
  // Decoding runs out in the middle of the second field.
  const unsigned char truncated[] = {1, 0, 0, 0, 2};
  EXPECT_FALSE(morlet::transport(p.in).deliverEncoded(id, truncated, sizeof truncated, true));

  cdrMemoryStream good;
  sample(2) >>= good;
  // The stream encodes in this machine's byte order, so the last argument, which says whether the
  // bytes are little-endian, is taken from omniORB's own constant.
  EXPECT_TRUE(morlet::transport(p.in).deliverEncoded(id, good.bufPtr(), good.bufSize(), omni::myByteOrder != 0));
  EXPECT_FALSE(morlet::transport(p.in).deliverEncoded("no-such-connection", good.bufPtr(), good.bufSize(), true));

  std::vector<CORBA::Long> got;
  while (p.in.read()) got.push_back(p.in_record.data);
  // Neither the truncated sample nor the one for an unknown connection left a gap or a half-filled
  // entry between the two good ones.
  EXPECT_EQ(got, (std::vector<CORBA::Long>{1, 2}));
}

TEST(DataPort, sequences_are_copied_not_shared) {
  RTC::TimedDoubleSeq out_rec, in_rec;
  RTC::OutPort<RTC::TimedDoubleSeq> out("out", out_rec);
  RTC::InPort<RTC::TimedDoubleSeq> in("in", in_rec);
  morlet::connectLocal(out, in, "", nullptr);
  out_rec.tm.sec = out_rec.tm.nsec = 0;
  out_rec.data.length(2);
  out_rec.data[0] = 1.0;
  out_rec.data[1] = 2.0;
  out.write();
  // Changes the writer's record after the write. If the buffer shared the sequence's memory, the
  // reader would get -1 instead of 1.
  out_rec.data[0] = -1.0;
  ASSERT_TRUE(in.read());
  ASSERT_EQ(in_rec.data.length(), 2u);
  EXPECT_EQ(in_rec.data[0], 1.0);
}

TEST(DataPort, large_and_small_records_copy_intact_both_ways) {
  // Large records are copied through their encoded form, small ones by
  // assignment: both must give back exactly what was written.
  for (const CORBA::ULong count : {3u, 5000u}) {
    // With 16 + 8n bytes per record, the two counts give 40 and 40016 bytes.
    RTC::TimedDoubleSeq out_record, in_record;
    RTC::OutPort<RTC::TimedDoubleSeq> out("out", out_record);
    RTC::InPort<RTC::TimedDoubleSeq> in("in", in_record);
    ASSERT_FALSE(morlet::connectLocal(out, in, "", nullptr).empty());
    for (int round = 0; round < 2; ++round) {
      out_record.tm.sec = 10 + round;
      // The second round is one element shorter, for example 3 and then 2, so a length left over
      // from the first sample would be caught. Both samples are written before either is read.
      out_record.data.length(count - round);
      for (CORBA::ULong i = 0; i < out_record.data.length(); ++i) out_record.data[i] = i * 0.5 + round;
      out.write();
    }
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(in.read());
      EXPECT_EQ(in_record.tm.sec, 10u + round);
      ASSERT_EQ(in_record.data.length(), count - round) << count;
      bool same = true;
      // Exact comparison is fine because halves of small whole numbers have exact doubles. One
      // flag gathers the result, so a bad copy gives one failure and not thousands.
      for (CORBA::ULong i = 0; i < in_record.data.length(); ++i) same = same && in_record.data[i] == i * 0.5 + round;
      EXPECT_TRUE(same) << count;
    }
  }
}

namespace {

// Port limits of a test's own, the defaults again afterwards.
class LimitsFor {
 public:
  // The limits in force are saved before the body replaces them, since members are initialised
  // first. The destructor puts them back even when an ASSERT leaves the test early, so later tests
  // in the same process are not affected.
  LimitsFor(std::size_t bytes, std::size_t connections) : saved_(morlet::portLimits()) {
    morlet::PortLimits limits;
    limits.port_bytes = bytes;
    limits.connections_per_port = connections;
    morlet::setPortLimits(limits);
  }
  ~LimitsFor() { morlet::setPortLimits(saved_); }

 private:
  morlet::PortLimits saved_;
};

struct ByteLimitCase {
  const char* name;
  std::size_t limit;
  CORBA::ULong doubles;  // per sample
  // The test expects the other 20 - kept samples to be counted as dropped.
  std::size_t kept;      // newest samples left unread out of 20
};

class ByteLimits : public ::testing::TestWithParam<ByteLimitCase> {};

}  // namespace

// A sample of n doubles is 16 + 8n bytes in CDR: two 4-byte stamp fields, a
// 4-byte count, 4 bytes of padding to the doubles' 8-byte boundary.
TEST_P(ByteLimits, a_buffer_holds_the_newest_samples_within_its_byte_limit) {
  const ByteLimitCase& c = GetParam();
  // Made before the ports and the connection, so that both come into being under the new limits.
  LimitsFor limits(c.limit, 32);
  RTC::TimedDoubleSeq out_record, in_record;
  RTC::OutPort<RTC::TimedDoubleSeq> out("out", out_record);
  RTC::InPort<RTC::TimedDoubleSeq> in("in", in_record);
  const std::string id = morlet::connectLocal(out, in, "", nullptr);
  ASSERT_FALSE(id.empty());
  out_record.tm.nsec = 0;
  out_record.data.length(c.doubles);
  for (CORBA::ULong i = 0; i < c.doubles; ++i) out_record.data[i] = i;
  for (CORBA::ULong n = 1; n <= 20; ++n) {
    // The stamp numbers the samples from 1 to 20, which lets the test tell which of them survived.
    out_record.tm.sec = n;
    out.write();
  }
  // With 1000 doubles a sample has 16 + 8000 = 8016 bytes. Under a limit of 20000 two fit (16032)
  // and a third does not (24048), so 2 stay unread and 18 are dropped.
  EXPECT_EQ(morlet::transport(in).unread(id), c.kept);
  EXPECT_EQ(morlet::transport(in).dropped(id), 20 - c.kept);
  std::vector<CORBA::ULong> got;
  while (in.read()) got.push_back(in_record.tm.sec);
  ASSERT_EQ(got.size(), c.kept);
  // Nothing was read in this case, and front() and back() must not be called on an empty vector.
  if (c.kept == 0) return;
  // For 2 kept samples this is 20 - 2 + 1 = 19, so the reader gets 19 and 20.
  EXPECT_EQ(got.front(), 20 - c.kept + 1) << "the oldest unread samples went first";
  EXPECT_EQ(got.back(), 20u);
  EXPECT_EQ(in_record.data.length(), c.doubles);
}

// The cases around 8016 bytes pin the edge: a sample exactly as large as the limit is kept, and
// with one byte less room none gets in. In the last case a sample has 24 bytes, so all 20 take
// 480.
INSTANTIATE_TEST_SUITE_P(Table, ByteLimits,
                         ::testing::Values(ByteLimitCase{"two_fit_three_do_not", 20000, 1000, 2},  // 2 x 8016 <= 20000
                                           ByteLimitCase{"twelve_fit", 100000, 1000, 12},  // 12 x 8016 <= 100000
                                           ByteLimitCase{"one_fits_exactly", 8016, 1000, 1},
                                           ByteLimitCase{"a_sample_larger_than_the_limit_never_gets_in", 8015, 1000, 0},
                                           ByteLimitCase{"small_samples_all_fit", 1 << 20, 1, 20}),
                         [](const ::testing::TestParamInfo<ByteLimitCase>& param) { return param.param.name; });

TEST(DataPort, a_port_takes_as_many_connections_as_the_limit_says) {
  LimitsFor limits(1 << 20, 3);
  RTC::TimedLong in_record{}, out_record{};
  RTC::InPort<RTC::TimedLong> in("in", in_record);
  RTC::OutPort<RTC::TimedLong> a("a", out_record), b("b", out_record), c("c", out_record), d("d", out_record);
  for (auto* out : {&a, &b, &c}) ASSERT_FALSE(morlet::connectLocal(*out, in, "", nullptr).empty());
  std::string error;
  EXPECT_TRUE(morlet::connectLocal(d, in, "", &error).empty());
  EXPECT_NE(error.find("has 3 connections, as many as it takes (ports.connections_max)"), std::string::npos) << error;
  EXPECT_EQ(morlet::transport(in).connections().size(), 3u);
  // The out-port has to be as it was before the refused attempt. The next part depends on it: a
  // leftover sink would use up one of d's three places.
  EXPECT_TRUE(morlet::transport(d).sinks().empty()) << "nothing half-made";

  // Now the out-port is the side that is full. Fresh in-ports are needed because "in" has reached
  // its own limit and would refuse for that reason.
  RTC::InPort<RTC::TimedLong> w("w", in_record), x("x", in_record), y("y", in_record), z("z", in_record);
  for (auto* reader : {&w, &x, &y}) ASSERT_FALSE(morlet::connectLocal(d, *reader, "", nullptr).empty());
  EXPECT_TRUE(morlet::connectLocal(d, z, "", &error).empty());
  EXPECT_NE(error.find("ports.connections_max"), std::string::npos) << error;
  EXPECT_TRUE(morlet::transport(z).connections().empty()) << "the refused connection left nothing at the in-port";
}

TEST(DataPort, timed_sequences_read_whole_as_their_buffers_go_round) {
  RTC::TimedOctetSeq out_record, in_record;
  RTC::OutPort<RTC::TimedOctetSeq> out("out", out_record);
  RTC::InPort<RTC::TimedOctetSeq> in("in", in_record);
  ASSERT_FALSE(morlet::connectLocal(out, in, "", nullptr).empty());
  // Lengths that shrink and grow, written two at a time, so that buffers
  // handed from reader to port and back meet samples of every size.
  const std::vector<CORBA::ULong> lengths = {921600, 0, 5000, 1, 921600, 70000};
  // Takes the lengths in pairs: 921600 with 0, 5000 with 1, 921600 with 70000. Two samples are
  // therefore waiting at once, and buffers freed by one pair can serve the next.
  for (std::size_t k = 0; k + 1 < lengths.size(); k += 2) {
    for (std::size_t j = k; j < k + 2; ++j) {
      out_record.tm.sec = static_cast<CORBA::ULong>(j);
      out_record.tm.nsec = 9;
      out_record.data.length(lengths[j]);
      // The sample's number is added to each byte, so bytes left in a reused buffer from another
      // sample do not pass for the right ones.
      for (CORBA::ULong i = 0; i < lengths[j]; ++i) out_record.data[i] = static_cast<CORBA::Octet>(i + j);
      out.write();
    }
    out_record.data.length(3);  // the writer's record changes after its writes
    for (std::size_t j = k; j < k + 2; ++j) {
      ASSERT_TRUE(in.read());
      EXPECT_EQ(in_record.tm.sec, j);
      EXPECT_EQ(in_record.tm.nsec, 9u);
      ASSERT_EQ(in_record.data.length(), lengths[j]);
      bool same = true;
      for (CORBA::ULong i = 0; i < lengths[j]; ++i)
        same = same && in_record.data[i] == static_cast<CORBA::Octet>(i + j);
      EXPECT_TRUE(same) << "sample " << j;
    }
  }
}

TEST(DataPort, a_reader_record_over_a_buffer_it_does_not_own_is_filled_in_place) {
  RTC::TimedDoubleSeq out_record, in_record;
  RTC::OutPort<RTC::TimedDoubleSeq> out("out", out_record);
  RTC::InPort<RTC::TimedDoubleSeq> in("in", in_record);
  ASSERT_FALSE(morlet::connectLocal(out, in, "", nullptr).empty());
  std::vector<CORBA::Double> mine(8, -1.0);
  // The last argument, false, means the sequence does not own the memory: it may write into it but
  // must not free it. It has room for 8 elements, so the 4 that arrive fit without a new buffer.
  in_record.data.replace(8, 8, mine.data(), false);
  out_record.tm.sec = out_record.tm.nsec = 0;
  out_record.data.length(4);
  for (CORBA::ULong i = 0; i < 4; ++i) out_record.data[i] = i + 0.5;
  out.write();
  ASSERT_TRUE(in.read());
  ASSERT_EQ(in_record.data.length(), 4u);
  EXPECT_EQ(in_record.data.get_buffer(), mine.data()) << "the reader's own buffer is kept";
  EXPECT_EQ(mine[3], 3.5);
}

// The three types that must be refused differ in shape: a TimedLong has a stamp but a single
// number, and a Time is the stamp alone. The question is put both to the type code at run time and
// to the template at compile time.
TEST(DataPort, only_records_of_a_stamp_and_one_sequence_of_numbers_count_as_timed_sequences) {
  EXPECT_TRUE(morlet::detail::wholeTimedSequence(RTC::_tc_TimedOctetSeq));
  EXPECT_TRUE(morlet::detail::wholeTimedSequence(RTC::_tc_TimedDoubleSeq));
  EXPECT_FALSE(morlet::detail::wholeTimedSequence(RTC::_tc_TimedLong));
  EXPECT_FALSE(morlet::detail::wholeTimedSequence(RTC::_tc_Time));
  EXPECT_FALSE(morlet::detail::TimedSequence<RTC::TimedLong>::value);
  EXPECT_TRUE(morlet::detail::TimedSequence<RTC::TimedOctetSeq>::value);
}

namespace {

// The head of a timed byte sequence as another process sends it: the stamp
// and the count in CDR, in the byte order asked for.
std::vector<unsigned char> frameHead(CORBA::ULong sec, CORBA::ULong nsec, CORBA::ULong count, bool little_endian) {
  std::vector<unsigned char> head;
  for (CORBA::ULong v : {sec, nsec, count}) {
    for (int b = 0; b < 4; ++b) {
      // Little-endian sends the lowest byte first, with shifts 0, 8, 16, 24; big-endian goes 24,
      // 16, 8, 0. A count of 11 becomes 11 0 0 0 or 0 0 0 11.
      const int shift = little_endian ? 8 * b : 8 * (3 - b);
      head.push_back(static_cast<unsigned char>(v >> shift));
    }
  }
  return head;
}

struct SplitCase {
  bool little_endian;
  // Decides whether the in-port may take over the body's memory or has to copy it.
  bool body_owns_buffer;
};

class SplitDelivery : public ::testing::TestWithParam<SplitCase> {};

}  // namespace

TEST(DataPort, only_timed_byte_sequences_travel_in_two_parts) {
  RTC::TimedOctetSeq frame;
  RTC::TimedDoubleSeq doubles;
  RTC::TimedLong single;
  RTC::InPort<RTC::TimedOctetSeq> frame_in("in", frame);
  RTC::OutPort<RTC::TimedOctetSeq> frame_out("out", frame);
  RTC::InPort<RTC::TimedDoubleSeq> doubles_in("in", doubles);
  RTC::OutPort<RTC::TimedDoubleSeq> doubles_out("out", doubles);
  RTC::OutPort<RTC::TimedLong> single_out("out", single);
  EXPECT_EQ(morlet::transport(frame_in).splitHead(), 12u) << "stamp (8) and count (4)";
  EXPECT_EQ(morlet::transport(frame_out).splitHead(), 12u);
  // Zero is the answer for a type that does not travel in two parts, though a sequence of doubles
  // is a timed sequence as well.
  EXPECT_EQ(morlet::transport(doubles_in).splitHead(), 0u);
  EXPECT_EQ(morlet::transport(doubles_out).splitHead(), 0u);
  EXPECT_EQ(morlet::transport(single_out).splitHead(), 0u);
  EXPECT_TRUE(morlet::detail::timedOctetSequence(RTC::_tc_TimedOctetSeq));
  EXPECT_FALSE(morlet::detail::timedOctetSequence(RTC::_tc_TimedDoubleSeq));
  EXPECT_FALSE(morlet::detail::timedOctetSequence(RTC::_tc_TimedLong));
}

TEST_P(SplitDelivery, the_record_gets_the_stamp_and_the_bytes_and_keeps_an_owned_buffer) {
  const SplitCase c = GetParam();
  RTC::TimedOctetSeq out_record, in_record;
  RTC::OutPort<RTC::TimedOctetSeq> out("out", out_record);
  RTC::InPort<RTC::TimedOctetSeq> in("in", in_record);
  const auto id = morlet::connectLocal(out, in, "", nullptr);
  ASSERT_FALSE(id.empty());

  constexpr CORBA::ULong n = 921600;
  // Declared before the body that borrows it, so it is destroyed after it.
  std::vector<CORBA::Octet> outside(n);  // a buffer the body only looks at
  _CORBA_Unbounded_Sequence_Octet body;
  if (c.body_owns_buffer) {
    // A length set on an empty sequence makes it allocate a buffer of its own, which it can then
    // hand on.
    body.length(n);
  } else {
    body.replace(n, n, outside.data(), false);
  }
  // The cast keeps the low 8 bits, so the pattern wraps: i = 37 gives 259, stored as 3.
  for (CORBA::ULong i = 0; i < n; ++i) body[i] = static_cast<CORBA::Octet>(i * 7);
  // Noted before the delivery, because an owned buffer has left the body by the time it is
  // compared.
  const CORBA::Octet* arrived = body.get_buffer();
  const auto head = frameHead(1700000000u, 123456789u, n, c.little_endian);

  ASSERT_TRUE(morlet::transport(in).deliverSplit(id, head.data(), head.size(), c.little_endian, body));
  ASSERT_TRUE(in.read());
  EXPECT_EQ(in_record.tm.sec, 1700000000u);
  EXPECT_EQ(in_record.tm.nsec, 123456789u);
  ASSERT_EQ(in_record.data.length(), n);
  bool same = true;
  for (CORBA::ULong i = 0; i < n; ++i) same = same && in_record.data[i] == static_cast<CORBA::Octet>(i * 7);
  EXPECT_TRUE(same);
  if (c.body_owns_buffer) {
    // The same address in the reader's record means that neither deliverSplit() nor read() copied
    // the 921600 bytes.
    EXPECT_EQ(in_record.data.get_buffer(), arrived) << "the buffer the bytes came in is kept, not copied";
    EXPECT_EQ(body.length(), 0u) << "the body gave its buffer away";
  } else {
    EXPECT_NE(in_record.data.get_buffer(), arrived) << "a buffer the body does not own is copied";
    EXPECT_EQ(body.length(), n) << "and left as it was";
  }
}

// All four combinations run, since the byte order concerns the head alone and must make no
// difference to who ends up with the buffer.
INSTANTIATE_TEST_SUITE_P(ByteOrderAndOwnership, SplitDelivery,
                         ::testing::Values(SplitCase{true, true}, SplitCase{false, true}, SplitCase{true, false},
                                           SplitCase{false, false}),
                         [](const ::testing::TestParamInfo<SplitCase>& p) {
                           return std::string(p.param.little_endian ? "little_endian" : "big_endian") +
                                  (p.param.body_owns_buffer ? "_owned_buffer" : "_borrowed_buffer");
                         });

TEST(DataPort, a_split_sample_that_does_not_fit_is_dropped_and_the_buffer_kept) {
  RTC::TimedOctetSeq out_record, in_record;
  RTC::OutPort<RTC::TimedOctetSeq> out("out", out_record);
  RTC::InPort<RTC::TimedOctetSeq> in("in", in_record);
  const auto id = morlet::connectLocal(out, in, "", nullptr);
  // This good sample waits in the buffer during all the refusals and has to come out unchanged at
  // the end.
  out_record.tm.sec = 1;
  out_record.data.length(2);
  out.write();

  const bool le = omni::myByteOrder != 0;
  auto bodyOf = [](CORBA::ULong length) {
    _CORBA_Unbounded_Sequence_Octet body;
    body.length(length);
    return body;
  };
  auto body = bodyOf(10);
  // The head announces one byte more than the body brings. Connection, head length and byte order
  // are right, so the count is the only reason to refuse.
  const auto counts_more = frameHead(2, 0, 11, le);
  EXPECT_FALSE(morlet::transport(in).deliverSplit(id, counts_more.data(), counts_more.size(), le, body))
      << "count 11, body 10";
  EXPECT_EQ(body.length(), 10u) << "a refused body keeps its bytes";
  // This head is complete and matches the body. The next call passes it one byte short, and the
  // one after passes it whole but with an unknown id, so each refusal has a single cause.
  const auto short_head = frameHead(2, 0, 10, le);
  EXPECT_FALSE(morlet::transport(in).deliverSplit(id, short_head.data(), short_head.size() - 1, le, body))
      << "head of 11 bytes";
  EXPECT_FALSE(
      morlet::transport(in).deliverSplit("no-such-connection", short_head.data(), short_head.size(), le, body));

  RTC::TimedLong long_out{}, long_in{};
  RTC::OutPort<RTC::TimedLong> lout("out", long_out);
  RTC::InPort<RTC::TimedLong> lin("in", long_in);
  const auto lid = morlet::connectLocal(lout, lin, "", nullptr);
  // Here the id exists and head and body agree with each other; only the port's data type is wrong
  // for a split delivery.
  EXPECT_FALSE(morlet::transport(lin).deliverSplit(lid, short_head.data(), short_head.size(), le, body))
      << "a record that is not a timed byte sequence never comes in two parts";
  EXPECT_FALSE(lin.read());

  // Reads the sample from the start of the test, with its stamp 1 and 2 bytes; the read after it
  // must find the buffer empty.
  ASSERT_TRUE(in.read());
  EXPECT_EQ(in_record.tm.sec, 1u);
  EXPECT_EQ(in_record.data.length(), 2u);
  EXPECT_FALSE(in.read()) << "nothing of the refused samples reached the buffer";
}

namespace {

// What a listener saw of its own port while it was told of a sample.
struct SeenFromListener {
  // Compared with read_sec afterwards: the two are equal only if the sample announced is also the
  // one read.
  CORBA::ULong told = 0;  // the stamp of the sample it was told of
  bool is_new = false;
  bool read = false;
  CORBA::ULong read_sec = 0;
  CORBA::ULong read_length = 0;
};

// Reads the port it listens on, from inside the listener.
class ReadingListener : public RTC::ConnectorDataListenerT<RTC::TimedOctetSeq> {
 public:
  // The record must be the one the port was made with, since read() delivers into it and the
  // listener looks there for the result.
  ReadingListener(RTC::InPort<RTC::TimedOctetSeq>& port, RTC::TimedOctetSeq& record,
                  std::vector<SeenFromListener>& seen)
      : port_(port), record_(record), seen_(seen) {}
  void operator()(const RTC::ConnectorInfo&, const RTC::TimedOctetSeq& data) override {
    SeenFromListener s;
    s.told = data.tm.sec;
    // Has to be asked before read(), which takes the sample out and leaves the buffer empty.
    s.is_new = port_.isNew();
    s.read = port_.read();
    s.read_sec = record_.tm.sec;
    s.read_length = record_.data.length();
    seen_.push_back(s);
  }

 private:
  RTC::InPort<RTC::TimedOctetSeq>& port_;
  RTC::TimedOctetSeq& record_;
  std::vector<SeenFromListener>& seen_;
};

// How a sample reaches the buffer: from an out-port of this process, or
// from another process as one encoded record or in two parts.
enum class Arrival { Local, Encoded, Split };

// Pairs a way of arrival with the name its test gets.
struct ListenerCase {
  const char* name;
  Arrival arrival;
};

class ListenerReads : public ::testing::TestWithParam<ListenerCase> {};

}  // namespace

TEST_P(ListenerReads, the_sample_a_listener_is_told_of_is_in_the_buffer) {
  RTC::TimedOctetSeq out_record, in_record;
  RTC::OutPort<RTC::TimedOctetSeq> out("out", out_record);
  RTC::InPort<RTC::TimedOctetSeq> in("in", in_record);
  std::vector<SeenFromListener> seen;
  // Added before the connection is made, so the listener is in place for the first sample.
  in.addConnectorDataListener(RTC::ON_BUFFER_WRITE, new ReadingListener(in, in_record, seen), true);
  const auto id = morlet::connectLocal(out, in, "", nullptr);
  ASSERT_FALSE(id.empty());
  const bool le = omni::myByteOrder != 0;
  for (CORBA::ULong sec = 1; sec <= 3; ++sec) {
    // Lengths of 1000, 2000 and 3000 differ from sample to sample, so the length read shows,
    // beside the stamp, which sample it was.
    const CORBA::ULong n = 1000 * sec;
    out_record.tm.sec = sec;
    out_record.tm.nsec = 0;
    out_record.data.length(n);
    for (CORBA::ULong i = 0; i < n; ++i) out_record.data[i] = static_cast<CORBA::Octet>(i);
    switch (GetParam().arrival) {
      case Arrival::Local: out.write(); break;
      case Arrival::Encoded: {
        cdrMemoryStream bytes;
        out_record >>= bytes;
        ASSERT_TRUE(morlet::transport(in).deliverEncoded(id, bytes.bufPtr(), bytes.bufSize(), le));
        break;
      }
      case Arrival::Split: {
        // A copy with a buffer of its own: the delivery may take that buffer away, and out_record
        // keeps its bytes.
        _CORBA_Unbounded_Sequence_Octet body(out_record.data);
        const auto head = frameHead(sec, 0, n, le);
        ASSERT_TRUE(morlet::transport(in).deliverSplit(id, head.data(), head.size(), le, body));
        break;
      }
    }
  }
  // Stops the test if a call is missing, because the loop below indexes the three entries
  // directly.
  ASSERT_EQ(seen.size(), 3u);
  for (CORBA::ULong k = 0; k < 3; ++k) {
    SCOPED_TRACE("sample " + std::to_string(k + 1));
    EXPECT_EQ(seen[k].told, k + 1);
    EXPECT_TRUE(seen[k].is_new) << "isNew() in the listener";
    ASSERT_TRUE(seen[k].read) << "read() in the listener";
    EXPECT_EQ(seen[k].read_sec, k + 1) << "the sample read is the one told of";
    EXPECT_EQ(seen[k].read_length, 1000 * (k + 1));
  }
  // Had a sample entered the buffer only after its listener ran, the last one would still be
  // waiting here.
  EXPECT_TRUE(in.isEmpty()) << "each sample was read in its listener";
}

INSTANTIATE_TEST_SUITE_P(DataPort, ListenerReads,
                         ::testing::Values(ListenerCase{"from_this_process", Arrival::Local},
                                           ListenerCase{"encoded_from_another", Arrival::Encoded},
                                           ListenerCase{"in_two_parts_from_another", Arrival::Split}),
                         [](const ::testing::TestParamInfo<ListenerCase>& param) {
                           return std::string(param.param.name);
                         });
