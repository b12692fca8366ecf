/*
 * Turns a type code into a table of nodes once, then walks encoded records against that table
 * without decoding them. The constructor fills the table through build(), which adds content and
 * member types before the type that holds them. check() sets a cursor at the first byte and calls
 * walk(), which recurses through elements() for arrays and sequences. The cursor moves forward
 * only, and the table stays unchanged after construction. When a step fails, the callers on the
 * way out add their member names and element numbers to the failure's path.
 */
#include "RecordCheck.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace morlet {

namespace {

// Counts aliases as well as nesting, with the outermost type at 0. It also ends the descent when a
// type's content leads back to itself, and so bounds the recursion of walk().
constexpr int kMaxDepth = 32;

// Stops at the largest value instead of wrapping. 2^33 times 2^33 would wrap to 0, and a huge
// count would then seem to fit. Dividing first tests for this without overflowing.
std::uint64_t saturatedProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t saturatedSum(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// Where a walk failed and why; the path is built on the way back out, so a
// sound record costs no strings.
struct RecordCheck::Failure {
  std::string path;
  std::string message;

  // Puts an outer step in front of the path, with a dot unless an element number follows. From
  // "x", the steps "[3]" and "points" give "[3].x" and then "points[3].x".
  void prefix(const std::string& step) {
    const bool joins = !path.empty() && path[0] != '[';
    path = step + (joins ? "." : "") + path;
  }
};

// One type in the table. Nodes refer to each other by index, since nodes_ moves its elements when
// it grows.
struct RecordCheck::Node {
  enum class Kind { Primitive, Enum, String, Sequence, Array, Struct };
  Kind kind = Kind::Primitive;
  std::uint32_t size = 0;   // a primitive's bytes
  std::uint32_t align = 1;  // a primitive's alignment
  // Sequence and string: the bound (0: none); enum: the member count; array:
  // the element count.
  std::uint64_t bound = 0;
  // Leaves out alignment padding, so it is a lower bound: an octet followed by a double counts 9,
  // though padding can make it longer.
  std::uint64_t min_size = 0;
  int content = -1;  // sequence, array: the element
  std::vector<int> members;
  std::vector<std::string> member_names;
  // Set for a struct or array of primitives only: its primitives in order
  // as (size, alignment), walked without recursion.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> flat;
  // True when only sizes and alignments need checking. An enum has a constant size but is not
  // fixed, because its value must be checked too.
  bool fixed = false;
};

// Holds the read position as an offset from data. pos never passes size, so left() cannot wrap;
// each method tests before it moves.
struct RecordCheck::Cursor {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
  bool swap;

  std::size_t left() const { return size - pos; }
  bool align(std::size_t a) {
    // Needs a power of two. At position 5 with alignment 4 this gives (5 + 3) & ~3 = 8; an aligned
    // position stays put.
    const std::size_t p = (pos + a - 1) & ~(a - 1);
    if (p > size) return false;
    pos = p;
    return true;
  }
  bool take(std::size_t bytes, std::size_t a) {
    if (!align(a) || left() < bytes) return false;
    pos += bytes;
    return true;
  }
  bool ulong(std::uint32_t* value) {
    if (!align(4) || left() < 4) return false;
    // Copied because data itself may lie at any address: alignment is counted from the record's
    // start, not from memory.
    std::memcpy(value, data + pos, 4);
    if (swap) *value = __builtin_bswap32(*value);
    pos += 4;
    return true;
  }
};

RecordCheck::RecordCheck(CORBA::TypeCode_ptr tc) {
  if (CORBA::is_nil(tc)) {
    covers_ = false;
    return;
  }
  try {
    // name() raises BadKind for a type that has no name, such as a bare sequence, which leaves
    // that type uncovered.
    type_name_ = tc->name();
    root_ = build(tc, 0);
  } catch (const CORBA::Exception&) {
    covers_ = false;
  }
  if (root_ < 0) covers_ = false;
}

RecordCheck::~RecordCheck() = default;

std::uint64_t RecordCheck::minimumSize() const { return root_ < 0 ? 0 : nodes_[root_].min_size; }

// Returns the index of the node for `tc`, or -1 when the type or something inside it is not
// covered.
int RecordCheck::build(CORBA::TypeCode_ptr tc, int depth) {
  if (depth > kMaxDepth) {
    covers_ = false;
    return -1;
  }
  Node n;
  auto primitive = [&n](std::uint32_t size, std::uint32_t align) {
    n.kind = Node::Kind::Primitive;
    n.size = size;
    n.align = align;
    n.min_size = size;
    n.fixed = true;
    // A primitive lists itself, so that a struct or array can append the flat list of any fixed
    // part in the same way.
    n.flat = {{size, align}};
  };
  switch (tc->kind()) {
    case CORBA::tk_alias: {
      CORBA::TypeCode_var content = tc->content_type();
      // An alias gets no node of its own; its users refer straight to the aliased type.
      return build(content, depth + 1);
    }
    case CORBA::tk_octet:
    case CORBA::tk_char:
    case CORBA::tk_boolean: primitive(1, 1); break;
    case CORBA::tk_short:
    case CORBA::tk_ushort: primitive(2, 2); break;
    case CORBA::tk_long:
    case CORBA::tk_ulong:
    case CORBA::tk_float: primitive(4, 4); break;
    case CORBA::tk_longlong:
    case CORBA::tk_ulonglong:
    case CORBA::tk_double: primitive(8, 8); break;
    case CORBA::tk_longdouble: primitive(16, 8); break;
    case CORBA::tk_enum:
      n.kind = Node::Kind::Enum;
      n.bound = tc->member_count();
      n.min_size = 4;
      break;
    case CORBA::tk_string:
      n.kind = Node::Kind::String;
      n.bound = tc->length();
      n.min_size = 4;  // the length; an empty text may come without its NUL
      break;
    case CORBA::tk_sequence: {
      CORBA::TypeCode_var content = tc->content_type();
      n.kind = Node::Kind::Sequence;
      n.bound = tc->length();
      n.content = build(content, depth + 1);
      n.min_size = 4;
      break;
    }
    case CORBA::tk_array: {
      CORBA::TypeCode_var content = tc->content_type();
      n.kind = Node::Kind::Array;
      n.bound = tc->length();
      n.content = build(content, depth + 1);
      if (n.content < 0) return -1;
      // This reference holds only until nodes_ grows, so it must be taken after build() and not
      // used past the next push_back or build().
      const Node& element = nodes_[n.content];
      n.min_size = saturatedProduct(n.bound, element.min_size);
      // Small arrays of primitives are walked flat with their struct.
      n.fixed = element.fixed && n.bound <= 64;
      // The limit keeps the list short, but applies to each level alone: 64 by 64 elements still
      // give 4096 entries. Longer arrays make the struct around them walk member by member.
      if (n.fixed) {
        for (std::uint64_t i = 0; i < n.bound; ++i)
          n.flat.insert(n.flat.end(), element.flat.begin(), element.flat.end());
      }
      break;
    }
    case CORBA::tk_struct: {
      n.kind = Node::Kind::Struct;
      n.fixed = true;
      for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
        CORBA::TypeCode_var member = tc->member_type(i);
        const int m = build(member, depth + 1);
        if (m < 0) return -1;
        n.members.push_back(m);
        n.member_names.emplace_back(tc->member_name(i));
        const Node& built = nodes_[m];
        n.min_size = saturatedSum(n.min_size, built.min_size);
        n.fixed = n.fixed && built.fixed;
        if (n.fixed) n.flat.insert(n.flat.end(), built.flat.begin(), built.flat.end());
      }
      // Drops what was gathered before the first member that is not fixed; a partial list would
      // describe only the record's beginning.
      if (!n.fixed) n.flat.clear();
      break;
    }
    default: covers_ = false; return -1;
  }
  if ((n.kind == Node::Kind::Sequence) && n.content < 0) return -1;
  nodes_.push_back(std::move(n));
  return static_cast<int>(nodes_.size() - 1);
}

namespace {

std::string truncatedAt(std::size_t pos, std::size_t size) {
  return "the record ends at byte " + std::to_string(size) + " inside a member that starts near byte " +
         std::to_string(pos);
}

}  // namespace

bool RecordCheck::walk(int index, Cursor& c, Failure& failure) const {
  const Node& n = nodes_[index];
  // Taken before any padding is skipped, which is why the message says "near".
  const std::size_t start = c.pos;
  switch (n.kind) {
    case Node::Kind::Primitive:
      if (c.take(n.size, n.align)) return true;
      failure.message = truncatedAt(start, c.size);
      return false;
    case Node::Kind::Enum: {
      std::uint32_t value = 0;
      if (!c.ulong(&value)) {
        failure.message = truncatedAt(start, c.size);
        return false;
      }
      if (value >= n.bound) {
        failure.message =
            "enum value " + std::to_string(value) + " names none of its " + std::to_string(n.bound) + " members";
        return false;
      }
      return true;
    }
    case Node::Kind::String: {
      std::uint32_t length = 0;
      if (!c.ulong(&length)) {
        failure.message = truncatedAt(start, c.size);
        return false;
      }
      // The encoded length counts the closing NUL: a bound of 10 allows a length of 11. The sum is
      // in 64 bits and cannot wrap.
      if (n.bound != 0 && length > n.bound + 1) {
        failure.message = "a text of " + std::to_string(length) + " bytes in a string bounded to " +
                          std::to_string(n.bound) + " characters";
        return false;
      }
      if (length > c.left()) {
        failure.message = "a text of " + std::to_string(length) + " bytes, " + std::to_string(c.left()) + " left";
        return false;
      }
      c.pos += length;
      return true;
    }
    case Node::Kind::Sequence: {
      std::uint32_t count = 0;
      if (!c.ulong(&count)) {
        failure.message = truncatedAt(start, c.size);
        return false;
      }
      if (n.bound != 0 && count > n.bound) {
        failure.message = "a count of " + std::to_string(count) + " in a sequence bounded to " +
                          std::to_string(n.bound) + " elements";
        return false;
      }
      // An element counts as at least one byte even if its smallest size is 0, as for a struct
      // without members. The count, and with it the loop in elements(), thus stays within the
      // bytes left. For 1000 elements of at least 12 bytes, 12000 bytes must remain.
      const std::uint64_t each = std::max<std::uint64_t>(nodes_[n.content].min_size, 1);
      const std::uint64_t needed = saturatedProduct(count, each);
      if (needed > c.left()) {
        failure.message = "a count of " + std::to_string(count) + " elements of at least " + std::to_string(each) +
                          " bytes needs " + std::to_string(needed) + " bytes, " + std::to_string(c.left()) + " left";
        return false;
      }
      return elements(n, count, c, failure);
    }
    case Node::Kind::Array: return elements(n, n.bound, c, failure);
    case Node::Kind::Struct:
      // A failure in here names the struct but not the member, since the flat list carries no
      // names.
      if (n.fixed) {
        for (const auto& [size, align] : n.flat) {
          if (!c.take(size, align)) {
            failure.message = truncatedAt(start, c.size);
            return false;
          }
        }
        return true;
      }
      for (std::size_t i = 0; i < n.members.size(); ++i) {
        if (!walk(n.members[i], c, failure)) {
          failure.prefix(n.member_names[i]);
          return false;
        }
      }
      return true;
  }
  return false;
}

bool RecordCheck::elements(const Node& n, std::uint64_t count, Cursor& c, Failure& failure) const {
  // Returns before aligning: an empty sequence of doubles has no padding after its count.
  if (count == 0) return true;
  const Node& element = nodes_[n.content];
  // No padding falls between such elements, as each primitive's size is a multiple of its
  // alignment.
  if (element.kind == Node::Kind::Primitive) {
    // Elements of one primitive: one alignment, then their bytes.
    const std::uint64_t bytes = saturatedProduct(count, element.size);
    if (c.align(element.align) && bytes <= c.left()) {
      c.pos += static_cast<std::size_t>(bytes);
      return true;
    }
    failure.message = "the record ends at byte " + std::to_string(c.size) + " inside " + std::to_string(count) +
                      " elements of " + std::to_string(element.size) + " bytes";
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!walk(n.content, c, failure)) {
      failure.prefix("[" + std::to_string(i) + "]");
      return false;
    }
  }
  return true;
}

bool RecordCheck::check(const void* data, std::size_t size, bool little_endian, std::string* message) const {
  if (!covers_) return true;
  // Swaps when the record's byte order differs from this machine's; omni::myByteOrder is nonzero
  // on a little-endian one.
  Cursor c{static_cast<const unsigned char*>(data), size, 0, little_endian != (omni::myByteOrder != 0)};
  Failure failure;
  if (!walk(root_, c, failure)) {
    if (message) *message = type_name_ + (failure.path.empty() ? "" : "." + failure.path) + ": " + failure.message;
    return false;
  }
  // A sound record followed by more bytes is refused too, since `size` must match exactly.
  if (c.pos != size) {
    if (message) *message = type_name_ + ": " + std::to_string(size - c.pos) + " bytes left after the record";
    return false;
  }
  return true;
}

bool checkEncodedRecord(CORBA::TypeCode_ptr tc, const void* data, std::size_t size, bool little_endian,
                        std::string* message) {
  // Works out the layout on every call; for many records of one type, keep a RecordCheck instead.
  const RecordCheck check(tc);
  return check.check(data, size, little_endian, message);
}

}  // namespace morlet
