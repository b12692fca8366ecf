/*
 * Decodes CDR data from a caller's buffer through omniORB's memory stream, copying it first only
 * when its address is not a multiple of 8. Aligned input is read in place, so it must outlive the
 * stream. The overrun check counts alignment padding and refuses arrays larger than the bytes
 * left.
 */
#include "morlet/cdr_input.h"

#include <cstring>

namespace morlet {

const void* CdrInput::alignedCopy(const void* data, std::size_t size, std::vector<std::uint64_t>& store) {
  if (reinterpret_cast<std::uintptr_t>(data) % 8 == 0) return data;
  store.resize(size / 8 + 1);
  std::memcpy(store.data(), data, size);
  return store.data();
}

CdrInput::CdrInput(const void* data, std::size_t size, bool little_endian)
    : cdrMemoryStream(const_cast<void*>(alignedCopy(data, size, store)), size) {
  setByteSwapFlag(little_endian);
}

CORBA::Boolean CdrInput::checkInputOverrun(CORBA::ULong item_size, CORBA::ULong item_count, omni::alignment_t align) {
  const auto start = omni::align_to(reinterpret_cast<omni::ptr_arith_t>(pd_inb_mkr), align);
  const auto end = reinterpret_cast<omni::ptr_arith_t>(pd_inb_end);
  if (start > end) return false;
  // Widened before multiplying: 0x20000001 items of 8 bytes would wrap to 8 in 32 bits.
  const std::uint64_t needed = static_cast<std::uint64_t>(item_size) * item_count;
  return needed <= end - start;
}

std::size_t CdrInput::remaining() const {
  return static_cast<std::size_t>(reinterpret_cast<omni::ptr_arith_t>(pd_inb_end) -
                                  reinterpret_cast<omni::ptr_arith_t>(pd_inb_mkr));
}

}  // namespace morlet
