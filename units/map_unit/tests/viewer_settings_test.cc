// The viewer link's settings: what makes each usable, and the refusals as
// a component words them, by its keys.
#include "ViewerSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mapunit::SettingsFault;
using mapunit::ViewerSettings;

namespace {

// Keys of the component's own; the defaults play no part in a check.
const mapunit::ViewerParameters kParameters = {{"gui", ""}, {"program", ""}, {"ip", ""}, {"send", ""}, {"receive", ""}};

// The refusals one per line, "<key> = <value>: <reason>".
std::string words(const std::vector<mapunit::SettingRefusal>& refusals) {
  // The newline goes before each entry except the first, so no refusals give "" and two give
  // "a\nb" with no newline at the end. The tests compare this text exactly, so it also fixes the
  // order of the refusals.
  std::string out;
  for (const auto& r : refusals)
    out += (out.empty() ? "" : "\n") + std::string(r.key) + " = " + r.value + ": " + r.reason;
  return out;
}

}  // namespace

// The settings are filled by position: switch, program, address, send port, receive port. All five
// are strings, so two swapped values still compile and only change what the row tests.
struct SettingsCase {
  const char* name;
  ViewerSettings settings;
  SettingsFault fault;
};
// Test names print the case, not its bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsCheck : public ::testing::TestWithParam<SettingsCase> {};

// Each row breaks at most one setting, so the one fault from checkSettings must match a refusal
// text of one line, or an empty text when the row is usable.
TEST_P(SettingsCheck, names_the_first_unusable_setting) {
  EXPECT_EQ(mapunit::checkSettings(GetParam().settings), GetParam().fault);

  // The same setting by the component's key, with its value and the reason,
  // as the component's configuration check words it.
  const ViewerSettings& s = GetParam().settings;
  const std::string text = words(mapunit::refusedSettings(kParameters, s));
  // Starts with the colon because words() puts it between value and reason, as in "send = 65536:
  // must be a port number from 1 to 65535".
  const std::string port = ": must be a port number from 1 to 65535";
  // There is no default branch: a fault added without its own case would leave the wording
  // unchecked here.
  switch (GetParam().fault) {
    case SettingsFault::None: EXPECT_EQ(text, ""); break;
    // The empty program leaves nothing between the signs: "program = : must be a program path of 1
    // to 255 characters".
    case SettingsFault::Program:
      EXPECT_EQ(text, "program = " + s.program + ": must be a program path of 1 to 255 characters");
      break;
    case SettingsFault::Address: EXPECT_EQ(text, "ip = " + s.address + ": must be a dotted IPv4 address"); break;
    case SettingsFault::SendPort: EXPECT_EQ(text, "send = " + s.send_port + port); break;
    case SettingsFault::ReceivePort: EXPECT_EQ(text, "receive = " + s.receive_port + port); break;
  }
}

// Rows sit on the edges of each rule: ports 1 and 65535 pass, 0 and 65536 do not. "010004" would
// be 10004 as a number, yet its six digits are refused. The last argument makes the row name part
// of the test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsCheck,
    ::testing::Values(
        SettingsCase{"defaults", {"on", "../gui/regionatlas", "127.0.0.1", "10004", "10003"}, SettingsFault::None},
        SettingsCase{"widest_address", {"on", "v", "255.255.255.255", "1", "65535"}, SettingsFault::None},
        SettingsCase{"empty_program", {"on", "", "127.0.0.1", "10004", "10003"}, SettingsFault::Program},
        SettingsCase{
            "program_of_256", {"on", std::string(256, 'p'), "127.0.0.1", "10004", "10003"}, SettingsFault::Program},
        SettingsCase{"host_name", {"on", "v", "localhost", "10004", "10003"}, SettingsFault::Address},
        SettingsCase{"three_parts", {"on", "v", "127.0.1", "10004", "10003"}, SettingsFault::Address},
        SettingsCase{"five_parts", {"on", "v", "1.2.3.4.5", "10004", "10003"}, SettingsFault::Address},
        SettingsCase{"part_over_255", {"on", "v", "127.0.0.256", "10004", "10003"}, SettingsFault::Address},
        SettingsCase{"leading_blank", {"on", "v", " 127.0.0.1", "10004", "10003"}, SettingsFault::Address},
        SettingsCase{"empty_part", {"on", "v", "127..0.1", "10004", "10003"}, SettingsFault::Address},
        SettingsCase{"port_zero", {"on", "v", "127.0.0.1", "0", "10003"}, SettingsFault::SendPort},
        SettingsCase{"port_65536", {"on", "v", "127.0.0.1", "65536", "10003"}, SettingsFault::SendPort},
        SettingsCase{"port_negative", {"on", "v", "127.0.0.1", "-1", "10003"}, SettingsFault::SendPort},
        SettingsCase{"port_six_digits", {"on", "v", "127.0.0.1", "010004", "10003"}, SettingsFault::SendPort},
        SettingsCase{"receive_port_text", {"on", "v", "127.0.0.1", "10004", "abc"}, SettingsFault::ReceivePort},
        SettingsCase{"receive_port_empty", {"on", "v", "127.0.0.1", "10004", ""}, SettingsFault::ReceivePort}),
    [](const ::testing::TestParamInfo<SettingsCase>& param_info) { return std::string(param_info.param.name); });

// The expected text is the whole output of words(), one line per refusal; empty means that every
// setting fits.
struct OverlongCase {
  const char* name;
  ViewerSettings settings;
  std::string refusals;
};
// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as the struct.
void PrintTo(const OverlongCase& c, std::ostream* os) { *os << c.name; }

class OverlongSettings : public ::testing::TestWithParam<OverlongCase> {};

// The fields a component keeps the settings in hold 255, 15 and 5
// characters, whatever the switch says; the switch is never measured.
TEST_P(OverlongSettings, refuses_each_setting_longer_than_its_field) {
  // Only length counts here, so "localhost" and port "0" pass, though checkSettings refuses both.
  EXPECT_EQ(words(mapunit::overlongSettings(kParameters, GetParam().settings)), GetParam().refusals);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverlongSettings,
    ::testing::Values(
        OverlongCase{"longest_values_fit", {"off", std::string(255, 'p'), "255.255.255.255", "65535", "00000"}, ""},
        OverlongCase{"unusable_but_short_values_fit", {"of", "", "localhost", "0", "abc"}, ""},
        OverlongCase{"long_switch_is_not_measured", {std::string(300, 'x'), "v", "1.2.3.4", "1", "2"}, ""},
        OverlongCase{"program_of_256",
                     {"off", std::string(256, 'p'), "127.0.0.1", "10004", "10003"},
                     "program = " + std::string(256, 'p') + ": must be at most 255 characters"},
        OverlongCase{"every_field_one_over",
                     {"on", "v", "127.000.000.0001", "100040", "100030"},
                     "ip = 127.000.000.0001: must be at most 15 characters\n"
                     "send = 100040: must be at most 5 characters\n"
                     "receive = 100030: must be at most 5 characters"}),
    [](const ::testing::TestParamInfo<OverlongCase>& param_info) { return std::string(param_info.param.name); });
