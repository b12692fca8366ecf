// The servo controller's framed protocol, spoken by the library and by the
// simulated controller: frame encoding, a streaming frame parser that finds
// frames in a byte stream with noise, and the little-endian payload codecs
// of the records. No I/O here.
//
// Frame: 0xA5 0x5A | seq | command | length | payload | crc (u16 LE),
// crc = CRC-16/CCITT-FALSE over seq, command, length and payload.
//
// Request payloads (reply payloads start with a status byte, then):
//   kSetConfig   2 x config (15 bytes each)   -> status
//   kReadConfig  motor u8                     -> status, config (15 bytes)
//   kSetParam    2 x param (16 bytes each)    -> status
//   kReadParam   motor u8                     -> status, param (16 bytes)
//   kSetMode     mode u8                      -> status
//   kSetVeloc    2 x i16                      -> status
//   kGetPosit    (none)                       -> status, 2 x i32
// config on the wire: version u8, lower_limit i32, upper_limit i32,
// enc_dir i8, drive_dir i8, calib_offset i32 (no padding).
// param on the wire: the eight u16 fields in record order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "svm.h"

namespace servo_protocol {

constexpr std::uint8_t kSync0 = 0xA5;
constexpr std::uint8_t kSync1 = 0x5A;
constexpr std::uint8_t kReplyBit = 0x80;
constexpr std::size_t kHeaderSize = 5;  // sync, sync, seq, command, length
constexpr std::size_t kMaxPayload = 64;
constexpr std::size_t kMaxFrame = kHeaderSize + kMaxPayload + 2;

enum Command : std::uint8_t {
  kSetConfig = 0x01,
  kReadConfig = 0x02,
  kSetParam = 0x03,
  kReadParam = 0x04,
  kSetMode = 0x05,
  kSetVeloc = 0x06,
  kGetPosit = 0x07,
};

// Status byte of a reply.
enum Status : std::uint8_t {
  kDone = 0,
  kBadRequest = 1,   // unknown command or wrong payload length
  kBadArgument = 2,  // motor number, direction or mode out of range
  kWrongMode = 3,    // velocity command while not in velocity mode
  kFault = 4,        // the controller failed to do it
};

constexpr std::size_t kConfigWireSize = 15;
constexpr std::size_t kParamWireSize = 16;

struct Frame {
  std::uint8_t seq = 0;
  std::uint8_t command = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, kMaxPayload> payload{};
};

std::uint16_t crc16(const std::uint8_t* data, std::size_t size);

// Writes `frame` into `out` (room for kMaxFrame bytes) and returns the
// number of bytes written.
std::size_t encodeFrame(const Frame& frame, std::uint8_t* out);

// Finds frames in a byte stream. Bytes before a sync pair, frames whose
// checksum does not match and headers that announce more than kMaxPayload
// bytes are skipped, and the search goes on from the next byte, so a
// corrupted or cut frame costs only itself.
class FrameParser {
 public:
  void push(const std::uint8_t* data, std::size_t size);
  // Takes the next complete, valid frame; false when none is complete yet.
  bool next(Frame& frame);
  // Number of bytes skipped as noise so far.
  std::size_t skipped() const { return skipped_; }
  void clear() { buffer_.clear(); }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t skipped_ = 0;
};

// Little-endian field writers and readers over caller buffers.
void putU16(std::uint8_t* p, std::uint16_t v);
void putI16(std::uint8_t* p, std::int16_t v);
void putI32(std::uint8_t* p, std::int32_t v);
std::uint16_t getU16(const std::uint8_t* p);
std::int16_t getI16(const std::uint8_t* p);
std::int32_t getI32(const std::uint8_t* p);

void encodeConfig(const svm_config_t& config, std::uint8_t* out);  // kConfigWireSize bytes
svm_config_t decodeConfig(const std::uint8_t* in);
void encodeParam(const svm_param_t& param, std::uint8_t* out);  // kParamWireSize bytes
svm_param_t decodeParam(const std::uint8_t* in);

}  // namespace servo_protocol
