/*
 * Turns an 8-bit image in memory into one byte record and back: a 112-byte little-endian header
 * followed by the stored pixel rows. Both directions pass their sizes through the same shape
 * check, so a writer cannot produce a shape that the reader would turn down. Encoding finishes its
 * checks before it touches the output buffer, and decoding fills the result only after its last
 * check. Decoding copies no pixels: the view points into the received bytes, which must outlive
 * it. No state is kept between calls.
 */
#include "CameraFrame.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace frame_grabber {

namespace {

// Held in 64 bits so that kInt32Max + 1 and the size products compared with it do not overflow.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Shifting, not copying memory, fixes the byte order whatever the host's is: 112 (0x70) is stored
// as 70 00 00 00.
void putU32(std::uint8_t* out, std::size_t offset, std::uint32_t value) {
  out[offset + 0] = static_cast<std::uint8_t>(value);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  out[offset + 2] = static_cast<std::uint8_t>(value >> 16);
  out[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

// Conversion to unsigned is modulo 2^32, so -1 is stored as FF FF FF FF and getI32 brings it back.
void putI32(std::uint8_t* out, std::size_t offset, std::int32_t value) {
  putU32(out, offset, static_cast<std::uint32_t>(value));
}

// Each byte is widened before its shift. A plain uint8_t would be promoted to signed int, and a
// top byte of 0x80 or more shifted by 24 would reach the sign bit.
std::uint32_t getU32(const std::uint8_t* in, std::size_t offset) {
  return static_cast<std::uint32_t>(in[offset]) | static_cast<std::uint32_t>(in[offset + 1]) << 8 |
         static_cast<std::uint32_t>(in[offset + 2]) << 16 | static_cast<std::uint32_t>(in[offset + 3]) << 24;
}

std::int32_t getI32(const std::uint8_t* in, std::size_t offset) {
  // Two's complement on every host this runs on; the cast of an unsigned
  // value above the signed range is defined as that from C++20 and by every
  // compiler before it.
  return static_cast<std::int32_t>(getU32(in, offset));
}

// Hands the status back so that a check can set the reason and leave in one return statement. The
// message may be null; the status is then all the caller gets.
FrameStatus refuse(FrameStatus status, std::string* message, const std::string& why) {
  if (message) *message = "camera frame refused: " + why;
  return status;
}

// The checks that the writer and the reader share, on sizes held in 64 bits
// so that no product can overflow before it is compared.
FrameStatus checkShape(std::int64_t width, std::int64_t height, std::int64_t channels, std::int64_t stride,
                       std::string* message) {
  // Tested first because it bounds the row product below: with at most 3 channels and a width from
  // a 32-bit field, the product fits easily in 64 bits.
  if (channels != 1 && channels != 3) {
    return refuse(FrameStatus::Channels, message,
                  "nChannels = " + std::to_string(channels) + ": 1 (grey) or 3 (blue, green, red) expected");
  }
  if (width <= 0 || height <= 0) {
    return refuse(
        FrameStatus::Size, message,
        "width x height = " + std::to_string(width) + " x " + std::to_string(height) + ": both must be above 0");
  }
  const std::int64_t row = width * channels;
  if (row > kInt32Max) {
    return refuse(FrameStatus::Overflow, message,
                  "width x nChannels = " + std::to_string(row) + " does not fit a 32-bit size");
  }
  // A width of 5 with 3 channels needs 15 bytes: a stride of 16 passes with 1 byte of padding, 14
  // is refused. The row is at least 1 here, so a zero or negative stride read from a header ends
  // here too.
  if (stride < row) {
    return refuse(FrameStatus::RowStride, message,
                  "widthStep = " + std::to_string(stride) + " is shorter than a row of " + std::to_string(row) +
                      " bytes (width " + std::to_string(width) + " x nChannels " + std::to_string(channels) + ")");
  }
  // The stride is bounded before it is multiplied, which keeps the product below 2^62. 65536 x
  // 32768 is 2^31, one more than the limit, and is refused.
  if (stride > kInt32Max || stride * height > kInt32Max) {
    return refuse(FrameStatus::Overflow, message,
                  "widthStep x height = " + std::to_string(stride) + " x " + std::to_string(height) +
                      " does not fit a 32-bit size");
  }
  return FrameStatus::Ok;
}

}  // namespace

// The fields cover the 112 bytes without a gap, so nothing of the buffer's earlier content
// remains. Values go out as they are held, pointer fields included; encodeFrame leaves those at
// their default of 0.
void writeHeader(const FrameHeader& h, std::uint8_t* out) {
  putI32(out, kOffsetNSize, h.nSize);
  putI32(out, kOffsetID, h.ID);
  putI32(out, kOffsetNChannels, h.nChannels);
  putI32(out, kOffsetAlphaChannel, h.alphaChannel);
  putI32(out, kOffsetDepth, h.depth);
  // Four raw characters, not a C string: "GRAY" fills the field and leaves no room for a
  // terminator.
  std::memcpy(out + kOffsetColorModel, h.colorModel, 4);
  std::memcpy(out + kOffsetChannelSeq, h.channelSeq, 4);
  putI32(out, kOffsetDataOrder, h.dataOrder);
  putI32(out, kOffsetOrigin, h.origin);
  putI32(out, kOffsetAlign, h.align);
  putI32(out, kOffsetWidth, h.width);
  putI32(out, kOffsetHeight, h.height);
  putU32(out, kOffsetRoi, h.roi);
  putU32(out, kOffsetMaskROI, h.maskROI);
  putU32(out, kOffsetImageId, h.imageId);
  putU32(out, kOffsetTileInfo, h.tileInfo);
  putI32(out, kOffsetImageSize, h.imageSize);
  putU32(out, kOffsetImageData, h.imageData);
  putI32(out, kOffsetWidthStep, h.widthStep);
  // The two arrays lie one after the other: BorderMode[3] is at 76 + 12 = 88, and BorderConst
  // starts at 92.
  for (std::size_t i = 0; i < 4; ++i) {
    putI32(out, kOffsetBorderMode + 4 * i, h.BorderMode[i]);
    putI32(out, kOffsetBorderConst + 4 * i, h.BorderConst[i]);
  }
  putU32(out, kOffsetImageDataOrigin, h.imageDataOrigin);
}

// Mirrors writeHeader offset for offset; a field changed in one must be changed in the other.
FrameHeader readHeader(const std::uint8_t* in) {
  FrameHeader h;
  h.nSize = getI32(in, kOffsetNSize);
  h.ID = getI32(in, kOffsetID);
  h.nChannels = getI32(in, kOffsetNChannels);
  h.alphaChannel = getI32(in, kOffsetAlphaChannel);
  h.depth = getI32(in, kOffsetDepth);
  std::memcpy(h.colorModel, in + kOffsetColorModel, 4);
  std::memcpy(h.channelSeq, in + kOffsetChannelSeq, 4);
  h.dataOrder = getI32(in, kOffsetDataOrder);
  h.origin = getI32(in, kOffsetOrigin);
  h.align = getI32(in, kOffsetAlign);
  h.width = getI32(in, kOffsetWidth);
  h.height = getI32(in, kOffsetHeight);
  h.roi = getU32(in, kOffsetRoi);
  h.maskROI = getU32(in, kOffsetMaskROI);
  h.imageId = getU32(in, kOffsetImageId);
  h.tileInfo = getU32(in, kOffsetTileInfo);
  h.imageSize = getI32(in, kOffsetImageSize);
  h.imageData = getU32(in, kOffsetImageData);
  h.widthStep = getI32(in, kOffsetWidthStep);
  for (std::size_t i = 0; i < 4; ++i) {
    h.BorderMode[i] = getI32(in, kOffsetBorderMode + 4 * i);
    h.BorderConst[i] = getI32(in, kOffsetBorderConst + 4 * i);
  }
  h.imageDataOrigin = getU32(in, kOffsetImageDataOrigin);
  return h;
}

// Looks at the shape only, so a null pixel pointer still gets a length here and is refused by
// encodeFrame.
std::size_t encodedSize(const FrameView& image) {
  if (checkShape(image.width, image.height, image.channels,
                 static_cast<std::int64_t>(std::min<std::size_t>(image.stride, kInt32Max + 1)),
                 nullptr) != FrameStatus::Ok) {
    return 0;
  }
  // The shape check has limited the product to 2^31 - 1, so adding the header cannot wrap even a
  // 32-bit size_t.
  return kHeaderSize + image.stride * static_cast<std::size_t>(image.height);
}

FrameStatus encodeFrame(const FrameView& image, std::uint8_t* out, std::size_t capacity, std::string* message) {
  // A stride too large for the signed type would turn negative in the cast. Cutting it to 2^31
  // avoids that and still leaves it one above the limit, so checkShape refuses it.
  const std::int64_t stride = static_cast<std::int64_t>(std::min<std::size_t>(image.stride, kInt32Max + 1));
  const FrameStatus shape = checkShape(image.width, image.height, image.channels, stride, message);
  if (shape != FrameStatus::Ok) return shape;
  if (image.pixels == nullptr) {
    return refuse(FrameStatus::Length, message, "no pixel buffer");
  }
  const std::size_t pixel_bytes = image.stride * static_cast<std::size_t>(image.height);
  // A larger buffer is accepted; the bytes after the record stay untouched.
  if (capacity < kHeaderSize + pixel_bytes) {
    return refuse(FrameStatus::Length, message,
                  "a buffer of " + std::to_string(capacity) + " bytes cannot hold " +
                      std::to_string(kHeaderSize + pixel_bytes) + " bytes of frame");
  }
  // The defaults supply nSize = 112, the interleaved data order and the zero pointer fields.
  FrameHeader h;
  h.nChannels = image.channels;
  h.depth = kDepth8U;
  if (image.channels == 3) {
    // Three letters and the terminator make up the four bytes.
    std::memcpy(h.colorModel, "RGB", 4);
    std::memcpy(h.channelSeq, "BGR", 4);
  } else {
    std::memcpy(h.colorModel, "GRAY", 4);
    std::memcpy(h.channelSeq, "GRAY", 4);
  }
  h.width = image.width;
  h.height = image.height;
  // Neither this cast nor the next can lose bits, since checkShape held both values to the signed
  // 32-bit range.
  h.widthStep = static_cast<std::int32_t>(image.stride);
  h.imageSize = static_cast<std::int32_t>(pixel_bytes);
  writeHeader(h, out);
  // Reads stride x height bytes, so the caller's buffer must include the padding after the last
  // row as well.
  std::memcpy(out + kHeaderSize, image.pixels, pixel_bytes);
  return FrameStatus::Ok;
}

// Each check makes the next one meaningful: the length before the header is read, the shape before
// the sizes are multiplied. A 640 x 480 frame of 3 channels with widthStep 1920 has 921600 pixel
// bytes and must arrive as exactly 921712.
FrameStatus decodeFrame(const std::uint8_t* data, std::size_t length, DecodedFrame* frame, std::string* message) {
  // Comes before any access to the data, so the pointer is not used when there are no bytes.
  if (length == 0) {
    if (message) *message = "no camera frame";
    return FrameStatus::Empty;
  }
  if (length < kHeaderSize) {
    return refuse(FrameStatus::ShortHeader, message,
                  std::to_string(length) + " bytes are shorter than the 112-byte image header");
  }
  FrameHeader h = readHeader(data);
  if (h.nSize != static_cast<std::int32_t>(kHeaderSize)) {
    return refuse(FrameStatus::HeaderSize, message, "nSize = " + std::to_string(h.nSize) + ", 112 expected");
  }
  if (h.depth != kDepth8U) {
    return refuse(FrameStatus::Depth, message,
                  "depth = " + std::to_string(h.depth) + ": only unsigned 8-bit samples (8) are read");
  }
  if (h.dataOrder != 0) {
    return refuse(FrameStatus::DataOrder, message,
                  "dataOrder = " + std::to_string(h.dataOrder) + ": only interleaved channels (0) are read");
  }
  const FrameStatus shape = checkShape(h.width, h.height, h.nChannels, h.widthStep, message);
  if (shape != FrameStatus::Ok) return shape;
  const std::int64_t pixel_bytes = static_cast<std::int64_t>(h.widthStep) * h.height;
  // The size is stated twice in the header, and both statements must agree before either is used
  // to find the frame's end.
  if (h.imageSize != pixel_bytes) {
    return refuse(FrameStatus::ImageSize, message,
                  "imageSize = " + std::to_string(h.imageSize) +
                      ", but widthStep x height = " + std::to_string(h.widthStep) + " x " + std::to_string(h.height) +
                      " = " + std::to_string(pixel_bytes));
  }
  const std::size_t expected = kHeaderSize + static_cast<std::size_t>(pixel_bytes);
  // Extra bytes after the frame are refused as well as missing ones.
  if (length != expected) {
    return refuse(FrameStatus::Length, message,
                  std::to_string(length) + " bytes received, but the header makes the frame 112 + " +
                      std::to_string(pixel_bytes) + " = " + std::to_string(expected) + " bytes");
  }
  // Pointers of the writer's process mean nothing here.
  h.roi = h.maskROI = h.imageId = h.tileInfo = 0;
  h.imageData = 0;
  h.imageDataOrigin = 0;
  frame->header = h;
  frame->view.width = h.width;
  frame->view.height = h.height;
  frame->view.channels = h.nChannels;
  frame->view.stride = static_cast<std::size_t>(h.widthStep);
  frame->view.pixels = data + kHeaderSize;
  return FrameStatus::Ok;
}

// Returns string literals, which the caller must not free. The last return serves a value outside
// the enumerators.
const char* statusName(FrameStatus status) {
  switch (status) {
    case FrameStatus::Ok: return "ok";
    case FrameStatus::Empty: return "empty";
    case FrameStatus::ShortHeader: return "short header";
    case FrameStatus::HeaderSize: return "header size";
    case FrameStatus::Channels: return "channels";
    case FrameStatus::Depth: return "depth";
    case FrameStatus::DataOrder: return "data order";
    case FrameStatus::Size: return "size";
    case FrameStatus::RowStride: return "row stride";
    case FrameStatus::ImageSize: return "image size";
    case FrameStatus::Length: return "length";
    case FrameStatus::Overflow: return "overflow";
  }
  return "unknown";
}

}  // namespace frame_grabber
