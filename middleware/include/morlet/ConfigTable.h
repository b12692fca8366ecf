// A component's configuration as one table: each row names a parameter's
// key, its default text, the variable it is bound to and the variable's
// unit. The table makes both the profile's "conf.default.<key>" entries and
// the bindings, so a default is written once.
//
//   const morlet::Parameter<Odometry> kParameters[] = {
//       {"lengthOfAxle", "0.441", &Odometry::m_lengthOfAxle, "m"},
//       ...
//   };
//   // init function:  morlet::profileWith(odometry_spec, kParameters)
//   // onInitialize:   morlet::bindParameters(*this, *this, kParameters)
//
// A component checks the values in force with a ConfigCheck, which words
// each refusal as "<key> = <value>: <reason>".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "morlet/DataFlowComponentBase.h"
#include "quarn/Properties.h"

namespace morlet {

template <class Owner>
struct Parameter {
  using Member =
      std::variant<int Owner::*, unsigned int Owner::*, long Owner::*, unsigned long Owner::*, short Owner::*,
                   unsigned short Owner::*, double Owner::*, float Owner::*, std::string Owner::*>;
  const char* key;
  const char* default_value;
  Member member;
  // The variable's unit ("m", "rad/s", "Hz", "mm"), "" when it has none.
  const char* unit;
};

// The profile array `base` (key/value pairs ending with an empty key) with one
// "conf.default.<key>" entry per row of `table`.
template <class Owner, std::size_t N>
quarn::Properties profileWith(const char* const base[], const Parameter<Owner> (&table)[N]) {
  quarn::Properties profile(base);
  for (const Parameter<Owner>& row : table)
    profile.setProperty(std::string("conf.default.") + row.key, row.default_value);
  return profile;
}

// Binds every row of `table` to its member of `owner` (the component itself,
// or a settings struct it holds). False if some key was bound already.
template <class Owner, std::size_t N>
bool bindParameters(RTC::DataFlowComponentBase& component, Owner& owner, const Parameter<Owner> (&table)[N]) {
  bool all = true;
  for (const Parameter<Owner>& row : table) {
    std::visit([&](auto member) { all = component.bindParameter(row.key, owner.*member, row.default_value) && all; },
               row.member);
  }
  return all;
}

// The value of `row`'s member of `owner` as text: a text as it stands, an
// integer in decimal, a floating-point number to the digits its type holds
// (15 significant digits of a double, 6 of a float).
template <class Owner>
std::string parameterText(const Owner& owner, const Parameter<Owner>& row) {
  return std::visit(
      [&](auto member) {
        const auto& value = owner.*member;
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return value;
        } else if constexpr (std::is_integral_v<T>) {
          return std::to_string(value);
        } else {
          std::ostringstream text;
          text << std::setprecision(std::numeric_limits<T>::digits10) << value;
          return text.str();
        }
      },
      row.member);
}

// One line per row of `table`, "<key> = <value>" with the value of
// `owner`'s member, the keys padded to the longest so that the values line
// up: the lines of a component's configuration dump.
template <class Owner, std::size_t N>
std::vector<std::string> parameterLines(const Owner& owner, const Parameter<Owner> (&table)[N]) {
  std::size_t width = 0;
  for (const Parameter<Owner>& row : table) width = std::max(width, std::strlen(row.key));
  std::vector<std::string> lines;
  for (const Parameter<Owner>& row : table) {
    std::string key = row.key;
    key.resize(width, ' ');
    lines.push_back(key + " = " + parameterText(owner, row));
  }
  return lines;
}

// Collects the refusals of a component's validate(): each is worded
// "<key> = <value>: <reason>".
class ConfigCheck {
 public:
  // Refuses `key` unless `ok`.
  template <class T>
  bool require(bool ok, const char* key, const T& value, const std::string& reason) {
    if (!ok) {
      std::ostringstream line;
      line << key << " = " << value << ": " << reason;
      refusals_.push_back(line.str());
    }
    return ok;
  }
  bool ok() const { return refusals_.empty(); }
  const std::vector<std::string>& refusals() const { return refusals_; }
  // Every refusal, one per line.
  std::string text() const {
    std::string out;
    for (const auto& r : refusals_) out += (out.empty() ? "" : "\n") + r;
    return out;
  }

 private:
  std::vector<std::string> refusals_;
};

}  // namespace morlet
