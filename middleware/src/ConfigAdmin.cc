/*
 * Holds named sets of configuration texts and the parameters bound to them, and carries the texts
 * into the parameters in two steps. The setters only store text and raise pending_; update() later
 * runs the converters over the active set, so parameters change at a moment its caller picks.
 * Converters and checks run with mutex_ held, so neither may call back into this object.
 */
#include "morlet/ConfigAdmin.h"

namespace morlet {

// The default is converted at once, so a parameter has its value before the first update(). A key
// bound before, or a default that does not convert, adds no binding.
bool ConfigAdmin::bind(const std::string& key, const std::string& default_text, Converter convert, Converter check,
                       std::string kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& b : bindings_) {
    if (b.key == key) return false;
  }
  if (!convert(default_text.c_str())) return false;
  bindings_.push_back(Binding{key, default_text, std::move(convert), std::move(check), std::move(kind)});
  return true;
}

bool ConfigAdmin::setCheckedValue(const std::string& key, const std::string& value, std::string* message) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Binding* binding = nullptr;
  for (const auto& b : bindings_) {
    if (b.key == key) binding = &b;
  }
  if (!binding) {
    if (message) *message = "no configuration parameter '" + key + "'";
    return false;
  }
  // Checked before storing, so a refused text never enters the set. A binding without a check
  // takes any text here and leaves the verdict to update().
  if (binding->check && !binding->check(value.c_str())) {
    if (message) {
      *message = key + " = " + value + " refused: it does not convert to " +
                 (binding->kind.empty() ? std::string("the parameter's type") : binding->kind) + "; " + key +
                 " stays " + valueLocked(key);
    }
    return false;
  }
  sets_[active_].setProperty(key, value);
  if (started_) run_time_keys_.insert(key);
  pending_ = true;
  return true;
}

bool ConfigAdmin::isBound(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& b : bindings_) {
    if (b.key == key) return true;
  }
  return false;
}

std::vector<std::string> ConfigAdmin::boundKeys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& b : bindings_) keys.push_back(b.key);
  return keys;
}

// Neither key nor text is checked: a key not bound yet is kept for a later bind(). An empty set
// name means "default".
void ConfigAdmin::setValue(const std::string& set, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  sets_[set.empty() ? "default" : set].setProperty(key, value);
  if (started_) run_time_keys_.insert(key);
  pending_ = true;
}

// One lock spans the loop, so update() sees none of these values or all of them.
void ConfigAdmin::setValues(const std::string& set, const quarn::Properties& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& target = sets_[set.empty() ? "default" : set];
  for (const auto& key : values.propertyNames()) {
    target.setProperty(key, values.getProperty(key));
    if (started_) run_time_keys_.insert(key);
  }
  pending_ = true;
}

bool ConfigAdmin::activateSet(const std::string& set) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sets_.find(set) == sets_.end()) return false;
  active_ = set;
  pending_ = true;
  return true;
}

std::string ConfigAdmin::value(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valueLocked(key);
}

// The caller holds mutex_, which is not recursive; setCheckedValue() needs this form for its
// message.
std::string ConfigAdmin::valueLocked(const std::string& key) const {
  auto set = sets_.find(active_);
  if (set != sets_.end() && set->second.hasKey(key)) return set->second.getProperty(key);
  for (const auto& b : bindings_) {
    if (b.key == key) return b.default_text;
  }
  return {};
}

std::vector<std::string> ConfigAdmin::setNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& s : sets_) names.push_back(s.first);
  return names;
}

std::vector<std::pair<std::string, std::string>> ConfigAdmin::update() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, std::string>> refused;
  auto set = sets_.find(active_);
  for (auto& b : bindings_) {
    if (set == sets_.end() || !set->second.hasKey(b.key)) continue;
    const std::string text = set->second.getProperty(b.key);
    if (!b.convert(text.c_str())) {
      // The set's text is replaced as well, so value() reports the default in use and the next
      // update() does not refuse the same text again. With default "10" and text "abc", the set
      // ends with "10" and the caller gets (key, "abc").
      b.convert(b.default_text.c_str());
      set->second.setProperty(b.key, b.default_text);
      refused.emplace_back(b.key, text);
    }
  }
  pending_ = false;
  return refused;
}

bool ConfigAdmin::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

void ConfigAdmin::markStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = true;
}

bool ConfigAdmin::setAtRunTime(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return run_time_keys_.count(key) != 0;
}

}  // namespace morlet
