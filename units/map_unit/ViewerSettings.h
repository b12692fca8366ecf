// The five settings of a map component's viewer link, each written once:
// its member, what makes a value usable and what a refusal says, here; its
// key and default, in the component's ViewerParameters. The component's
// configuration table rows and its check are made from these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mapunit {

// Longest accepted configuration texts of the link.
constexpr std::size_t kMaxProgramLength = 255;
constexpr std::size_t kMaxAddressLength = 15;
constexpr std::size_t kMaxPortLength = 5;

// The settings as a component's configuration holds them, all text.
struct ViewerSettings {
  std::string gui;           // the switch, exactly "on" or "off"
  std::string program;       // viewer program, relative to the working directory
  std::string address;       // dotted IPv4: destination and local address
  std::string send_port;     // decimal: the port the viewer receives on
  std::string receive_port;  // decimal: the port the component receives on
};

// A component's configuration key of one setting and its default.
struct ViewerParameter {
  const char* key;
  const char* default_value;
};

// A component's keys and defaults of the five settings.
struct ViewerParameters {
  ViewerParameter gui;
  ViewerParameter program;
  ViewerParameter address;
  ViewerParameter send_port;
  ViewerParameter receive_port;
};

// A program path of 1 to 255 characters without a NUL.
bool isProgramPath(const std::string& text);
// A dotted IPv4 address of four decimal parts, at most 15 characters.
bool isDottedIPv4(const std::string& text);
// A decimal port 1..65535 of at most 5 digits, nothing else.
bool parsePort(const std::string& text, std::uint16_t* port);
// "on" or "off", exactly.
bool isSwitch(const std::string& text);
// A decimal port 1..65535 of at most 5 digits.
bool isPort(const std::string& text);

// One setting: where its value and its key and default are, the check of
// a value and the reason a refusal gives, and the longest value a
// component's field holds (0: the switch, not held in a field).
struct ViewerSetting {
  std::string ViewerSettings::*value;
  ViewerParameter ViewerParameters::*parameter;
  bool (*usable)(const std::string& text);
  const char* reason;
  std::size_t max_length;
};

// The five settings in configuration order, the switch first. Constant
// data, so that a component's configuration table can be made from it while
// its module is being loaded.
constexpr std::size_t kViewerSettingCount = 5;
extern const ViewerSetting kViewerSettings[kViewerSettingCount];

// A refused setting: the component's key, the value and the reason.
struct SettingRefusal {
  const char* key;
  std::string value;
  std::string reason;
};

// The refusals of `settings`, by `parameters`' keys, in configuration
// order: the switch when it is neither "on" nor "off"; with it "on", every
// other setting that the link cannot use.
std::vector<SettingRefusal> refusedSettings(const ViewerParameters& parameters, const ViewerSettings& settings);

// The settings other than the switch that are longer than a component's
// field holds, by `parameters`' keys ("must be at most <n> characters").
std::vector<SettingRefusal> overlongSettings(const ViewerParameters& parameters, const ViewerSettings& settings);

// Which setting the link cannot use, if any.
enum class SettingsFault { None, Program, Address, SendPort, ReceivePort };
// The first setting other than the switch that the link cannot use, or None.
SettingsFault checkSettings(const ViewerSettings& settings);

}  // namespace mapunit
