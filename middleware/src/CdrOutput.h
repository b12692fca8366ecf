// CdrOutput: a CDR output stream in memory for encoding a record once per
// write, reused from write to write. Large byte arrays (a camera frame) are
// copied with copyBlock instead of the C library's copy, whose speed varies
// tenfold with the offset at which the array lands in the stream (see
// BlockCopy.h). The encoded bytes are those of any other CDR stream.
#pragma once

#include <omniORB4/CORBA.h>

namespace morlet {

class CdrOutput : public cdrMemoryStream {
 public:
  // Cleared memory: the padding between members goes out as zeros, never as
  // whatever the buffer held.
  CdrOutput() : cdrMemoryStream(0, true) {}

  void put_octet_array(const CORBA::Octet* bytes, int size, omni::alignment_t align = omni::ALIGN_1) override;
};

}  // namespace morlet
