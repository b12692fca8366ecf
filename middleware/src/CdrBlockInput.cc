#include "CdrBlockInput.h"

#include "BlockCopy.h"

namespace morlet {

namespace {
// Below this size the library's copy is as good.
constexpr int kBlockCopyFrom = 4096;
}  // namespace

void CdrBlockInput::get_octet_array(CORBA::Octet* bytes, int size, omni::alignment_t align) {
  const auto at = omni::align_to(reinterpret_cast<omni::ptr_arith_t>(pd_inb_mkr), align);
  const auto end = reinterpret_cast<omni::ptr_arith_t>(pd_inb_end);
  // Short arrays, and arrays that run past the end (the stream's own copy
  // raises the error), take the stream's way.
  if (size < kBlockCopyFrom || at > end || end - at < static_cast<omni::ptr_arith_t>(size)) {
    CdrInput::get_octet_array(bytes, size, align);
    return;
  }
  copyBlock(bytes, reinterpret_cast<const void*>(at), static_cast<std::size_t>(size));
  pd_inb_mkr = reinterpret_cast<void*>(at + static_cast<omni::ptr_arith_t>(size));
}

}  // namespace morlet
