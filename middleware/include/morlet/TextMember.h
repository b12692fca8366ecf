// Text members of records: sequences of characters that hold the text and a
// NUL; a sequence may be longer than its text, and the characters after the
// NUL carry nothing.
#pragma once

#include <omniORB4/CORBA.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

namespace morlet {

// The generated type of a text member (an IDL sequence<char>).
using TextMember = _CORBA_Unbounded_Sequence_Char;

// The text up to its NUL (the whole sequence when it holds none), never
// past the sequence's length, and at most `max_length` characters.
inline std::string textOf(const TextMember& seq, std::size_t max_length = std::numeric_limits<std::size_t>::max()) {
  std::string text;
  for (CORBA::ULong i = 0; i < seq.length() && i < max_length && seq[i] != '\0'; ++i) text.push_back(seq[i]);
  return text;
}

// Writes `text` into `seq` followed by NULs: the sequence gets `length`
// characters, or the text's and its NUL's when that is more.
inline void setText(TextMember& seq, const std::string& text, CORBA::ULong length) {
  seq.length(std::max(length, static_cast<CORBA::ULong>(text.size() + 1)));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = i < text.size() ? text[i] : '\0';
}

// The same, keeping the sequence's present length as the least it gets.
inline void setText(TextMember& seq, const std::string& text) { setText(seq, text, seq.length()); }

}  // namespace morlet
