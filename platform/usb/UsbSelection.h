// Chooses, at start, what stands behind the USB layer, from one setting
// text (a deployment passes it to the power monitor; nothing is read from
// the environment):
//
//   "libusb"                 the real devices through libusb 0.1
//   "simulated:<profile>"    the simulated power supply, scripted by the
//                            voltage profile file <profile> (a path,
//                            relative to the working directory unless
//                            absolute)
//
// An empty setting means "libusb".
#pragma once

#include <memory>
#include <string>

#include "UsbLayer.h"

namespace usb {

constexpr const char* kLibUsbSetting = "libusb";
constexpr const char* kSimulatedPrefix = "simulated:";

// The context the setting names, or null with the reason in `error` (an
// unknown setting, or a profile that cannot be read, named with its path).
std::unique_ptr<Context> openUsbContext(const std::string& setting, std::string* error);

}  // namespace usb
