// Helpers for the record tests: encode a record into CDR bytes in either
// byte order, decode bytes into a record, and walk a revision's type codes.
#pragma once

#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

#include "morlet/cdr_input.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace cdr_support {

// Character data needs the ORB's code sets, which ORB_init sets up.
class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int argc = 0;
    orb_ = CORBA::ORB_init(argc, nullptr);
  }
  void TearDown() override {
    orb_->destroy();
    orb_ = CORBA::ORB::_nil();
  }

 private:
  CORBA::ORB_var orb_;
};

inline ::testing::Environment* const kOrbEnvironment = ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

enum class Order { Little, Big };

inline bool isLittle(Order o) { return o == Order::Little; }

template <class T>
std::vector<std::uint8_t> encode(const T& record, Order order = Order::Little) {
  cdrMemoryStream s(0, true);  // cleared, so alignment padding reads as zero
  s.setByteSwapFlag(isLittle(order));
  record >>= s;
  const auto* p = static_cast<const std::uint8_t*>(s.bufPtr());
  return std::vector<std::uint8_t>(p, p + s.bufSize());
}

// Reads `bytes` into `record` (which keeps whatever it held before the read
// replaces it). Throws what the generated operator throws.
template <class T>
void decodeInto(const std::vector<std::uint8_t>& bytes, T& record, Order order = Order::Little) {
  morlet::CdrInput s(bytes.data(), bytes.size(), isLittle(order));
  record <<= s;
}

template <class T>
T decode(const std::vector<std::uint8_t>& bytes, Order order = Order::Little) {
  T record;
  decodeInto(bytes, record, order);
  return record;
}

// Little-endian byte builder for expected encodings.
struct Bytes {
  std::vector<std::uint8_t> b;
  Bytes& pad(std::size_t align) {
    while (b.size() % align) b.push_back(0);
    return *this;
  }
  Bytes& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u16(std::uint16_t v) {
    pad(2);
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    pad(4);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& f64(double d) {
    pad(8);
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& text(const std::string& t) {
    u32(static_cast<std::uint32_t>(t.size()));
    for (char c : t) b.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
};

// Counts of the type codes reachable from a set of roots, each object
// counted once: the revision's generated unit builds one struct type code
// per declaration and one sequence type code per sequence member.
struct TypeCodeCensus {
  std::set<const void*> structs;
  std::set<const void*> sequences;
  std::set<std::string> struct_ids;
  std::size_t sequence_members = 0;

  void visit(CORBA::TypeCode_ptr tc) {
    switch (tc->kind()) {
      case CORBA::tk_struct: {
        if (!structs.insert(tc).second) return;
        struct_ids.insert(tc->id());
        for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
          CORBA::TypeCode_var m = tc->member_type(i);
          if (m->kind() == CORBA::tk_sequence) ++sequence_members;
          visit(m.in());
        }
        break;
      }
      case CORBA::tk_sequence: {
        if (!sequences.insert(tc).second) return;
        CORBA::TypeCode_var c = tc->content_type();
        visit(c.in());
        break;
      }
      default: break;
    }
  }
};

}  // namespace cdr_support
