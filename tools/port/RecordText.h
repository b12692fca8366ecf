// RecordText: a text form of records for the port tool, driven only by the
// record's CORBA TypeCode, which the tool receives from the port at run time.
//
// Text syntax (whitespace is free, one line or many):
//   struct      {member: value, member: value}   members in any order; an
//               omitted member is zero, empty, false or the first enumerator
//               (an omitted text is the empty text "")
//   integers    decimal, a leading '-' only for signed kinds, range-checked
//   float       decimal with optional exponent, or nan, inf, -inf
//   boolean     true, false
//   char        'c'
//   enum        the enumerator's name
//   string      "text" with escapes \" \\ \n \t \xHH
//   char seq    "text": the characters followed by one NUL
//   sequence    [v, v, ...]
//   array       [v, v, ...] with exactly the array's length
// Aliases are transparent. Decoding prints every struct member in
// declaration order, as in
//   {tm: {sec: 1, nsec: 0}, id: [], vx: 0.5, vy: 0, w: -0.25, error: []}
// and prints floating-point numbers in their shortest form that reads back
// to the same bits (NaN always prints as nan).
//
// Character data goes through the ORB's code sets: CORBA::ORB_init must have
// run before a record with char or string members is encoded or decoded.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace morlet::text {

// Any failure of encode or decode. The message starts with the member path
// ("tm.sec", "path_list[2].x", or "record" for the record as a whole) and
// says what is wrong; for text it also gives the line and column.
class RecordTextError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

// Encodes `text` as one record of type `tc`: CDR with the alignment origin
// at byte 0, in this machine's byte order.
std::vector<unsigned char> encode(CORBA::TypeCode_ptr tc, const std::string& text);

// Decodes one record of type `tc` from the `size` bytes at `data`, CDR in
// little-endian byte order when `little_endian` is true, big-endian
// otherwise. Input that ends early, holds bytes after the record or is
// malformed is refused; nothing past `size` is read. With `max_elements`
// greater than zero, a sequence (other than a text) longer than that prints
// its first `max_elements` elements followed by "...(N more)"; encode
// refuses that shortened form.
std::string decode(CORBA::TypeCode_ptr tc, const void* data, std::size_t size, bool little_endian,
                   std::size_t max_elements = 0);

}  // namespace morlet::text
