/*
 * Checks the text settings of a viewer link, with one predicate for each kind of value, and ties
 * each setting to its predicate through one table. refusedSettings and overlongSettings walk that
 * table and reach value and key through member pointers, while checkSettings calls the predicates
 * directly and stops at the first fault.
 */
#include "ViewerSettings.h"

namespace mapunit {

namespace {

// Empty text counts as not numeric, and so do signs and spaces, which std::stoi and std::stol
// would otherwise throw on or quietly accept.
bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool isProgramPath(const std::string& text) {
  return !text.empty() && text.size() <= kMaxProgramLength && text.find('\0') == std::string::npos;
}

bool isDottedIPv4(const std::string& text) {
  if (text.size() > kMaxAddressLength) return false;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The digit and length checks must come before std::stoi: it throws on an empty part, such as
    // the second one of "1..2.3".
    if (!allDigits(part) || part.size() > 3 || std::stoi(part) > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool parsePort(const std::string& text, std::uint16_t* port) {
  if (text.size() > kMaxPortLength || !allDigits(text)) return false;
  const long value = std::stol(text);
  // Five digits reach 99999, so the range is checked before the cast, which would turn 65536 into
  // 0. On failure *port keeps its old value.
  if (value < 1 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

static_assert(kMaxProgramLength == 255, "the program's reason names its longest length");

// The switch's row must stay first: refusedSettings decides there whether the other rows are
// looked at.
const ViewerSetting kViewerSettings[kViewerSettingCount] = {
    {&ViewerSettings::gui, &ViewerParameters::gui, isSwitch, "must be \"on\" or \"off\"", 0},
    {&ViewerSettings::program, &ViewerParameters::program, isProgramPath,
     "must be a program path of 1 to 255 characters", kMaxProgramLength},
    {&ViewerSettings::address, &ViewerParameters::address, isDottedIPv4, "must be a dotted IPv4 address",
     kMaxAddressLength},
    {&ViewerSettings::send_port, &ViewerParameters::send_port, isPort, "must be a port number from 1 to 65535",
     kMaxPortLength},
    {&ViewerSettings::receive_port, &ViewerParameters::receive_port, isPort, "must be a port number from 1 to 65535",
     kMaxPortLength},
};

bool isSwitch(const std::string& text) { return text == "on" || text == "off"; }

bool isPort(const std::string& text) {
  std::uint16_t port = 0;
  return parsePort(text, &port);
}

std::vector<SettingRefusal> refusedSettings(const ViewerParameters& parameters, const ViewerSettings& settings) {
  std::vector<SettingRefusal> refusals;
  for (const ViewerSetting& s : kViewerSettings) {
    const std::string& value = settings.*s.value;
    if (!s.usable(value)) refusals.push_back({(parameters.*s.parameter).key, value, s.reason});
    // A wrong switch is the only refusal; an "off" link leaves the rest alone.
    if (s.value == &ViewerSettings::gui && (!refusals.empty() || value != "on")) break;
  }
  return refusals;
}

std::vector<SettingRefusal> overlongSettings(const ViewerParameters& parameters, const ViewerSettings& settings) {
  std::vector<SettingRefusal> refusals;
  for (const ViewerSetting& s : kViewerSettings) {
    const std::string& value = settings.*s.value;
    if (s.max_length == 0 || value.size() <= s.max_length) continue;
    refusals.push_back(
        {(parameters.*s.parameter).key, value, "must be at most " + std::to_string(s.max_length) + " characters"});
  }
  return refusals;
}

// With several faults the order of these checks decides which is reported; the switch is not
// looked at.
SettingsFault checkSettings(const ViewerSettings& s) {
  if (!isProgramPath(s.program)) return SettingsFault::Program;
  if (!isDottedIPv4(s.address)) return SettingsFault::Address;
  if (!isPort(s.send_port)) return SettingsFault::SendPort;
  if (!isPort(s.receive_port)) return SettingsFault::ReceivePort;
  return SettingsFault::None;
}

}  // namespace mapunit
