/*
 * Turns commands with their payloads into byte frames and finds such frames again in a received
 * stream. A frame is two sync bytes, sequence number, command, payload length, payload and a
 * checksum. Received bytes gather in the parser's buffer through push(), and next() takes out one
 * frame per call until it returns false. Numbers of several bytes travel low byte first, in the
 * frames as well as in the configuration and parameter payloads.
 */
#include "ServoProtocol.h"

#include <cstring>

namespace servo_protocol {

// Works from the highest bit down; with no data it returns the start value 0xFFFF.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint16_t>(data[i]) << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

// `out` needs room for the header, the payload and two checksum bytes.
std::size_t encodeFrame(const Frame& frame, std::uint8_t* out) {
  // A longer payload is cut to kMaxPayload, and the length byte carries the cut size.
  const std::size_t length = frame.length <= kMaxPayload ? frame.length : kMaxPayload;
  out[0] = kSync0;
  out[1] = kSync1;
  out[2] = frame.seq;
  out[3] = frame.command;
  out[4] = static_cast<std::uint8_t>(length);
  std::memcpy(out + kHeaderSize, frame.payload.data(), length);
  // The checksum covers sequence, command, length and payload, but not the sync bytes. next() must
  // use the same range.
  putU16(out + kHeaderSize + length, crc16(out + 2, 3 + length));
  return kHeaderSize + length + 2;
}

void FrameParser::push(const std::uint8_t* data, std::size_t size) { buffer_.insert(buffer_.end(), data, data + size); }

// `frame` is filled only when this returns true.
bool FrameParser::next(Frame& frame) {
  std::size_t start = 0;
  for (;;) {
    // Find a sync pair.
    while (start < buffer_.size() && buffer_[start] != kSync0) ++start;
    if (start + 1 >= buffer_.size()) break;  // nothing, or a lone first sync byte that may still pair
    if (buffer_[start + 1] != kSync1) {
      ++start;
      continue;
    }
    // An unfinished frame stays in the buffer until a later push() completes it.
    if (buffer_.size() - start < kHeaderSize) break;
    const std::size_t length = buffer_[start + 4];
    if (length > kMaxPayload) {
      // Moves on by one byte only, since a real frame may begin inside what looked like one.
      ++start;
      continue;
    }
    const std::size_t total = kHeaderSize + length + 2;
    if (buffer_.size() - start < total) break;
    const std::uint8_t* f = buffer_.data() + start;
    if (getU16(f + kHeaderSize + length) != crc16(f + 2, 3 + length)) {
      ++start;
      continue;
    }
    frame.seq = f[2];
    frame.command = f[3];
    frame.length = static_cast<std::uint8_t>(length);
    std::memcpy(frame.payload.data(), f + kHeaderSize, length);
    // Counts the bytes dropped because they belonged to no frame.
    skipped_ += start;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start + total));
    return true;
  }
  skipped_ += start;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
  return false;
}

void putU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void putI16(std::uint8_t* p, std::int16_t v) { putU16(p, static_cast<std::uint16_t>(v)); }

void putI32(std::uint8_t* p, std::int32_t v) {
  // Shifts are done on the unsigned value; -2 becomes FE FF FF FF.
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF);
}

std::uint16_t getU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::int16_t getI16(const std::uint8_t* p) { return static_cast<std::int16_t>(getU16(p)); }

std::int32_t getI32(const std::uint8_t* p) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

// Fills 15 bytes; decodeConfig relies on the same offsets.
void encodeConfig(const svm_config_t& config, std::uint8_t* out) {
  out[0] = config.version;
  putI32(out + 1, config.lower_limit);
  putI32(out + 5, config.upper_limit);
  out[9] = static_cast<std::uint8_t>(config.enc_dir);
  out[10] = static_cast<std::uint8_t>(config.drive_dir);
  putI32(out + 11, config.calib_offset);
}

svm_config_t decodeConfig(const std::uint8_t* in) {
  svm_config_t config{};
  config.version = in[0];
  config.lower_limit = getI32(in + 1);
  config.upper_limit = getI32(in + 5);
  // The cast through int8_t restores the sign: -1 travels as 0xFF.
  config.enc_dir = static_cast<std::int8_t>(in[9]);
  config.drive_dir = static_cast<std::int8_t>(in[10]);
  config.calib_offset = getI32(in + 11);
  return config;
}

void encodeParam(const svm_param_t& param, std::uint8_t* out) {
  // The order on the wire is p, d, i, as decodeParam reads it; 16 bytes in all.
  const std::uint16_t fields[8] = {param.p_gain,  param.d_gain,  param.i_gain,      param.vp_gain,
                                   param.vd_gain, param.vi_gain, param.veloc_limit, param.accel_limit};
  for (int i = 0; i < 8; ++i) putU16(out + 2 * i, fields[i]);
}

svm_param_t decodeParam(const std::uint8_t* in) {
  svm_param_t param{};
  param.p_gain = getU16(in + 0);
  param.d_gain = getU16(in + 2);
  param.i_gain = getU16(in + 4);
  param.vp_gain = getU16(in + 6);
  param.vd_gain = getU16(in + 8);
  param.vi_gain = getU16(in + 10);
  param.veloc_limit = getU16(in + 12);
  param.accel_limit = getU16(in + 14);
  return param;
}

}  // namespace servo_protocol
