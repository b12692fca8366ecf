// The controller protocol: checksum, frame layout, the parser's recovery
// from noise, and the records' little-endian layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "ServoProtocol.h"

namespace sp = servo_protocol;

namespace {

// Pins the protocol to literal bytes and then runs the encoder and the parser against each other.
// The helpers build a frame, encode it, drain a parser and compare frames; the parser tests feed
// encoded frames, whole or in pieces, mixed with noise. An error shared by encoder and parser
// would pass those round trips, which is why the layout tests spell out the expected bytes.
// Payloads given to makeFrame must fit in kMaxPayload, as it does not check.
sp::Frame makeFrame(std::uint8_t seq, std::uint8_t command, std::vector<std::uint8_t> payload) {
  sp::Frame f;
  f.seq = seq;
  f.command = command;
  f.length = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), f.payload.begin());
  return f;
}

std::vector<std::uint8_t> bytesOf(const sp::Frame& f) {
  std::uint8_t buf[sp::kMaxFrame];
  const std::size_t n = sp::encodeFrame(f, buf);
  return std::vector<std::uint8_t>(buf, buf + n);
}

// Stops at the first incomplete frame, whose bytes stay in the parser, so it can be called again
// after each further push.
std::vector<sp::Frame> parseAll(sp::FrameParser& parser) {
  std::vector<sp::Frame> frames;
  sp::Frame f;
  while (parser.next(f)) frames.push_back(f);
  return frames;
}

// Compares only the first length bytes of the payloads; what lies beyond them is not part of the
// frame.
bool sameFrame(const sp::Frame& a, const sp::Frame& b) {
  return a.seq == b.seq && a.command == b.command && a.length == b.length &&
         std::memcmp(a.payload.data(), b.payload.data(), a.length) == 0;
}

}  // namespace

TEST(ServoProtocol, crc_is_ccitt_false) {
  const char* check = "123456789";
  // 0x29B1 is the standard check value of this CRC for the nine ASCII digits; another initial
  // value or bit order would give a different result.
  EXPECT_EQ(sp::crc16(reinterpret_cast<const std::uint8_t*>(check), 9), 0x29B1);
}

TEST(ServoProtocol, frame_layout_is_sync_header_payload_crc_little_endian) {
  const auto bytes = bytesOf(makeFrame(7, sp::kSetVeloc, {0x34, 0x12, 0xFE, 0xFF}));
  // 5 header bytes, 4 of payload and 2 of crc.
  ASSERT_EQ(bytes.size(), 11u);
  EXPECT_EQ(bytes[0], 0xA5);
  EXPECT_EQ(bytes[1], 0x5A);
  EXPECT_EQ(bytes[2], 7);
  EXPECT_EQ(bytes[3], sp::kSetVeloc);
  EXPECT_EQ(bytes[4], 4);
  // The crc leaves out the two sync bytes: it starts at offset 2 and covers seq, command, length
  // and 4 payload bytes, 7 in all.
  const std::uint16_t crc = sp::crc16(bytes.data() + 2, 7);
  EXPECT_EQ(bytes[9], crc & 0xFF);
  EXPECT_EQ(bytes[10], crc >> 8);
}

TEST(ServoProtocol, parser_takes_a_frame_fed_byte_by_byte) {
  const sp::Frame sent = makeFrame(1, sp::kGetPosit | sp::kReplyBit, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  sp::FrameParser parser;
  sp::Frame got;
  for (std::uint8_t b : bytesOf(sent)) {
    // Asked before each of the 16 bytes goes in, so the empty parser and every cut of the frame
    // are covered.
    EXPECT_FALSE(parser.next(got)) << "no frame before its last byte";
    parser.push(&b, 1);
  }
  ASSERT_TRUE(parser.next(got));
  EXPECT_TRUE(sameFrame(got, sent));
  // A frame that was taken must be gone from the buffer and not be delivered twice.
  EXPECT_FALSE(parser.next(got));
}

TEST(ServoProtocol, parser_skips_noise_corrupt_frames_and_oversized_headers) {
  const sp::Frame first = makeFrame(1, sp::kSetMode, {3});
  const sp::Frame second = makeFrame(2, sp::kGetPosit, {});
  auto corrupt = bytesOf(makeFrame(9, sp::kSetMode, {0}));
  // Index 5 is the first byte after the header.
  corrupt[5] ^= 0x01;                                           // payload byte changed after the crc was made
  std::vector<std::uint8_t> stream = {0x00, 0xA5, 0xA5, 0x13};  // noise with a false sync byte
  stream.insert(stream.end(), corrupt.begin(), corrupt.end());
  // 255 is above kMaxPayload, so the header alone must be rejected. Only 16 bytes follow it here,
  // and a parser that waited for the announced payload would never reach the two good frames.
  stream.insert(stream.end(), {0xA5, 0x5A, 0x01, 0x02, 0xFF});  // announces 255 bytes
  const auto a = bytesOf(first);
  stream.insert(stream.end(), a.begin(), a.end());
  // The stream now reads A5 A5 5A, so the parser may drop only the first byte; skipping two would
  // lose the frame's own sync.
  stream.insert(stream.end(), {0xA5});  // a lone sync byte right before a frame
  const auto b = bytesOf(second);
  stream.insert(stream.end(), b.begin(), b.end());

  sp::FrameParser parser;
  parser.push(stream.data(), stream.size());
  const auto frames = parseAll(parser);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(sameFrame(frames[0], first));
  EXPECT_TRUE(sameFrame(frames[1], second));
}

TEST(ServoProtocol, parser_finds_every_frame_in_random_noise) {
  // The fixed seed makes each run use the same stream, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::vector<std::uint8_t> stream;
  std::vector<sp::Frame> sent;
  for (int i = 0; i < 200; ++i) {
    const int noise = static_cast<int>(rng() % 8);
    for (int k = 0; k < noise; ++k) stream.push_back(static_cast<std::uint8_t>(rng() % 256));
    std::vector<std::uint8_t> payload(rng() % 17);
    for (auto& p : payload) p = static_cast<std::uint8_t>(rng() % 256);
    // i stays below 200 and fits the byte without wrapping, so each sent frame has its own seq and
    // cannot be mistaken for another.
    sent.push_back(makeFrame(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(1 + rng() % 7), payload));
    const auto b = bytesOf(sent.back());
    stream.insert(stream.end(), b.begin(), b.end());
  }
  sp::FrameParser parser;
  std::vector<sp::Frame> got;
  for (std::size_t at = 0; at < stream.size();) {
    // Pieces of 1 to 13 bytes, cut to what is left, split many of the 7 to 23 byte frames over
    // several pushes.
    const std::size_t chunk = std::min<std::size_t>(1 + rng() % 13, stream.size() - at);
    parser.push(stream.data() + at, chunk);
    at += chunk;
    for (const auto& f : parseAll(parser)) got.push_back(f);
  }
  // Noise can only add frames by matching a 16-bit crc by chance; every sent
  // frame must be found, in order.
  std::size_t next = 0;
  for (const auto& f : got) {
    // Frames that do not match are stepped over. If a sent frame is missing, next stays at it and
    // the final count falls short.
    if (next < sent.size() && sameFrame(f, sent[next])) ++next;
  }
  EXPECT_EQ(next, sent.size());
}

TEST(ServoProtocol, config_wire_layout) {
  svm_config_t c{};
  c.version = 0x81;
  // The extremes and negative values show the byte order and sign: INT32_MIN becomes 00 00 00 80,
  // and -2 becomes FE FF FF FF.
  c.lower_limit = INT32_MIN;
  c.upper_limit = 0x01020304;
  c.enc_dir = -1;
  c.drive_dir = 1;
  c.calib_offset = -2;
  std::uint8_t out[sp::kConfigWireSize];
  sp::encodeConfig(c, out);
  const std::uint8_t expected[sp::kConfigWireSize] = {0x81, 0x00, 0x00, 0x00, 0x80, 0x04, 0x03, 0x02,
                                                      0x01, 0xFF, 0x01, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
  const svm_config_t back = sp::decodeConfig(out);
  // Compared field by field because svm_config_t has padding, whose bytes need not match.
  EXPECT_EQ(back.version, c.version);
  EXPECT_EQ(back.lower_limit, c.lower_limit);
  EXPECT_EQ(back.upper_limit, c.upper_limit);
  EXPECT_EQ(back.enc_dir, c.enc_dir);
  EXPECT_EQ(back.drive_dir, c.drive_dir);
  EXPECT_EQ(back.calib_offset, c.calib_offset);
}

TEST(ServoProtocol, param_wire_layout) {
  const svm_param_t p{10, 0x0201, 0, 50, 0xFFFF, 7, 8431, 65000};
  std::uint8_t out[sp::kParamWireSize];
  sp::encodeParam(p, out);
  // 8431 is 0x20EF and goes out as EF 20; 65000 is 0xFDE8 and goes out as E8 FD.
  const std::uint8_t expected[sp::kParamWireSize] = {10,   0,    0x01, 0x02, 0,    0,    50,   0,
                                                     0xFF, 0xFF, 7,    0,    0xEF, 0x20, 0xE8, 0xFD};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
  const svm_param_t back = sp::decodeParam(out);
  // A whole-record comparison works here because eight u16 fields fill the 16 bytes without
  // padding.
  EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
}

TEST(ServoProtocol, signed_fields_round_trip_at_their_extremes) {
  // The limits and the values around zero would expose a sign bit lost while the number is split
  // into bytes and rebuilt.
  for (std::int32_t v : {INT32_MIN, -1, 0, 1, INT32_MAX}) {
    std::uint8_t b[4];
    sp::putI32(b, v);
    EXPECT_EQ(sp::getI32(b), v);
  }
  for (std::int16_t v : {std::int16_t(-32768), std::int16_t(-1), std::int16_t(0), std::int16_t(32767)}) {
    std::uint8_t b[2];
    sp::putI16(b, v);
    EXPECT_EQ(sp::getI16(b), v);
  }
}
