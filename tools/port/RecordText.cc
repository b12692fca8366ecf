/*
 * Converts between a readable text and the CDR bytes of a record whose type is known only at run
 * time from a CORBA type code. Both directions first flatten the type code into a tree of Type
 * through compileRoot, then walk that tree. Encoder scans the text and marshals each value as it
 * goes, visiting a struct twice so that its members may come in any order; Decoder unmarshals and
 * appends text in the form Encoder reads. Both keep the path of the current member through Step,
 * so that an error names the place it concerns.
 */
#include "RecordText.h"

#include "morlet/cdr_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

namespace morlet::text {
namespace {

// A type code from a peer may be recursive (a struct holding a sequence of
// itself); the records never nest this deep, so deeper means refuse rather
// than recurse without end.
constexpr int kMaxTypeDepth = 64;

// The kinds the text form supports. There is none for an alias, because compile replaces it by the
// type behind it.
enum class Kind {
  Short,
  UShort,
  Long,
  ULong,
  LongLong,
  ULongLong,
  Float,
  Double,
  Boolean,
  Char,
  Octet,
  Enum,
  String,
  Struct,
  Sequence,
  Array,
};

// The type code flattened once, so that encoding and decoding large
// sequences does not go back to the ORB for every element.
struct Type {
  Kind kind = Kind::Long;
  std::string name;                // struct or enum name, for messages
  std::uint32_t length = 0;        // array length; sequence or string bound (0: unbounded)
  // For a struct, names[i] belongs to members[i]. For an enum, the position of a name is the value
  // that is sent.
  std::vector<std::string> names;  // struct members or enumerators
  std::vector<Type> members;       // struct member types; element type of a sequence or array
  std::uint64_t min_size = 0;      // fewest bytes an encoded value takes, padding aside

  // Valid for sequences and arrays, to which compile gives exactly one member.
  const Type& element() const { return members.front(); }
  // A sequence of char is shown as one double-quoted text. An array of char is not, and stays a
  // list of quoted characters.
  bool isText() const { return kind == Kind::Sequence && element().kind == Kind::Char; }
};

// Sizes saturate here, so that the size of an absurd array cannot wrap; no
// input comes near it.
constexpr std::uint64_t kSizeCap = std::uint64_t{1} << 48;

std::uint64_t mulSat(std::uint64_t a, std::uint64_t b) {
  // Dividing first finds the overflow before the product could wrap; a zero factor skips the
  // division and gives 0.
  if (a != 0 && b > kSizeCap / a) return kSizeCap;
  return std::min(a * b, kSizeCap);
}

// At the top level the path is empty, and the message says "record" instead.
std::string where(const std::string& path) { return path.empty() ? std::string("record") : path; }

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
  throw RecordTextError(where(path) + ": " + problem);
}

// Names the kinds that compile refuses. The overload below names the supported ones.
const char* kindName(CORBA::TCKind k) {
  switch (k) {
    case CORBA::tk_null: return "null";
    case CORBA::tk_void: return "void";
    case CORBA::tk_any: return "any";
    case CORBA::tk_TypeCode: return "TypeCode";
    case CORBA::tk_Principal: return "Principal";
    case CORBA::tk_objref: return "object reference";
    case CORBA::tk_union: return "union";
    case CORBA::tk_except: return "exception";
    case CORBA::tk_longdouble: return "long double";
    case CORBA::tk_wchar: return "wchar";
    case CORBA::tk_wstring: return "wstring";
    case CORBA::tk_fixed: return "fixed";
    case CORBA::tk_value: return "value type";
    case CORBA::tk_value_box: return "value box";
    case CORBA::tk_native: return "native";
    case CORBA::tk_abstract_interface: return "abstract interface";
    case CORBA::tk_local_interface: return "local interface";
    default: return "unknown";
  }
}

const char* kindName(const Type& t) {
  switch (t.kind) {
    case Kind::Short: return "short";
    case Kind::UShort: return "unsigned short";
    case Kind::Long: return "long";
    case Kind::ULong: return "unsigned long";
    case Kind::LongLong: return "long long";
    case Kind::ULongLong: return "unsigned long long";
    case Kind::Float: return "float";
    case Kind::Double: return "double";
    case Kind::Boolean: return "boolean";
    case Kind::Char: return "char";
    case Kind::Octet: return "octet";
    case Kind::Enum: return "enum";
    case Kind::String: return "string";
    case Kind::Struct: return "struct";
    case Kind::Sequence: return "sequence";
    case Kind::Array: return "array";
  }
  return "?";
}

Type primitive(Kind k, std::uint64_t size) {
  Type t;
  t.kind = k;
  t.min_size = size;
  return t;
}

// Turns a type code into a Type by recursion, adding up min_size on the way back. The path is used
// only for messages: a member x of pose is "pose.x", the elements of points are "points[]".
Type compile(CORBA::TypeCode_ptr tc, const std::string& path, int depth) {
  // Aliases count as levels too, so a long chain of them is also stopped here.
  if (depth > kMaxTypeDepth) fail(path, "the type nests deeper than " + std::to_string(kMaxTypeDepth) + " levels");
  switch (tc->kind()) {
    case CORBA::tk_alias: {
      // content_type and member_type hand over a reference that the caller must release; the _var
      // does so, also when the recursion throws.
      CORBA::TypeCode_var content = tc->content_type();
      return compile(content.in(), path, depth + 1);
    }
    case CORBA::tk_short: return primitive(Kind::Short, 2);
    case CORBA::tk_ushort: return primitive(Kind::UShort, 2);
    case CORBA::tk_long: return primitive(Kind::Long, 4);
    case CORBA::tk_ulong: return primitive(Kind::ULong, 4);
    case CORBA::tk_longlong: return primitive(Kind::LongLong, 8);
    case CORBA::tk_ulonglong: return primitive(Kind::ULongLong, 8);
    case CORBA::tk_float: return primitive(Kind::Float, 4);
    case CORBA::tk_double: return primitive(Kind::Double, 8);
    case CORBA::tk_boolean: return primitive(Kind::Boolean, 1);
    case CORBA::tk_char: return primitive(Kind::Char, 1);
    case CORBA::tk_octet: return primitive(Kind::Octet, 1);
    case CORBA::tk_enum: {
      // CDR sends an enumerator as an unsigned long, hence 4 bytes.
      Type t = primitive(Kind::Enum, 4);
      t.name = tc->name();
      for (CORBA::ULong i = 0; i < tc->member_count(); ++i) t.names.emplace_back(tc->member_name(i));
      // Decoding looks a value up in this list and an omitted member takes its first entry, so the
      // list must not be empty.
      if (t.names.empty()) fail(path, "enum " + t.name + " has no enumerators");
      return t;
    }
    case CORBA::tk_string: {
      Type t = primitive(Kind::String, 5);  // the length and the terminating NUL
      t.length = tc->length();
      return t;
    }
    case CORBA::tk_struct: {
      Type t;
      t.kind = Kind::Struct;
      t.name = tc->name();
      // The name in a type code may be empty; the repository id then stands in for it in messages.
      if (t.name.empty()) t.name = tc->id();
      for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
        t.names.emplace_back(tc->member_name(i));
        CORBA::TypeCode_var m = tc->member_type(i);
        t.members.push_back(compile(m.in(), path.empty() ? t.names.back() : path + "." + t.names.back(), depth + 1));
        // Padding is left out, so this is a lower bound: an octet followed by a double counts 9
        // bytes, though alignment makes it 16. Decoder refuses input by this bound, so it must
        // never be too high.
        t.min_size = std::min(t.min_size + t.members.back().min_size, kSizeCap);
      }
      return t;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array: {
      Type t;
      const bool array = tc->kind() == CORBA::tk_array;
      t.kind = array ? Kind::Array : Kind::Sequence;
      t.length = tc->length();
      CORBA::TypeCode_var content = tc->content_type();
      t.members.push_back(compile(content.in(), path + "[]", depth + 1));
      // An array surely holds all its elements, a sequence surely holds only its 4-byte count.
      t.min_size = array ? mulSat(t.length, t.element().min_size) : 4;
      return t;
    }
    default: fail(path, std::string("the text form does not support the type kind '") + kindName(tc->kind()) + "'");
  }
}

// Appends the number's shortest text that reads back to the same value.
template <class T>
void appendNumber(std::string& out, T v) {
  if constexpr (std::is_floating_point_v<T>) {
    // Implementations may spell a NaN with a sign or a suffix, which Encoder would refuse. This
    // gives plain "nan" and drops its sign and payload. Infinities come out as "inf" and "-inf",
    // which Encoder accepts.
    if (std::isnan(v)) {
      out += "nan";
      return;
    }
  }
  char buf[64];
  // The conversion is not bound to a locale, and 64 bytes hold the longest shortest form of the
  // types used here. An octet is printed as a number, not as a character.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

const char kHex[] = "0123456789abcdef";

const char kNoCodeSets[] = "char data needs the ORB's code sets: call CORBA::ORB_init first";

// Works on single bytes: anything outside printable ASCII becomes \xHH, so 0xe9 gives \xe9 and a
// UTF-8 character takes several escapes. Only the quote that surrounds the text is escaped;
// quoted() reads all of these forms back.
void appendEscaped(std::string& out, unsigned char c, char quote) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (c == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
  } else if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
  } else {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
}

// Adds a member or an element to the path for as long as it is being read
// or written; the path is taken back also when that throws.
class Step {
 public:
  // Adds a dot only after an earlier part: "pose" and then "x" give "pose.x", while the index form
  // gives "points[3]".
  Step(std::string& path, std::string_view member) : path_(path), size_(path.size()) {
    if (!path_.empty()) path_ += '.';
    path_ += member;
  }
  Step(std::string& path, std::size_t index) : path_(path), size_(path.size()) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, index);
    path_ += '[';
    path_.append(buf, r.ptr);
    path_ += ']';
  }
  // Cutting back to the old length undoes whatever was appended, so nested steps must end in
  // reverse order, as scopes do. An error message copies the path before unwinding reaches this
  // point.
  ~Step() { path_.resize(size_); }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  std::string& path_;
  std::size_t size_;
};

// ---------------------------------------------------------------- encoding

class Encoder {
 public:
  // Keeps a reference, and token() returns views into the same text, so the text must stay alive
  // and unchanged while the Encoder works.
  explicit Encoder(const std::string& text) : text_(text) {}

  std::vector<unsigned char> run(const Type& root) {
    skipSpace();
    // Tested before value(), so that an empty or blank text gets this message and not one about
    // the first thing the type expects.
    if (pos_ == text_.size()) fail("expected a record, found the end of the text");
    value(root);
    skipSpace();
    if (pos_ != text_.size()) {
      path_.clear();
      fail("text after the record: '" + excerpt() + "'");
    }
    const auto* p = static_cast<const unsigned char*>(out_.bufPtr());
    // Copies the bytes out because the buffer belongs to the stream and goes away with the
    // Encoder.
    return std::vector<unsigned char>(p, p + out_.bufSize());
  }

 private:
  // Line and column are worked out from pos_ only when an error occurs. Callers therefore move
  // pos_ back to the start of the offending part before calling this. Both count from 1, and
  // columns count bytes.
  [[noreturn]] void fail(const std::string& problem) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    morlet::text::fail(path_, problem + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")");
  }

  static bool isDelimiter(char c) {
    return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"' || c == '\'';
  }
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  bool atEnd() const { return pos_ >= text_.size(); }

  std::string excerpt() const {
    if (atEnd()) return "";
    // At most 20 bytes, escaped so that line breaks or control characters in the text do not break
    // up the message.
    std::string s = text_.substr(pos_, 20);
    std::string out;
    for (char c : s) appendEscaped(out, static_cast<unsigned char>(c), '\'');
    return out;
  }

  std::string found() const { return atEnd() ? "the end of the text" : "'" + excerpt() + "'"; }

  void expect(char c, const char* what) {
    skipSpace();
    // On a mismatch pos_ stays on the unexpected character, which is the position the message
    // reports.
    if (atEnd() || text_[pos_] != c) fail(std::string("expected ") + what + ", found " + found());
    ++pos_;
  }

  // Returns the characters up to the next blank or delimiter. The result is empty at a delimiter
  // or at the end of the text, so callers have to refuse an empty token themselves.
  std::string_view token() {
    skipSpace();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !isSpace(text_[pos_]) && !isDelimiter(text_[pos_])) ++pos_;
    return std::string_view(text_).substr(start, pos_ - start);
  }

  // Steps over one value of any shape without interpreting it, so that
  // struct members given in any order can be encoded in declaration order.
  void skipValue() {
    // A stack of the closing brackets still awaited: after "{a: [1" it holds "}]". The loop ends
    // when it is empty, so a plain value takes one pass. Keeping the stack here and not in
    // recursive calls means that deep nesting in the text cannot exhaust the call stack. Only the
    // balance of brackets is checked; a list such as [1 2] passes and is refused later by value().
    std::string closers;
    do {
      skipSpace();
      if (atEnd())
        fail(closers.empty() ? "expected a value, found the end of the text"
                             : std::string("expected '") + closers.back() + "', found the end of the text");
      const char c = text_[pos_];
      if (c == '{' || c == '[') {
        closers += c == '{' ? '}' : ']';
        ++pos_;
      } else if (c == '}' || c == ']') {
        if (closers.empty()) fail("expected a value, found " + found());
        if (closers.back() != c) fail(std::string("expected '") + closers.back() + "', found " + found());
        closers.pop_back();
        ++pos_;
      } else if (c == '"' || c == '\'') {
        // Quoted text is read as a whole, so that brackets and commas inside it do not count.
        quoted(c);
      } else if (c == ',' || c == ':') {
        // Outside brackets a comma or colon cannot start a value; inside, it is merely a separator
        // to step over.
        if (closers.empty()) fail("expected a value, found " + found());
        ++pos_;
      } else {
        // The character here is neither blank nor delimiter, so the token has at least one
        // character and the loop moves on.
        token();
      }
    } while (!closers.empty());
  }

  // Reads a quoted text at the current position and returns its bytes.
  std::string quoted(char quote) {
    // pos_ must stand on the opening quote. Its place is kept because an unterminated text is
    // reported where it began, not at the end of the input.
    const std::size_t start = pos_;
    ++pos_;
    std::string out;
    for (;;) {
      if (atEnd()) {
        pos_ = start;
        fail(quote == '"' ? "unterminated string" : "unterminated character");
      }
      const char c = text_[pos_++];
      if (c == quote) return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) continue;  // reported as unterminated above
      // Points at the backslash, so that errors in an escape are reported there.
      const std::size_t escape_at = pos_ - 1;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': {
          int v = 0;
          for (int i = 0; i < 2; ++i) {
            const char h = pos_ < text_.size() ? text_[pos_] : '\0';
            // Capital digits are lowered to match kHex. A zero character must not reach strchr,
            // which would find the NUL that ends kHex and count it as a digit.
            const char* d = h ? std::strchr(kHex, h >= 'A' && h <= 'F' ? h - 'A' + 'a' : h) : nullptr;
            if (!d) {
              pos_ = escape_at;
              fail("\\x needs two hexadecimal digits");
            }
            // For \x4A this gives 4 and then 4 * 16 + 10 = 74.
            v = v * 16 + static_cast<int>(d - kHex);
            ++pos_;
          }
          out += static_cast<char>(v);
          break;
        }
        default: pos_ = escape_at; fail(std::string("unknown escape '\\") + e + "' (known: \\\" \\\\ \\n \\t \\xHH)");
      }
    }
  }

  std::string quotedAt(char quote, const char* what) {
    skipSpace();
    if (atEnd() || text_[pos_] != quote) fail(std::string("expected ") + what + ", found " + found());
    return quoted(quote);
  }

  // Char data goes through the ORB's code sets, which exist only once
  // CORBA::ORB_init has run; without them omniORB dereferences null.
  template <class Marshal>
  void guarded(Marshal&& m) {
    if (!out_.TCS_C()) fail(kNoCodeSets);
    try {
      m();
    } catch (const CORBA::SystemException& e) {
      // Turns the ORB's exception into an error that carries the member's path and the position in
      // the text.
      fail(std::string("the ORB refused the value (") + e._name() + ")");
    }
  }

  // Reads one value of type t at pos_ and appends it to out_. On success pos_ ends just behind the
  // value, which structure() and the list readers rely on.
  void value(const Type& t) {
    switch (t.kind) {
      // The range passed to signedInt is that of the target type, so the narrowing cast cannot
      // change the value. The same holds for the other integer kinds.
      case Kind::Short: out_.marshalShort(static_cast<CORBA::Short>(signedInt(t, -32768, 32767))); return;
      case Kind::UShort: out_.marshalUShort(static_cast<CORBA::UShort>(unsignedInt(t, 65535))); return;
      case Kind::Long:
        out_.marshalLong(static_cast<CORBA::Long>(
            signedInt(t, std::numeric_limits<CORBA::Long>::min(), std::numeric_limits<CORBA::Long>::max())));
        return;
      case Kind::ULong:
        out_.marshalULong(static_cast<CORBA::ULong>(unsignedInt(t, std::numeric_limits<CORBA::ULong>::max())));
        return;
      case Kind::LongLong:
        out_.marshalLongLong(
            signedInt(t, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
        return;
      case Kind::ULongLong: out_.marshalULongLong(unsignedInt(t, std::numeric_limits<std::uint64_t>::max())); return;
      case Kind::Octet: out_.marshalOctet(static_cast<CORBA::Octet>(unsignedInt(t, 255))); return;
      case Kind::Float: out_.marshalFloat(floating<float>(t)); return;
      case Kind::Double: out_.marshalDouble(floating<double>(t)); return;
      case Kind::Boolean: {
        const std::size_t at = pos_;
        const auto w = token();
        if (w != "true" && w != "false") {
          pos_ = at;
          // token() has moved past the word, so the start is restored and blanks are skipped to
          // make the message point at the word itself. The other readers use the same pattern.
          skipSpace();
          fail("expected true or false, found " + found());
        }
        out_.marshalBoolean(w == "true");
        return;
      }
      case Kind::Char: {
        const std::size_t at = pos_;
        const std::string c = quotedAt('\'', "a character in single quotes");
        // Counts bytes, so a character that takes two bytes in UTF-8 is refused.
        if (c.size() != 1) {
          pos_ = at;
          skipSpace();
          fail("expected exactly one character, found " + std::to_string(c.size()));
        }
        guarded([&] { out_.marshalChar(static_cast<CORBA::Char>(c[0])); });
        return;
      }
      case Kind::Enum: {
        const std::size_t at = pos_;
        const auto w = token();
        const auto it = std::find(t.names.begin(), t.names.end(), w);
        if (it == t.names.end()) {
          pos_ = at;
          skipSpace();
          fail("expected an enumerator of " + t.name + " (" + list(t.names) + "), found " + found());
        }
        // The value sent is the position in the declaration: the second enumerator is written as
        // 1.
        out_.marshalULong(static_cast<CORBA::ULong>(it - t.names.begin()));
        return;
      }
      case Kind::String: {
        const std::size_t at = pos_;
        const std::string s = quotedAt('"', "a string in double quotes");
        // marshalString takes a C string and would stop at an inner NUL, which the text can hold
        // through \x00. A bound of 0 means unbounded and skips the length test.
        if (s.find('\0') != std::string::npos || (t.length && s.size() > t.length)) {
          pos_ = at;
          skipSpace();
          if (s.find('\0') != std::string::npos) fail("a string cannot hold a NUL character");
          fail("the string has " + std::to_string(s.size()) + " characters, more than its bound " +
               std::to_string(t.length));
        }
        guarded([&] { out_.marshalString(s.c_str(), static_cast<int>(t.length)); });
        return;
      }
      case Kind::Struct: structure(t); return;
      case Kind::Sequence:
        if (t.isText()) {
          text(t);
        } else {
          sequence(t);
        }
        return;
      case Kind::Array: array(t); return;
    }
  }

  static std::string list(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
      if (!out.empty()) out += ", ";
      out += n;
    }
    return out;
  }

  std::int64_t signedInt(const Type& t, std::int64_t lo, std::int64_t hi) {
    const std::size_t at = pos_;
    const auto w = token();
    // The length test runs first, which keeps w[0] from being read on an empty token, and it also
    // refuses a lone "-". Checking all digits here matters because from_chars would stop at the
    // first other character and take 12abc as 12.
    const bool digits =
        w.size() > (w.substr(0, 1) == "-" ? 1u : 0u) &&
        std::all_of(w.begin() + (w[0] == '-' ? 1 : 0), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
      pos_ = at;
      skipSpace();
      fail(std::string("expected a ") + kindName(t) + " (decimal integer), found " + found());
    }
    std::int64_t v = 0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    // from_chars reports what does not fit 64 bits, and lo and hi catch the narrower types: 40000
    // parses but is above the 32767 of a short.
    if (r.ec != std::errc() || v < lo || v > hi) {
      pos_ = at;
      skipSpace();
      fail(std::string(w) + " is out of range for " + kindName(t) + " (" + std::to_string(lo) + ".." +
           std::to_string(hi) + ")");
    }
    return v;
  }

  std::uint64_t unsignedInt(const Type& t, std::uint64_t hi) {
    const std::size_t at = pos_;
    const auto w = token();
    // A minus sign is split off so that -5 is reported as out of range and not as something other
    // than an integer. With this rule -0 is refused as well.
    const bool negative = w.size() > 1 && w[0] == '-';
    const auto body = negative ? w.substr(1) : w;
    const bool digits =
        !body.empty() && std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
      pos_ = at;
      skipSpace();
      fail(std::string("expected an ") + kindName(t) + " (decimal integer), found " + found());
    }
    std::uint64_t v = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (negative || r.ec != std::errc() || v > hi) {
      pos_ = at;
      skipSpace();
      fail(std::string(w) + " is out of range for " + kindName(t) + " (0.." + std::to_string(hi) + ")");
    }
    return v;
  }

  // Decimal digits, an optional point and fraction, an optional exponent;
  // from_chars alone would also take "infinity" and "nan(...)".
  static bool isDecimal(std::string_view w) {
    // Needs a digit on at least one side of the point: "5." and ".5" pass, while "." and "1e" do
    // not.
    std::size_t i = 0;
    if (i < w.size() && w[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
    if (i < w.size() && w[i] == '.') {
      ++i;
      while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
      ++i;
      if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
      std::size_t exp = 0;
      while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++exp;
      if (exp == 0) return false;
    }
    return i == w.size();
  }

  template <class T>
  T floating(const Type& t) {
    const std::size_t at = pos_;
    const auto w = token();
    // These words come before isDecimal, which would refuse them. They are the spellings that
    // appendNumber produces.
    if (w == "nan") return std::numeric_limits<T>::quiet_NaN();
    if (w == "inf") return std::numeric_limits<T>::infinity();
    if (w == "-inf") return -std::numeric_limits<T>::infinity();
    T v = 0;
    if (!isDecimal(w)) {
      pos_ = at;
      skipSpace();
      fail(std::string("expected a ") + kindName(t) + " (decimal number, nan, inf or -inf), found " + found());
    }
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    // Catches numbers that have the right form but do not fit T, such as 1e39 for a float.
    if (r.ec != std::errc() || r.ptr != w.data() + w.size()) {
      pos_ = at;
      skipSpace();
      fail(std::string(w) + " is out of range for " + kindName(t));
    }
    return v;
  }

  // Works in two passes, as CDR needs the members in declaration order while the text may give
  // them in any. The first pass notes where each value starts and skips it; the second goes back
  // and encodes. With a and b declared in that order, "{b: 2, a: 1}" notes offset 10 for a and 4
  // for b, then writes 1 before 2. A nested value is therefore scanned once more for each struct
  // around it.
  void structure(const Type& t) {
    expect('{', "'{' to open a struct");
    constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> at(t.names.size(), kAbsent);
    skipSpace();
    // "{}" is accepted and leaves every member to zero().
    if (!atEnd() && text_[pos_] == '}') {
      ++pos_;
    } else {
      for (;;) {
        skipSpace();
        const std::size_t name_at = pos_;
        const auto name = token();
        // Also refuses a comma just before the closing brace, since a name must follow each comma.
        if (name.empty()) fail("expected a member name, found " + found());
        const auto it = std::find(t.names.begin(), t.names.end(), name);
        {
          // Opened before the name is checked, so that the message for an unknown or repeated
          // member includes that name.
          Step step(path_, name);
          if (it == t.names.end()) {
            pos_ = name_at;
            fail("unknown member of " + t.name + " (members: " + list(t.names) + ")");
          }
          const std::size_t index = static_cast<std::size_t>(it - t.names.begin());
          if (at[index] != kAbsent) {
            pos_ = name_at;
            fail("repeated member");
          }
          expect(':', "':' after the member name");
          skipSpace();
          // Noted after the blanks, at the first character of the value. It also marks the member
          // as given, which is how a repetition is found.
          at[index] = pos_;
          skipValue();
        }
        skipSpace();
        if (!atEnd() && text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (!atEnd() && text_[pos_] == '}') {
          ++pos_;
          break;
        }
        fail("expected ',' or '}' in " + t.name + ", found " + found());
      }
    }
    const std::size_t end = pos_;
    for (std::size_t i = 0; i < t.names.size(); ++i) {
      Step step(path_, t.names[i]);
      if (at[i] == kAbsent) {
        // CDR has no way to leave a member out, so an omitted one is written as zero to keep the
        // later ones in place.
        zero(t.members[i]);
      } else {
        pos_ = at[i];
        value(t.members[i]);
      }
    }
    // The second pass leaves pos_ behind the last declared member, which need not be the last in
    // the text, so the position after the closing brace is put back.
    pos_ = end;
  }

  // Returns true when the element list goes on; stops at the closing ']'.
  bool nextElement(std::size_t count) {
    skipSpace();
    // Tested before the comma, so that both "[]" and the end of a filled list are found here.
    // After a comma the caller must find a value, so "[1,]" is refused when the element is read.
    if (!atEnd() && text_[pos_] == ']') {
      ++pos_;
      return false;
    }
    if (count > 0) {
      if (atEnd() || text_[pos_] != ',') fail("expected ',' or ']', found " + found());
      ++pos_;
      skipSpace();
    }
    // Catches text that elements() shortened; otherwise the dots would be reported merely as a bad
    // value.
    if (text_.compare(pos_, 3, "...") == 0) {
      fail("'...(N more)' is the shortened display form of a sequence; give every element");
    }
    return true;
  }

  void sequence(const Type& t) {
    out_.marshalULong(0);  // the count, filled in once the elements are known
    // Taken after the write because alignment may put padding before the count: after a single
    // octet the count fills bytes 4 to 7, bufSize() is 8 and this gives 4. An offset is kept, not
    // a pointer, since the buffer may move as it grows.
    const std::size_t count_at = out_.bufSize() - 4;
    expect('[', "'[' to open a sequence");
    std::size_t count = 0;
    while (nextElement(count)) {
      // Tested before the element is encoded, so that the first one beyond the bound is refused. A
      // length of 0 means there is no bound.
      if (t.length && count == t.length) fail("the sequence is bounded to " + std::to_string(t.length) + " elements");
      if (count == std::numeric_limits<CORBA::ULong>::max()) fail("too many elements for a sequence");
      Step step(path_, count);
      value(t.element());
      ++count;
    }
    const CORBA::ULong n = static_cast<CORBA::ULong>(count);
    // Copies the count over the placeholder in the host's byte order, so it depends on the stream
    // writing its numbers in that order as well.
    std::memcpy(static_cast<unsigned char*>(out_.bufPtr()) + count_at, &n, sizeof n);
  }

  // Writes no count, because the length is part of the type; the text must therefore give exactly
  // that many elements.
  void array(const Type& t) {
    const std::size_t open = pos_;
    expect('[', "'[' to open an array");
    std::size_t count = 0;
    while (nextElement(count)) {
      if (count == t.length) {
        // A wrong number of elements concerns the whole array, so the error points at its opening
        // bracket.
        pos_ = open;
        skipSpace();
        fail("the array needs exactly " + std::to_string(t.length) + " elements, found more");
      }
      Step step(path_, count);
      value(t.element());
      ++count;
    }
    if (count != t.length) {
      pos_ = open;
      skipSpace();
      fail("the array needs exactly " + std::to_string(t.length) + " elements, found " + std::to_string(count));
    }
  }

  // A text member: its characters and the NUL that ends it.
  void text(const Type& t) {
    const std::size_t at = pos_;
    const std::string s = quotedAt('"', "a text in double quotes");
    // The NUL counts toward the bound: a bound of 8 leaves room for 7 characters.
    if (t.length && s.size() + 1 > t.length) {
      pos_ = at;
      skipSpace();
      fail("the text with its NUL takes " + std::to_string(s.size() + 1) + " characters, more than its bound " +
           std::to_string(t.length));
    }
    writeText(s);
  }

  void writeText(const std::string& s) {
    // Keeps the length plus 1 from wrapping to 0 in the 32-bit count.
    if (s.size() >= std::numeric_limits<CORBA::ULong>::max()) fail("the text is too long");
    // The count includes the NUL: "abc" is sent as 4 followed by four characters. They go out one
    // by one so that the ORB's code set applies to each.
    out_.marshalULong(static_cast<CORBA::ULong>(s.size() + 1));
    guarded([&] {
      for (char c : s) out_.marshalChar(static_cast<CORBA::Char>(c));
      out_.marshalChar(0);
    });
  }

  // The value of an omitted member.
  void zero(const Type& t) {
    // Must write the same layout as value() would, or the members after it would be misread. An
    // enum gets its first enumerator.
    switch (t.kind) {
      case Kind::Short: out_.marshalShort(0); return;
      case Kind::UShort: out_.marshalUShort(0); return;
      case Kind::Long: out_.marshalLong(0); return;
      case Kind::ULong:
      case Kind::Enum: out_.marshalULong(0); return;
      case Kind::LongLong: out_.marshalLongLong(0); return;
      case Kind::ULongLong: out_.marshalULongLong(0); return;
      case Kind::Float: out_.marshalFloat(0); return;
      case Kind::Double: out_.marshalDouble(0); return;
      case Kind::Boolean: out_.marshalBoolean(false); return;
      case Kind::Octet: out_.marshalOctet(0); return;
      case Kind::Char: guarded([&] { out_.marshalChar(0); }); return;
      case Kind::String: guarded([&] { out_.marshalString("", static_cast<int>(t.length)); }); return;
      case Kind::Struct:
        for (std::size_t i = 0; i < t.members.size(); ++i) {
          Step step(path_, t.names[i]);
          zero(t.members[i]);
        }
        return;
      case Kind::Sequence:
        if (t.isText()) {
          // A text sequence gets a count of 1 and a NUL, the same bytes that "" would give; other
          // sequences are just a count of 0.
          writeText("");
        } else {
          out_.marshalULong(0);
        }
        return;
      case Kind::Array:
        // An array has a fixed length, so each element is written out in full.
        for (std::size_t i = 0; i < t.length; ++i) zero(t.element());
        return;
    }
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  std::string path_;
  cdrMemoryStream out_{0, true};  // cleared, so that alignment padding is zero
};

// ---------------------------------------------------------------- decoding

class Decoder {
 public:
  // size is kept as well because offsets and messages are worked out from it. A max_elements of 0
  // shows sequences in full.
  Decoder(const void* data, std::size_t size, bool little_endian, std::size_t max_elements)
      : in_(data, size, little_endian), size_(size), max_elements_(max_elements) {}

  std::string run(const Type& root) {
    std::string out;
    value(root, out);
    // Bytes left over mean that the type does not describe the input, even though each member
    // could be read.
    if (in_.remaining() != 0) {
      path_.clear();
      fail(std::to_string(in_.remaining()) + " bytes left after the record (" + std::to_string(size_) +
           " bytes given; is it the right type?)");
    }
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& problem) const { morlet::text::fail(path_, problem); }

  // Counts from the first byte given, which is also the point that need() aligns from.
  std::size_t offset() const { return size_ - in_.remaining(); }

  // Every read is weighed against the bytes given before the stream is
  // touched, so that the message names the member that is cut off.
  void need(std::size_t align, std::size_t bytes) {
    const std::size_t at = offset();
    // Rounds up to the next multiple of align: offset 5 with align 4 gives (5 + 3) / 4 * 4 = 8.
    const std::size_t start = (at + align - 1) / align * align;
    // start is compared first so that the subtraction cannot wrap, and subtracting avoids a sum
    // that could overflow.
    if (start > size_ || bytes > size_ - start) {
      fail("the input ends early (" + std::to_string(bytes) + " bytes needed at offset " + std::to_string(start) +
           ", " + std::to_string(size_) + " bytes given)");
    }
  }

  template <class Read>
  auto guarded(Read&& r) -> decltype(r()) {
    if (!in_.TCS_C()) fail(kNoCodeSets);
    try {
      return r();
    } catch (const CORBA::SystemException& e) {
      fail(std::string("malformed input (the ORB raised ") + e._name() + ")");
    }
  }

  CORBA::ULong count() {
    need(4, 4);
    return in_.unmarshalULong();
  }

  // Appends the text of one value to out and leaves the stream behind it. Each case calls need()
  // with the alignment and size of its type before it reads.
  void value(const Type& t, std::string& out) {
    switch (t.kind) {
      case Kind::Short:
        need(2, 2);
        appendNumber(out, in_.unmarshalShort());
        return;
      case Kind::UShort:
        need(2, 2);
        appendNumber(out, in_.unmarshalUShort());
        return;
      case Kind::Long:
        need(4, 4);
        appendNumber(out, in_.unmarshalLong());
        return;
      case Kind::ULong:
        need(4, 4);
        appendNumber(out, in_.unmarshalULong());
        return;
      case Kind::LongLong:
        need(8, 8);
        appendNumber(out, static_cast<std::int64_t>(in_.unmarshalLongLong()));
        return;
      case Kind::ULongLong:
        need(8, 8);
        appendNumber(out, static_cast<std::uint64_t>(in_.unmarshalULongLong()));
        return;
      case Kind::Float:
        need(4, 4);
        appendNumber(out, in_.unmarshalFloat());
        return;
      case Kind::Double:
        need(8, 8);
        appendNumber(out, in_.unmarshalDouble());
        return;
      case Kind::Octet:
        need(1, 1);
        appendNumber(out, in_.unmarshalOctet());
        return;
      case Kind::Boolean:
        need(1, 1);
        out += in_.unmarshalBoolean() ? "true" : "false";
        return;
      case Kind::Char: {
        need(1, 1);
        const auto c = guarded([&] { return in_.unmarshalChar(); });
        out += '\'';
        appendEscaped(out, static_cast<unsigned char>(c), '\'');
        out += '\'';
        return;
      }
      case Kind::Enum: {
        need(4, 4);
        const CORBA::ULong v = in_.unmarshalULong();
        // The value comes from the input and is used as an index into the names, so it is checked
        // first.
        if (v >= t.names.size()) {
          fail("enumerator " + std::to_string(v) + " is out of range for " + t.name + " (" +
               std::to_string(t.names.size()) + " enumerators)");
        }
        out += t.names[v];
        return;
      }
      case Kind::String: {
        // Five bytes are the 4-byte length and at least the NUL. The characters themselves are not
        // weighed here, so the ORB may still raise an exception, which guarded() turns into an
        // error with the path.
        need(4, 5);
        // unmarshalString returns memory the caller must free, which the String_var does.
        CORBA::String_var s = guarded([&] { return in_.unmarshalString(static_cast<int>(t.length)); });
        out += '"';
        for (const char* p = s.in(); *p; ++p) appendEscaped(out, static_cast<unsigned char>(*p), '"');
        out += '"';
        return;
      }
      case Kind::Struct:
        out += '{';
        for (std::size_t i = 0; i < t.members.size(); ++i) {
          // The form "{a: 1, b: 2}" in declaration order is what Encoder's structure() reads back.
          if (i) out += ", ";
          out += t.names[i];
          out += ": ";
          Step step(path_, t.names[i]);
          value(t.members[i], out);
        }
        out += '}';
        return;
      case Kind::Sequence: {
        const CORBA::ULong n = count();
        if (t.length && n > t.length) {
          fail("sequence length " + std::to_string(n) + " exceeds its bound " + std::to_string(t.length));
        }
        // Weighed in 64 bits before anything is read or sized by the count.
        const std::uint64_t least = mulSat(n, t.element().min_size);
        // A claimed count of 1000000 doubles needs 8000000 bytes; with 100 left it is refused
        // here, before elements() makes room for that many.
        if (least > in_.remaining()) {
          fail("sequence length " + std::to_string(n) + " needs at least " + std::to_string(least) + " bytes, " +
               std::to_string(in_.remaining()) + " left");
        }
        if (t.isText()) {
          text(n, out);
        } else {
          elements(t.element(), n, max_elements_, out);
        }
        return;
      }
      case Kind::Array: {
        if (mulSat(t.length, t.element().min_size) > in_.remaining()) {
          fail("the input ends early (the array of " + std::to_string(t.length) + " elements needs at least " +
               std::to_string(mulSat(t.length, t.element().min_size)) + " bytes, " + std::to_string(in_.remaining()) +
               " left)");
        }
        // Passing 0 shows an array in full; max_elements applies to sequences only.
        elements(t.element(), t.length, 0, out);
        return;
      }
    }
  }

  void text(CORBA::ULong n, std::string& out) {
    out += '"';
    bool ended = false;
    // Reading goes on after the first NUL although nothing more is shown, because the stream has
    // to end up behind all n characters. The characters h, i, NUL, x give "hi".
    for (CORBA::ULong i = 0; i < n; ++i) {
      need(1, 1);
      const CORBA::Char c = guarded([&] { return in_.unmarshalChar(); });
      if (c == 0) ended = true;
      if (!ended) appendEscaped(out, static_cast<unsigned char>(c), '"');
    }
    out += '"';
  }

  void elements(const Type& e, std::size_t n, std::size_t shown_max, std::string& out) {
    // A shown_max of 0 means no limit.
    const std::size_t shown = shown_max && n > shown_max ? shown_max : n;
    out += '[';
    if (e.kind == Kind::Octet) {
      // Camera frames and maps: read in one piece.
      need(1, n);
      std::vector<CORBA::Octet> bytes(n);
      constexpr std::size_t kChunk = std::size_t{1} << 30;  // the stream counts in int
      // get_octet_array takes its length as an int, so a larger block is read in pieces of 1 GiB.
      for (std::size_t done = 0; done < n; done += std::min(kChunk, n - done)) {
        in_.get_octet_array(bytes.data() + done, static_cast<int>(std::min(kChunk, n - done)));
      }
      // An octet takes at most three digits and the separator two characters, so 5 for each is
      // enough.
      out.reserve(out.size() + shown * 5);
      for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        appendNumber(out, bytes[i]);
      }
    } else {
      // Elements beyond the limit are still decoded, into a scratch string that is thrown away.
      // Their size may vary, so this is how the stream reaches the next member, and a malformed
      // one is still reported with its index.
      std::string skipped;
      for (std::size_t i = 0; i < n; ++i) {
        Step step(path_, i);
        if (i < shown) {
          if (i) out += ", ";
          value(e, out);
        } else {
          skipped.clear();
          value(e, skipped);
        }
      }
    }
    if (shown < n) {
      // With a limit of 2, five elements give "[1, 2, ...(3 more)]". Encoder's nextElement() looks
      // for these dots, so the two must change together.
      out += shown ? ", ...(" : "...(";
      out += std::to_string(n - shown);
      out += " more)";
    }
    out += ']';
  }

  morlet::CdrInput in_;
  std::size_t size_;
  std::size_t max_elements_;
  std::string path_;
};

Type compileRoot(CORBA::TypeCode_ptr tc) {
  if (CORBA::is_nil(tc)) fail("", "no type code given");
  try {
    return compile(tc, "", 0);
  } catch (const CORBA::Exception& e) {
    fail("", std::string("the type code is malformed (") + e._name() + ")");
  }
}

}  // namespace

// The result carries no mark of its byte order, so whoever passes it to decode() has to supply
// that as little_endian.
std::vector<unsigned char> encode(CORBA::TypeCode_ptr tc, const std::string& text) {
  const Type root = compileRoot(tc);
  try {
    return Encoder(text).run(root);
  } catch (const CORBA::SystemException& e) {
    fail("", std::string("the ORB refused the record (") + e._name() + ")");
  }
}

// Compiles the type code anew on each call and keeps nothing between calls. A failure throws, so a
// partly decoded text is not returned.
std::string decode(CORBA::TypeCode_ptr tc, const void* data, std::size_t size, bool little_endian,
                   std::size_t max_elements) {
  const Type root = compileRoot(tc);
  try {
    return Decoder(data, size, little_endian, max_elements).run(root);
  } catch (const CORBA::SystemException& e) {
    fail("", std::string("malformed input (the ORB raised ") + e._name() + ")");
  }
}

}  // namespace morlet::text
