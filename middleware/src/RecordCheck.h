// Weighs the counts of a received record against the bytes that carry it,
// before the record is decoded.
//
// The ORB's generated decoders check a sequence count at one byte per
// element and then size the sequence: a count of 16 Mi structures of 64
// bytes each in a message of 16 MiB passes that check and allocates 1 GiB
// before the read fails. RecordCheck walks the CDR bytes by the record's type
// code first and refuses any count whose elements, each at its smallest
// encoded size, cannot fit in the bytes left at its place. A record that
// passes can only size its sequences in proportion to its own bytes.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morlet {

class RecordCheck {
 public:
  // Works out, once, the layout of records of type `tc` and the smallest
  // encoded size of every element type in it.
  explicit RecordCheck(CORBA::TypeCode_ptr tc);
  ~RecordCheck();
  RecordCheck(const RecordCheck&) = delete;
  RecordCheck& operator=(const RecordCheck&) = delete;

  // False when the type holds a kind the walk does not know (a union, an
  // any, an object reference, wide characters, a type nested more than 32
  // deep): such records are passed unchecked. Every record type of this
  // system is covered.
  bool covers() const { return covers_; }
  // Smallest encoded size of a record of the type, in bytes.
  std::uint64_t minimumSize() const;

  // True when the `size` bytes at `data` (CDR, alignment counted from
  // `data`, little-endian when `little_endian`) are exactly one record of
  // the type: every count fits the bytes left where it stands, weighed by
  // its elements' smallest encoded size, no bounded sequence or string runs
  // past its bound, every enum value names a member and no byte is left
  // over. Otherwise false, with the member and the numbers in `message`.
  bool check(const void* data, std::size_t size, bool little_endian, std::string* message) const;

 private:
  struct Node;
  struct Cursor;
  struct Failure;
  int build(CORBA::TypeCode_ptr tc, int depth);
  bool walk(int node, Cursor& cursor, Failure& failure) const;
  bool elements(const Node& array, std::uint64_t count, Cursor& cursor, Failure& failure) const;

  std::vector<Node> nodes_;
  std::string type_name_;
  int root_ = -1;
  bool covers_ = true;
};

// The check above for one record, without keeping the worked-out layout.
bool checkEncodedRecord(CORBA::TypeCode_ptr tc, const void* data, std::size_t size, bool little_endian,
                        std::string* message);

}  // namespace morlet
