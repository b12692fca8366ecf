/*
 * Turns a setting text into a Context and keeps the process's table of further kinds. Registration
 * checks the name, then moves the kind into the table under its mutex. Opening handles the
 * built-in library itself; other texts are split at the first colon, and the kind found under the
 * prefix receives the rest. A kind must therefore be registered before a setting that uses it is
 * opened.
 */
#include "UsbSelection.h"

#include <cctype>
#include <map>
#include <mutex>
#include <utility>

#include "LibUsbContext.h"

namespace usb {

namespace {

// The registered kinds of the process, by name. A kind stays registered
// until the process ends, so a pointer to it stays valid.
struct Kinds {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<SettingKind>> by_name;
};

Kinds& kinds() {
  // Built on the first call, so a module may register even during its own static initialisation.
  static Kinds table;
  return table;
}

const SettingKind* findKind(const std::string& name) {
  Kinds& table = kinds();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.by_name.find(name);
  return found == table.by_name.end() ? nullptr : found->second.get();
}

// "expected "libusb" or "simulated:<voltage profile file>"", every
// registered kind named with its form.
std::string expectedForms() {
  std::string text = std::string("expected \"") + kLibUsbSetting + "\"";
  Kinds& table = kinds();
  std::lock_guard<std::mutex> lock(table.mutex);
  // form() runs with the mutex held, so it must not register a kind: that would lock the mutex
  // again.
  for (const auto& entry : table.by_name) text += " or \"" + entry.first + ":" + entry.second->form() + "\"";
  return text;
}

}  // namespace

bool registerSettingKind(const std::string& name, std::unique_ptr<SettingKind> kind, std::string* message) {
  bool plain = !name.empty();
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // This also bars ':', which a lookup could never match, as the setting is cut at its first
    // colon.
    plain = plain && (std::islower(u) || std::isdigit(u));
  }
  if (!plain) {
    if (message) *message = "USB setting kind '" + name + "': a kind is named by lower-case letters and digits";
    return false;
  }
  if (!kind) {
    if (message) *message = "USB setting kind '" + name + "': nothing to register";
    return false;
  }
  if (name == kLibUsbSetting) {
    if (message) *message = "USB setting kind '" + name + "' is built in";
    return false;
  }
  Kinds& table = kinds();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (!table.by_name.emplace(name, std::move(kind)).second) {
    if (message) *message = "USB setting kind '" + name + "' is registered already";
    return false;
  }
  return true;
}

std::unique_ptr<Context> openUsbContext(const std::string& setting, std::string* message) {
  if (setting.empty() || setting == kLibUsbSetting) return makeLibUsbContext();
  const std::string::size_type colon = setting.find(':');
  // "simulated:a:b" gives the name "simulated" and later the text "a:b"; "usb-sim" and ":x" both
  // give an empty name and skip the lookup.
  const std::string name = colon == std::string::npos ? std::string() : setting.substr(0, colon);
  if (!name.empty()) {
    if (const SettingKind* kind = findKind(name)) return kind->open(setting, setting.substr(colon + 1), message);
  }
  if (message) {
    *message = "USB setting \"" + setting + "\": " + expectedForms();
    if (!name.empty()) *message += " (no module of this process registers the kind \"" + name + "\")";
  }
  return nullptr;
}

}  // namespace usb
