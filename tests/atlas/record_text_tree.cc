/*
 * Parses the text form of a record into a tree of structs, lists, quoted texts and bare scalars,
 * and gives checked access to it. TextValue::parse runs a Parser once over the whole text; value()
 * calls itself for nested members and elements, and all steps share one offset that only moves
 * forward. Malformed text throws std::runtime_error with that offset. Scalars stay strings until
 * number() or integer() converts them, so a bad number is reported when it is read, not when the
 * text is parsed.
 */
#include "record_text_tree.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace atlas_test {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // The text must be exactly one value; only white space may follow it.
  TextValue record() {
    TextValue v = value();
    skipSpace();
    if (pos_ != text_.size()) fail("text after the record");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("record text: " + what + " at offset " + std::to_string(pos_));
  }
  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t')) ++pos_;
  }
  // Consumes c only on a match, so callers can try one opening character after another.
  bool accept(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!accept(c)) fail(std::string("expected '") + c + "'");
  }
  std::string token() {
    skipSpace();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ':' && text_[pos_] != '}' &&
           text_[pos_] != ']' && text_[pos_] != ' ') {
      ++pos_;
    }
    // An empty token is refused, which is what rejects "[1,]" and "{a:}".
    if (pos_ == start) fail("expected a number or a name");
    return text_.substr(start, pos_ - start);
  }

  TextValue value() {
    TextValue v;
    if (accept('{')) {
      v.kind_ = TextValue::Kind::Struct;
      // Empty braces are handled first, because the loop below insists on a member name.
      if (accept('}')) return v;
      do {
        std::string name = token();
        expect(':');
        v.members_.emplace_back(std::move(name), value());
      } while (accept(','));
      expect('}');
    } else if (accept('[')) {
      v.kind_ = TextValue::Kind::List;
      if (accept(']')) return v;
      do {
        v.items_.push_back(value());
      } while (accept(','));
      expect(']');
    } else if (accept('"')) {
      v.kind_ = TextValue::Kind::Text;
      v.scalar_ = quoted();
    } else {
      v.scalar_ = token();
    }
    return v;
  }

  // Starts just after the opening quote and skips no space, so blanks, commas and brackets inside
  // the text are kept.
  std::string quoted() {
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) fail("unterminated text");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) fail("unterminated escape");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': {
          if (pos_ + 2 > text_.size()) fail("short \\x escape");
          // Two hex digits make one byte: \x41 gives 'A'.
          out += static_cast<char>(std::stoi(text_.substr(pos_, 2), nullptr, 16));
          pos_ += 2;
          break;
        }
        default: fail(std::string("unknown escape \\") + e);
      }
    }
  }

  // Held by reference, so the string must outlive the parser.
  const std::string& text_;
  std::size_t pos_ = 0;
};

TextValue TextValue::parse(const std::string& text) { return Parser(text).record(); }

const std::string& TextValue::scalar() const {
  if (kind_ != Kind::Scalar && kind_ != Kind::Text) throw std::runtime_error("record text: not a scalar or text");
  return scalar_;
}

// A linear search: if a name occurs twice, the first one wins.
const TextValue& TextValue::operator[](const std::string& member) const {
  for (const auto& [name, v] : members_) {
    if (name == member) return v;
  }
  throw std::out_of_range("record text: no member '" + member + "'");
}

const TextValue& TextValue::operator[](std::size_t index) const {
  if (index >= items_.size()) {
    throw std::out_of_range("record text: element " + std::to_string(index) + " of " + std::to_string(items_.size()));
  }
  return items_[index];
}

// Counts list elements only; a struct gives 0.
std::size_t TextValue::size() const { return items_.size(); }

std::vector<std::string> TextValue::memberNames() const {
  std::vector<std::string> names;
  for (const auto& m : members_) names.push_back(m.first);
  return names;
}

double TextValue::number() const {
  const std::string& s = scalar();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // Quoted "12" is refused by its kind and 12abc by the leftover characters. errno is cleared
  // beforehand because strtod sets it only on a range error.
  if (kind_ != Kind::Scalar || s.empty() || *end != '\0' || errno != 0) {
    throw std::runtime_error("record text: '" + s + "' is not a number");
  }
  return v;
}

std::int64_t TextValue::integer() const {
  const std::string& s = scalar();
  char* end = nullptr;
  errno = 0;
  // Base 10 stops at the first other character, so 1.5 and 0x10 are refused.
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (kind_ != Kind::Scalar || s.empty() || *end != '\0' || errno != 0) {
    throw std::runtime_error("record text: '" + s + "' is not an integer");
  }
  return v;
}

}  // namespace atlas_test
