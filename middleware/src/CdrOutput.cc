#include "CdrOutput.h"

#include "BlockCopy.h"

namespace morlet {

namespace {
// Below this size the library's copy is as good.
constexpr int kBlockCopyFrom = 4096;
}  // namespace

void CdrOutput::put_octet_array(const CORBA::Octet* bytes, int size, omni::alignment_t align) {
  if (size < kBlockCopyFrom || !maybeReserveOutputSpace(align, static_cast<std::size_t>(size))) {
    cdrMemoryStream::put_octet_array(bytes, size, align);
    return;
  }
  // The space is there now, starting at the next multiple of `align`.
  void* at = reinterpret_cast<void*>(omni::align_to(reinterpret_cast<omni::ptr_arith_t>(pd_outb_mkr), align));
  streamBlock(at, bytes, static_cast<std::size_t>(size));
  pd_outb_mkr = static_cast<char*>(at) + size;
}

}  // namespace morlet
