// Configuration parameters of one component: bindings of keys to member
// variables, and named configuration sets of text values.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quarn/Properties.h"

namespace morlet {

class ConfigAdmin {
 public:
  // `convert` parses text into the bound variable and returns false (the
  // variable unchanged) when the text does not convert.
  using Converter = std::function<bool(const char* text)>;

  // Binds `key`. Returns false and changes nothing when the key is already
  // bound or the default does not convert. `check` (optional) converts text
  // into a scratch variable of the bound type, leaving the bound one alone;
  // `kind` says in words what converts ("a number").
  bool bind(const std::string& key, const std::string& default_text, Converter convert, Converter check = nullptr,
            std::string kind = "");
  bool isBound(const std::string& key) const;
  std::vector<std::string> boundKeys() const;

  // Sets a value of a configuration set ("default" unless named); it takes
  // effect at the next update().
  void setValue(const std::string& set, const std::string& key, const std::string& value);
  // Adds every entry of `values` to the set.
  void setValues(const std::string& set, const quarn::Properties& values);
  // Sets `value` of a bound `key` in the active set, as setValue does, when
  // it converts to the bound variable's type. Otherwise false, the sets
  // unchanged, with the reason in `message` ("key = value refused: ...").
  bool setCheckedValue(const std::string& key, const std::string& value, std::string* message);
  bool activateSet(const std::string& set);
  const std::string& activeSet() const { return active_; }
  // The active set's text for `key`, or the binding default.
  std::string value(const std::string& key) const;
  std::vector<std::string> setNames() const;

  // Converts the active set's values into the bound variables; text that does
  // not convert sets the binding's default, which then stands in the set for
  // it, so value() tells what is in force. Returns the keys whose text did not
  // convert, each with that text.
  std::vector<std::pair<std::string, std::string>> update();
  // True when a value or the active set changed since the last update().
  bool pending() const;

  // From now on, every value set is one set at run time (the component has
  // started: what comes now comes through the control interface or a test).
  void markStarted();
  // True when `key` got a value of a set after markStarted().
  bool setAtRunTime(const std::string& key) const;

 private:
  struct Binding {
    std::string key;
    std::string default_text;
    Converter convert;
    Converter check;
    std::string kind;
  };
  std::string valueLocked(const std::string& key) const;

  mutable std::mutex mutex_;
  std::vector<Binding> bindings_;
  std::map<std::string, quarn::Properties> sets_;
  std::string active_ = "default";
  bool pending_ = false;
  bool started_ = false;
  std::set<std::string> run_time_keys_;
};

}  // namespace morlet
