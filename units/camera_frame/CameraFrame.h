// The camera frame record: one frame as the bytes of a TimedOctetSeq, the
// 112-byte image header in the 32-bit layout that the camera's peers use
// (little-endian, four-byte integers and pointers), then the pixel bytes.
//
// The header is written and read field by field at fixed offsets, never by
// copying a struct of this machine: on a 64-bit host the library's own image
// header is neither 112 bytes long nor laid out the same way. Pointer fields
// carry nothing across processes, so they are written as 0 and read as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace frame_grabber {

constexpr std::size_t kHeaderSize = 112;
// The only sample depth carried: unsigned 8-bit channels.
constexpr std::int32_t kDepth8U = 8;

// Byte offsets of the header's fields.
enum HeaderOffset : std::size_t {
  kOffsetNSize = 0,
  kOffsetID = 4,
  kOffsetNChannels = 8,
  kOffsetAlphaChannel = 12,
  kOffsetDepth = 16,
  kOffsetColorModel = 20,
  kOffsetChannelSeq = 24,
  kOffsetDataOrder = 28,
  kOffsetOrigin = 32,
  kOffsetAlign = 36,
  kOffsetWidth = 40,
  kOffsetHeight = 44,
  kOffsetRoi = 48,
  kOffsetMaskROI = 52,
  kOffsetImageId = 56,
  kOffsetTileInfo = 60,
  kOffsetImageSize = 64,
  kOffsetImageData = 68,
  kOffsetWidthStep = 72,
  kOffsetBorderMode = 76,
  kOffsetBorderConst = 92,
  kOffsetImageDataOrigin = 108,
};

// The header's fields by their image-library names. The five pointer fields
// are kept as the 32-bit values read; a decoded header has them 0.
struct FrameHeader {
  std::int32_t nSize = static_cast<std::int32_t>(kHeaderSize);
  std::int32_t ID = 0;
  std::int32_t nChannels = 0;
  std::int32_t alphaChannel = 0;
  std::int32_t depth = kDepth8U;
  char colorModel[4] = {0, 0, 0, 0};
  char channelSeq[4] = {0, 0, 0, 0};
  std::int32_t dataOrder = 0;  // 0: channels interleaved within each pixel
  std::int32_t origin = 0;     // 0: first stored row is the top row
  std::int32_t align = 4;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t roi = 0;
  std::uint32_t maskROI = 0;
  std::uint32_t imageId = 0;
  std::uint32_t tileInfo = 0;
  std::int32_t imageSize = 0;  // widthStep * height
  std::uint32_t imageData = 0;
  std::int32_t widthStep = 0;  // bytes per stored row, padding included
  std::int32_t BorderMode[4] = {0, 0, 0, 0};
  std::int32_t BorderConst[4] = {0, 0, 0, 0};
  std::uint32_t imageDataOrigin = 0;
};

// An 8-bit image in a caller's buffer: `height` rows of `stride` bytes, each
// row `width` pixels of `channels` bytes (blue, green, red for 3), then
// padding up to `stride`.
struct FrameView {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::size_t stride = 0;
  const std::uint8_t* pixels = nullptr;
};

enum class FrameStatus {
  Ok,
  Empty,        // no bytes: no frame there (not an error)
  ShortHeader,  // fewer bytes than the header
  HeaderSize,   // nSize is not 112
  Channels,     // not 1 (grey) or 3 (blue, green, red)
  Depth,        // not unsigned 8-bit
  DataOrder,    // channels not interleaved
  Size,         // width or height not above 0
  RowStride,    // widthStep shorter than a row of pixels
  ImageSize,    // imageSize is not widthStep * height
  Length,       // the bytes present are not 112 + imageSize
  Overflow,     // a size does not fit a signed 32-bit field
};

// Writes the header's fields at their offsets into `out` (112 bytes).
void writeHeader(const FrameHeader& header, std::uint8_t* out);
// Reads the header's fields from `in` (112 bytes) as they stand, unchecked.
FrameHeader readHeader(const std::uint8_t* in);

// The record's length for `image`: 112 + stride * height, or 0 when the
// image cannot be carried (see encodeFrame).
std::size_t encodedSize(const FrameView& image);

// Writes `image` as one record into `out` (`capacity` bytes, at least
// encodedSize(image)): its header (widthStep = stride, imageSize = stride *
// height, pointer fields 0, colour model "RGB"/"BGR" or "GRAY"/"GRAY") and
// its rows as they are stored, padding included. Refuses an image that a
// reader would refuse (1 or 3 channels, sizes above 0 that fit 32 bits, a
// stride that holds a row), with the reason in `message` when it is given.
FrameStatus encodeFrame(const FrameView& image, std::uint8_t* out, std::size_t capacity,
                        std::string* message = nullptr);

// A record checked and taken apart.
struct DecodedFrame {
  FrameHeader header;  // pointer fields 0
  FrameView view;      // pixels point into the received bytes
};

// Checks one received record (`length` bytes at `data`) field by field
// against itself and against the bytes present, and on Ok fills `frame`
// with a view into `data`. Every other status leaves `frame` as it was and,
// when `message` is given, says why in words that name the field.
FrameStatus decodeFrame(const std::uint8_t* data, std::size_t length, DecodedFrame* frame,
                        std::string* message = nullptr);

// A short English name of a status ("ok", "row stride", ...).
const char* statusName(FrameStatus status);

}  // namespace frame_grabber
