// Records as the port tool prints them ({member: value, ...}, [v, ...],
// "text", plain numbers and names), parsed into a tree so that a test can
// check members by name instead of matching one long line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace atlas_test {

class TextValue {
 public:
  enum class Kind { Scalar, Text, List, Struct };

  // Parses one printed record; throws std::runtime_error naming the offset
  // of anything it does not understand or any text after the record.
  static TextValue parse(const std::string& text);

  Kind kind() const { return kind_; }
  // A number or name as printed, or the characters of a quoted text.
  const std::string& scalar() const;
  // A member of a struct; throws std::out_of_range naming it when absent.
  const TextValue& operator[](const std::string& member) const;
  // An element of a list; throws std::out_of_range past its end.
  const TextValue& operator[](std::size_t index) const;
  std::size_t size() const;  // elements of a list
  std::vector<std::string> memberNames() const;

  // The scalar as a number; throws std::runtime_error when it is not one.
  double number() const;
  std::int64_t integer() const;

 private:
  friend class Parser;
  Kind kind_ = Kind::Scalar;
  std::string scalar_;
  std::vector<std::pair<std::string, TextValue>> members_;
  std::vector<TextValue> items_;
};

}  // namespace atlas_test
