// CdrInput: a read-only CDR stream over received bytes, for decoding records
// that arrive on data ports.
//
// omniORB's own memory stream weighs a sequence count against the bytes left
// with a 32-bit product (element size times count), which wraps for counts
// of 2^30 and more: such a count would pass the check and size a buffer of
// gigabytes before the read fails. CdrInput weighs it in 64 bits, so every
// count that the rest of the input cannot hold raises CORBA::MARSHAL before
// anything is allocated.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morlet {

namespace detail {
// Holds the aligned copy; a base class, so that it exists before the stream
// that reads it is constructed.
struct AlignedBytes {
  std::vector<std::uint64_t> store;
};
}  // namespace detail

class CdrInput : private detail::AlignedBytes, public cdrMemoryStream {
 public:
  // Reads `size` bytes at `data`, encoded in little-endian byte order when
  // `little_endian` is true, big-endian otherwise. The bytes must outlive the
  // stream; unaligned bytes are first copied to an aligned buffer, since CDR
  // alignment counts from the start of the buffer.
  CdrInput(const void* data, std::size_t size, bool little_endian);

  CORBA::Boolean checkInputOverrun(CORBA::ULong item_size, CORBA::ULong item_count,
                                   omni::alignment_t align = omni::ALIGN_1) override;

  // Bytes not yet read.
  std::size_t remaining() const;

 private:
  static const void* alignedCopy(const void* data, std::size_t size, std::vector<std::uint64_t>& store);
};

}  // namespace morlet
