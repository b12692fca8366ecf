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

#include <cstddef>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "morlet/DataFlowComponentBase.h"
#include "quarn/Properties.h"

namespace morlet {

template <class Owner>
struct Parameter {
  using Member = std::variant<int Owner::*, unsigned int Owner::*, long Owner::*, unsigned long Owner::*,
                              short Owner::*, unsigned short Owner::*, double Owner::*, float Owner::*,
                              std::string Owner::*>;
  const char* key;
  const char* default_value;
  Member member;
  // The variable's unit ("m", "rad/s", "Hz", "mm"), "" when it has none.
  const char* unit;
};

// The profile `spec` (key/value pairs ending with an empty key) with one
// "conf.default.<key>" entry per row of `table`.
template <class Owner, std::size_t N>
quarn::Properties profileWith(const char* const spec[], const Parameter<Owner> (&table)[N]) {
  quarn::Properties profile(spec);
  for (const Parameter<Owner>& row : table) profile.setProperty(std::string("conf.default.") + row.key, row.default_value);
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
