// The camera frame codec: byte positions of the 32-bit header, encode then
// decode, and the records a reader must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CameraFrame.h"

namespace frame_grabber {
namespace {

// Little-endian 32-bit value at an offset, written without the codec.
void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  // The shifts take the value apart from its lowest byte up, so the result does not depend on the
  // byte order of the machine that runs the test: 0x0804a000 becomes 00 a0 04 08. The caller must
  // leave room for four bytes at the offset, as nothing here checks it.
  bytes[offset] = value & 0xff;
  bytes[offset + 1] = (value >> 8) & 0xff;
  bytes[offset + 2] = (value >> 16) & 0xff;
  bytes[offset + 3] = (value >> 24) & 0xff;
}

// A grey 4 x 2 frame, widthStep 4, imageSize 8, built byte by byte, with
// the writer's pointers in the pointer fields.
std::vector<std::uint8_t> handBuiltGreyRecord() {
  // 112 header bytes and 4 x 2 = 8 pixel bytes make 120, the length from which the refusal cases
  // count. Fields not set below, such as ID, dataOrder and origin, stay 0.
  std::vector<std::uint8_t> bytes(112 + 8, 0);
  put32(bytes, 0, 112);  // nSize
  put32(bytes, 8, 1);    // nChannels
  put32(bytes, 16, 8);   // depth
  // "GRAY" fills its four-byte field exactly, so no terminating zero follows it.
  std::memcpy(&bytes[20], "GRAY", 4);
  std::memcpy(&bytes[24], "GRAY", 4);
  put32(bytes, 36, 4);           // align
  put32(bytes, 40, 4);           // width
  put32(bytes, 44, 2);           // height
  // The addresses are not zero, so that the decode test can tell a pointer field that was cleared
  // from one that was never set.
  put32(bytes, 48, 0x0804a000);  // roi, a writer's address
  put32(bytes, 52, 0x0804a100);
  put32(bytes, 56, 0x0804a200);
  put32(bytes, 60, 0x0804a300);
  put32(bytes, 64, 8);            // imageSize
  put32(bytes, 68, 0xb7000000);   // imageData
  put32(bytes, 72, 4);            // widthStep
  put32(bytes, 108, 0xb7000000);  // imageDataOrigin
  // The pixels are 10, 20 and so on to 80; the decode test expects that last one at index 7.
  for (int i = 0; i < 8; ++i) bytes[112 + i] = static_cast<std::uint8_t>(10 * (i + 1));
  return bytes;
}

// Checks the writer against bytes worked by hand first, and only then the reader on those same
// bytes, so an error that both share cannot cancel out. Values such as 0x11223344 have four
// different bytes, which shows up a wrong byte order.
TEST(CameraFrameHeader, fields_sit_at_their_32_bit_offsets) {
  FrameHeader h;
  h.nSize = 112;
  h.ID = 0x11223344;
  h.nChannels = 3;
  h.alphaChannel = 0x55;
  h.depth = 8;
  // Four bytes take the terminating zero along, which the table below expects at offset 23.
  std::memcpy(h.colorModel, "RGB", 4);
  std::memcpy(h.channelSeq, "BGR", 4);
  h.dataOrder = 0x0a;
  h.origin = 1;
  h.align = 4;
  h.width = 640;
  h.height = 480;
  h.roi = 0xdeadbeef;
  h.maskROI = 0x01020304;
  h.imageId = 0x05060708;
  h.tileInfo = 0x090a0b0c;
  // 1920 bytes a row x 480 rows = 921600 = 0x000e1000, hence the bytes 00 10 0e 00 at offset 64.
  h.imageSize = 921600;
  h.imageData = 0x12345678;
  h.widthStep = 1920;
  for (int i = 0; i < 4; ++i) {
    h.BorderMode[i] = i + 1;
    // Gives -1 to -4, to show that negative values keep their sign: -2 is 0xfffffffe, so fe ff ff
    // ff in the record.
    h.BorderConst[i] = -1 - i;
  }
  h.imageDataOrigin = 0xcafebabe;

  std::uint8_t bytes[112];
  // No expected byte is 0xee, so a byte that writeHeader skips fails the comparison below.
  std::memset(bytes, 0xee, sizeof bytes);
  writeHeader(h, bytes);

  struct Expected {
    std::size_t offset;
    std::uint8_t b[4];
  };
  // Worked by hand: little-endian bytes of each value.
  const Expected expected[] = {
      {0, {0x70, 0, 0, 0}},
      {4, {0x44, 0x33, 0x22, 0x11}},
      {8, {3, 0, 0, 0}},
      {12, {0x55, 0, 0, 0}},
      {16, {8, 0, 0, 0}},
      {20, {'R', 'G', 'B', 0}},
      {24, {'B', 'G', 'R', 0}},
      {28, {0x0a, 0, 0, 0}},
      {32, {1, 0, 0, 0}},
      {36, {4, 0, 0, 0}},
      {40, {0x80, 0x02, 0, 0}},
      {44, {0xe0, 0x01, 0, 0}},
      {48, {0xef, 0xbe, 0xad, 0xde}},
      {52, {4, 3, 2, 1}},
      {56, {8, 7, 6, 5}},
      {60, {0x0c, 0x0b, 0x0a, 0x09}},
      {64, {0x00, 0x10, 0x0e, 0x00}},
      {68, {0x78, 0x56, 0x34, 0x12}},
      {72, {0x80, 0x07, 0, 0}},
      {76, {1, 0, 0, 0}},
      {80, {2, 0, 0, 0}},
      {84, {3, 0, 0, 0}},
      {88, {4, 0, 0, 0}},
      {92, {0xff, 0xff, 0xff, 0xff}},
      {96, {0xfe, 0xff, 0xff, 0xff}},
      {100, {0xfd, 0xff, 0xff, 0xff}},
      {104, {0xfc, 0xff, 0xff, 0xff}},
      {108, {0xbe, 0xba, 0xfe, 0xca}},
  };
  // 28 x 4 = 112, so a row dropped from the table fails here and does not go unnoticed.
  ASSERT_EQ(sizeof expected / sizeof expected[0], 28u) << "every 4-byte slot of the 112 bytes is checked";
  for (const Expected& e : expected) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(bytes[e.offset + i], e.b[i]) << "offset " << e.offset << " byte " << i;
    }
  }

  const FrameHeader back = readHeader(bytes);
  EXPECT_EQ(back.ID, 0x11223344);
  EXPECT_EQ(back.alphaChannel, 0x55);
  EXPECT_EQ(back.dataOrder, 0x0a);
  EXPECT_EQ(back.origin, 1);
  EXPECT_EQ(back.width, 640);
  EXPECT_EQ(back.height, 480);
  EXPECT_EQ(back.roi, 0xdeadbeefu);
  EXPECT_EQ(back.tileInfo, 0x090a0b0cu);
  EXPECT_EQ(back.imageSize, 921600);
  EXPECT_EQ(back.widthStep, 1920);
  EXPECT_EQ(back.BorderMode[3], 4);
  EXPECT_EQ(back.BorderConst[3], -4);
  EXPECT_EQ(back.imageDataOrigin, 0xcafebabeu);
  // The length is given because the field need not end in a zero: "GRAY" leaves no room for one.
  EXPECT_EQ(std::string(back.colorModel, 3), "RGB");
}

TEST(CameraFrameDecode, hand_built_record_gives_its_pixels_and_no_writer_pointers) {
  std::vector<std::uint8_t> bytes = handBuiltGreyRecord();
  DecodedFrame frame;
  std::string message;
  ASSERT_EQ(decodeFrame(bytes.data(), bytes.size(), &frame, &message), FrameStatus::Ok) << message;
  EXPECT_EQ(frame.view.width, 4);
  EXPECT_EQ(frame.view.height, 2);
  EXPECT_EQ(frame.view.channels, 1);
  EXPECT_EQ(frame.view.stride, 4u);
  // The view points into the record itself, with no copy of the pixels, so the record must outlive
  // the frame and must not be reallocated while the frame is in use.
  EXPECT_EQ(frame.view.pixels, bytes.data() + 112);
  EXPECT_EQ(frame.view.pixels[7], 80);
  // The record holds the writer's addresses in these six fields. They mean nothing in a reader's
  // process, so the decoded header must give 0 for each.
  EXPECT_EQ(frame.header.roi, 0u);
  EXPECT_EQ(frame.header.maskROI, 0u);
  EXPECT_EQ(frame.header.imageId, 0u);
  EXPECT_EQ(frame.header.tileInfo, 0u);
  EXPECT_EQ(frame.header.imageData, 0u);
  EXPECT_EQ(frame.header.imageDataOrigin, 0u);
}

// One frame layout and the record length it must give. The stride may be longer than a row of
// pixels: 5 pixels of 3 channels take 15 bytes, and a stride of 16 leaves one byte of padding.
struct Shape {
  int width, height, channels;
  std::size_t stride;
  std::size_t expected_length;  // worked by hand: 112 + stride * height
};

class CameraFrameRoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(CameraFrameRoundTrip, decode_gives_back_what_encode_wrote) {
  const Shape s = GetParam();
  std::vector<std::uint8_t> pixels(s.stride * s.height);
  // Starts 3, 10, 17 and repeats only after 256 bytes, so pixels copied to a slightly wrong place
  // do not compare equal. The padding bytes get values too.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  FrameView image{s.width, s.height, s.channels, s.stride, pixels.data()};

  ASSERT_EQ(encodedSize(image), s.expected_length);
  // Filled with 0xee so that the zeros expected in the pointer fields can only come from
  // encodeFrame.
  std::vector<std::uint8_t> record(s.expected_length, 0xee);
  std::string message;
  ASSERT_EQ(encodeFrame(image, record.data(), record.size(), &message), FrameStatus::Ok) << message;

  // The writer leaves no pointer of its own in the record.
  for (std::size_t offset : {48u, 52u, 56u, 60u, 68u, 108u}) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(record[offset + i], 0) << "pointer field at " << offset;
  }
  DecodedFrame frame;
  ASSERT_EQ(decodeFrame(record.data(), record.size(), &frame, &message), FrameStatus::Ok) << message;
  EXPECT_EQ(frame.header.nSize, 112);
  EXPECT_EQ(frame.header.depth, 8);
  EXPECT_EQ(frame.header.imageSize, static_cast<std::int32_t>(s.stride * s.height));
  EXPECT_EQ(frame.header.widthStep, static_cast<std::int32_t>(s.stride));
  // The explicit length of 4 keeps the zero after "RGB" in the comparison; a string made from the
  // plain literal would be 3 long and never equal.
  EXPECT_EQ(std::string(frame.header.colorModel, 4), s.channels == 3 ? std::string("RGB\0", 4) : "GRAY");
  EXPECT_EQ(std::string(frame.header.channelSeq, 4), s.channels == 3 ? std::string("BGR\0", 4) : "GRAY");
  EXPECT_EQ(frame.view.width, s.width);
  EXPECT_EQ(frame.view.height, s.height);
  EXPECT_EQ(frame.view.channels, s.channels);
  EXPECT_EQ(frame.view.stride, s.stride);
  // The size counts stride x height bytes, so the padding at the end of each row must come back
  // unchanged as well.
  EXPECT_EQ(0, std::memcmp(frame.view.pixels, pixels.data(), pixels.size()));
}

// The lengths are literals and not computed, so that they check encodedSize independently: 112 +
// 1920 x 480 = 921712, and 112 + 16 x 3 = 160 for the padded rows.
INSTANTIATE_TEST_SUITE_P(Shapes, CameraFrameRoundTrip,
                         ::testing::Values(Shape{640, 480, 3, 1920, 921712},  // the camera's colour frame
                                           Shape{100, 50, 1, 100, 5112},      // grey, unpadded
                                           Shape{5, 3, 3, 15, 157},           // a width not divisible by 4
                                           Shape{5, 3, 3, 16, 160},           // rows padded to 4 bytes
                                           Shape{3, 2, 1, 4, 120},            // grey rows padded
                                           Shape{1, 1, 3, 3, 115}),
                         [](const ::testing::TestParamInfo<Shape>& p) {
                           const Shape& s = p.param;
                           // The stride has to be in the name: two of the shapes are 5 x 3 with 3
                           // channels and differ in nothing else, and test names must be unique.
                           return std::to_string(s.width) + "_by_" + std::to_string(s.height) + "_channels_" +
                                  std::to_string(s.channels) + "_stride_" + std::to_string(s.stride);
                         });

TEST(CameraFrameEncode, refuses_what_no_reader_takes) {
  std::vector<std::uint8_t> pixels(64, 0);
  // Much larger than any record needed here, so the first three refusals come from the image and
  // not from the room for it.
  std::vector<std::uint8_t> record(1024);
  std::string message;
  FrameView two_channels{4, 2, 2, 8, pixels.data()};
  EXPECT_EQ(encodeFrame(two_channels, record.data(), record.size(), &message), FrameStatus::Channels);
  EXPECT_EQ(encodedSize(two_channels), 0u);
  FrameView no_width{0, 2, 1, 4, pixels.data()};
  EXPECT_EQ(encodeFrame(no_width, record.data(), record.size(), &message), FrameStatus::Size);
  // A row takes 4 x 3 = 12 bytes, so a stride of 11 is one byte short.
  FrameView short_stride{4, 2, 3, 11, pixels.data()};
  EXPECT_EQ(encodeFrame(short_stride, record.data(), record.size(), &message), FrameStatus::RowStride);
  FrameView fine{4, 2, 1, 4, pixels.data()};
  // The record needs 112 + 4 x 2 = 120 bytes: 119 is refused with that number in the message, and
  // exactly 120 is enough.
  EXPECT_EQ(encodeFrame(fine, record.data(), 119, &message), FrameStatus::Length);
  EXPECT_NE(message.find("119"), std::string::npos) << message;
  EXPECT_EQ(encodeFrame(fine, record.data(), 120, &message), FrameStatus::Ok);
}

// One change to the hand-built grey record, either a field overwritten or the length altered, with
// the status and words that decodeFrame must answer with.
struct Refusal {
  const char* name;
  std::size_t offset;  // field to change (not used when length_delta is not 0)
  std::uint32_t value;
  long length_delta;  // bytes added to (or taken from) the record instead
  FrameStatus status;
  const char* words;  // the message names this
};

class CameraFrameRefusal : public ::testing::TestWithParam<Refusal> {};

// The record decodes as Ok before the change, as the decode test shows, so the refusal is owed to
// that one change.
TEST_P(CameraFrameRefusal, is_refused_with_a_reason_and_leaves_the_frame_alone) {
  const Refusal r = GetParam();
  std::vector<std::uint8_t> bytes = handBuiltGreyRecord();
  if (r.length_delta != 0) {
    // The sum is done in signed numbers because the change may be negative: 120 - 9 = 111. Bytes
    // that are added are 0.
    bytes.resize(static_cast<std::size_t>(static_cast<long>(bytes.size()) + r.length_delta), 0);
  } else {
    put32(bytes, r.offset, r.value);
  }
  DecodedFrame frame;
  frame.view.width = 77;  // a previous frame's, which must stay
  std::string message;
  EXPECT_EQ(decodeFrame(bytes.data(), bytes.size(), &frame, &message), r.status) << statusName(r.status);
  EXPECT_EQ(frame.view.width, 77);
  EXPECT_NE(message.find(r.words), std::string::npos) << message;
}

// The cases also pin down which reason wins. Width 0x7fffffff still fits in 31 bits for one
// channel, so it is refused for its stride of 4. Height 0x40000000 x 4 is 2^32, so it is an
// overflow, although imageSize no longer matches either.
INSTANTIATE_TEST_SUITE_P(
    Records, CameraFrameRefusal,
    ::testing::Values(Refusal{"empty", 0, 0, -120, FrameStatus::Empty, "no camera frame"},
                      Refusal{"short_header", 0, 0, -9, FrameStatus::ShortHeader, "111 bytes"},
                      Refusal{"header_size", 0, 100, 0, FrameStatus::HeaderSize, "nSize = 100"},
                      Refusal{"two_channels", 8, 2, 0, FrameStatus::Channels, "nChannels = 2"},
                      Refusal{"four_channels", 8, 4, 0, FrameStatus::Channels, "nChannels = 4"},
                      Refusal{"no_channels", 8, 0, 0, FrameStatus::Channels, "nChannels = 0"},
                      Refusal{"sixteen_bit", 16, 16, 0, FrameStatus::Depth, "depth = 16"},
                      Refusal{"signed_eight_bit", 16, 0x80000008u, 0, FrameStatus::Depth, "depth = -2147483640"},
                      Refusal{"planar", 28, 1, 0, FrameStatus::DataOrder, "dataOrder = 1"},
                      Refusal{"no_width", 40, 0, 0, FrameStatus::Size, "width x height = 0 x 2"},
                      Refusal{"negative_height", 44, 0xffffffffu, 0, FrameStatus::Size, "4 x -1"},
                      Refusal{"stride_short_of_a_row", 72, 3, 0, FrameStatus::RowStride, "widthStep = 3"},
                      Refusal{"image_size_small", 64, 7, 0, FrameStatus::ImageSize, "imageSize = 7"},
                      Refusal{"image_size_large", 64, 9, 0, FrameStatus::ImageSize, "imageSize = 9"},
                      Refusal{"pixels_cut_short", 0, 0, -1, FrameStatus::Length, "119 bytes received"},
                      Refusal{"bytes_after_pixels", 0, 0, 1, FrameStatus::Length, "121 bytes received"},
                      Refusal{"row_overflows", 40, 0x7fffffffu, 0, FrameStatus::RowStride, "widthStep = 4"},
                      Refusal{"stride_times_height_overflows", 44, 0x40000000u, 0, FrameStatus::Overflow,
                              "does not fit"}),
    [](const ::testing::TestParamInfo<Refusal>& case_info) { return std::string(case_info.param.name); });

// Stands outside the table because it takes two changed fields: 0x40000000 x 3 = 3221225472, above
// the signed 32-bit limit of 2147483647.
TEST(CameraFrameRefusal, row_of_three_channels_past_32_bits_is_an_overflow) {
  std::vector<std::uint8_t> bytes = handBuiltGreyRecord();
  put32(bytes, 8, 3);            // nChannels
  put32(bytes, 40, 0x40000000);  // width: width x 3 passes 2^31
  DecodedFrame frame;
  std::string message;
  EXPECT_EQ(decodeFrame(bytes.data(), bytes.size(), &frame, &message), FrameStatus::Overflow);
  EXPECT_NE(message.find("width x nChannels"), std::string::npos) << message;
}

}  // namespace
}  // namespace frame_grabber
