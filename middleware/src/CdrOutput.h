// CdrOutput: a CDR output stream in memory for encoding a record once per
// write, reused from write to write. Large byte arrays (a camera frame) are
// copied with streamBlock instead of the C library's copy, whose speed varies
// tenfold with the offset at which the array lands in the stream, and whose
// stores wait on the connection's sender, which read the buffer last (see
// BlockCopy.h). The encoded bytes are those of any other CDR stream.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstddef>

namespace morlet {

class CdrOutput : public cdrMemoryStream {
 public:
  // Cleared memory: the padding between members goes out as zeros, never as
  // whatever the buffer held.
  CdrOutput() : cdrMemoryStream(0, true) {}
  // With room for `bytes` from the start.
  explicit CdrOutput(std::size_t bytes) : cdrMemoryStream(static_cast<CORBA::ULong>(bytes), true) {}

  // Bytes the buffer holds from its first byte, written or not.
  std::size_t capacity() const {
    return static_cast<std::size_t>(static_cast<char*>(pd_outb_end) - static_cast<char*>(pd_bufp_8));
  }

  void put_octet_array(const CORBA::Octet* bytes, int size, omni::alignment_t align = omni::ALIGN_1) override;
};

}  // namespace morlet
