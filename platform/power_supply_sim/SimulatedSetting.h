// The USB setting "simulated:<profile>": the simulated power supply behind
// the USB layer, scripted by the voltage profile file <profile> (a path,
// relative to the working directory unless absolute). The kind "simulated"
// is registered with the USB selection (platform/usb) by
// registerUsbSettingKind, which the module SimulatedPowerSupply calls when a
// deployment loads it.
#pragma once

#include <string>

namespace power_sim {

constexpr const char* kSettingKind = "simulated";

// Registers the kind for the process. False, with the reason in `message`,
// when it is registered already.
bool registerUsbSettingKind(std::string* message);

}  // namespace power_sim
