// Text helpers used throughout the middleware: conversion of configuration
// values to numbers, printf-style formatting into std::string, and the few
// splitting and trimming helpers that parsing needs.
#pragma once

#include <cctype>
#include <istream>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace quarn {

// Returns `text` without leading and trailing white space (blank, tab, line
// feed, carriage return, vertical tab, form feed).
std::string trim(const std::string& text);

// Splits `text` at every `separator` into fields, each trimmed of white
// space when `trim_fields` is true. Empty fields are kept, so "a,,b" gives
// {"a", "", "b"}; an empty text gives one empty field.
std::vector<std::string> split(const std::string& text, char separator, bool trim_fields = true);

// Returns `text` with the ASCII letters A-Z turned to lower case; other bytes
// are kept.
std::string toLower(std::string text);

// Formats like printf and returns the result, of any length. A format error
// reported by vsnprintf gives an empty string.
std::string sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace detail {

// Accepts "1", "0", "true" and "false" (any case), with white space around.
bool stringToBool(bool& value, const char* text);

// True when `text`, after leading white space, starts with '-'.
bool startsNegative(const char* text);

// True when nothing but white space is left in `in`.
bool onlySpaceLeft(std::istream& in);

}  // namespace detail

// Converts `text` to `value` by stream extraction in the classic "C" locale
// (so "1.5" is read with a decimal point whatever the global locale).
//
// Returns true on success. It fails, and leaves `value` as it was, when
// `text` is null, when the extraction fails (including a number out of the
// range of T), or when anything but white space follows the converted text:
// "12abc" is not an int. White space around the text is allowed.
//
// Special cases:
// - std::string takes the whole text as it is, blanks and all; an empty text
//   gives an empty string.
// - bool accepts "1"/"0" and "true"/"false" in any case.
// - unsigned integer types refuse a leading '-' (stream extraction would
//   wrap "-1" round to the largest value).
// - char takes one non-blank character.
template <class T>
bool stringTo(T& value, const char* text) {
  if (text == nullptr) {
    return false;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    value = text;
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::stringToBool(value, text);
  } else {
    if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      if (detail::startsNegative(text)) {
        return false;
      }
    }
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    T converted{};
    if (!(in >> converted) || !detail::onlySpaceLeft(in)) {
      return false;
    }
    value = converted;
    return true;
  }
}

// As above, for a std::string text. For T = std::string the text is copied
// whole, embedded null characters included.
template <class T>
bool stringTo(T& value, const std::string& text) {
  if constexpr (std::is_same_v<T, std::string>) {
    value = text;
    return true;
  } else {
    return stringTo(value, text.c_str());
  }
}

}  // namespace quarn
