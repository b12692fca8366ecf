/*
 * Trims, splits, lower-cases and formats strings, and offers checks for turning text into values.
 * One whitespace test, which follows the C locale, serves trimming and the checks alike, while
 * lower-casing changes ASCII letters only. Boolean parsing trims and lower-cases first, so " TRUE
 * " is accepted.
 */
#include "quarn/stringutil.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace quarn {

namespace {

// The cast matters: std::isspace is undefined for negative values other than EOF, which a plain
// char can hold.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) {
    ++begin;
  }
  while (end > begin && isSpace(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// "a,,b" gives "a", "" and "b"; empty text gives one empty field, because a field is stored before
// the end is tested.
std::vector<std::string> split(const std::string& text, char separator, bool trim_fields) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = text.find(separator, start);
    std::string field = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    fields.push_back(trim_fields ? trim(field) : std::move(field));
    if (pos == std::string::npos) {
      break;
    }
    start = pos + 1;
  }
  return fields;
}

std::string toLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

std::string sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (needed > 0) {
    // vsnprintf writes the terminating null too; std::string keeps room for
    // it past size() since C++11.
    out.resize(static_cast<std::size_t>(needed));
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  }
  va_end(again);
  return out;
}

namespace detail {

// Leaves value untouched when the word is not recognised.
bool stringToBool(bool& value, const char* text) {
  const std::string word = toLower(trim(text));
  if (word == "1" || word == "true") {
    value = true;
    return true;
  }
  if (word == "0" || word == "false") {
    value = false;
    return true;
  }
  return false;
}

bool startsNegative(const char* text) {
  while (*text != '\0' && isSpace(*text)) {
    ++text;
  }
  return *text == '-';
}

// Consumes the stream up to and including the first non-space character.
bool onlySpaceLeft(std::istream& in) {
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    if (!isSpace(static_cast<char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

}  // namespace quarn
