// The System V shared-memory block through which the locator shows its
// current block and map pose to a viewer outside the system. The layout is
// that viewer's, so offsets and sizes are fixed; numbers are little-endian:
//
//   offset 0   32-bit integer  map x of the block's top-left corner
//   offset 4   32-bit integer  map y
//   offset 8   double          map angle, radians
//   offset 16  4 bytes         never written (zero from creation)
//   offset 20  B x B bytes     the block, 0 or 255, row by row
//
// The segment (key 16000, 8212 bytes) holds a block of up to 8192 bytes
// (B up to 90); of a larger block only the first bytes that fit are
// written, never more than the segment's real size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace overhead_locator {

constexpr int kSharedBlockKey = 16000;
constexpr std::size_t kSharedBlockSize = 8212;
constexpr std::size_t kSharedOffsetX = 0;
constexpr std::size_t kSharedOffsetY = 4;
constexpr std::size_t kSharedOffsetTheta = 8;
constexpr std::size_t kSharedOffsetBlock = 20;

class SharedBlock {
 public:
  SharedBlock() = default;
  // Detaches, and removes the segment when nobody else is attached to it:
  // a viewer still reading keeps it, a shut-down system leaves none behind.
  ~SharedBlock();
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // Gets the segment of `key` (created if absent with mode 0644: the
  // creating user reads and writes it, everybody else may only read it),
  // attaches it and zeroes it. False, with the key named in
  // `message`, when it cannot be had; a segment of the key that exists with
  // another size (left by another program or an older build) is refused,
  // its size named, and never written.
  bool InitSharedMem(int key, std::size_t size, std::string* message);

  bool attached() const { return address_ != nullptr; }
  // The segment's real size, as the system reports it.
  std::size_t size() const { return size_; }

  // Writes the block (`bytes` bytes) from offset 20, then the angle, x and
  // y, in that order. x and y go bit for bit, so a corner that wrapped
  // below zero reads as a negative number. Returns the number of block
  // bytes written: all of them, or as many as the segment holds.
  std::size_t write(const std::uint8_t* block, std::size_t bytes, std::uint32_t x, std::uint32_t y, double theta);

  void detach();

 private:
  std::uint8_t* address_ = nullptr;
  std::size_t size_ = 0;
  int id_ = -1;
};

}  // namespace overhead_locator
