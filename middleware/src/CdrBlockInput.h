// CdrBlockInput: morlet::CdrInput whose large byte arrays (a camera frame)
// are copied with copyBlock, whose speed does not vary tenfold with where
// the array lies in the received bytes (see BlockCopy.h). It decodes the
// same values and checks the same counts as CdrInput.
#pragma once

#include "morlet/cdr_input.h"

namespace morlet {

class CdrBlockInput : public CdrInput {
 public:
  using CdrInput::CdrInput;

  void get_octet_array(CORBA::Octet* bytes, int size, omni::alignment_t align = omni::ALIGN_1) override;
};

}  // namespace morlet
