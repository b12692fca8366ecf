// Chooses, at start, what stands behind the USB layer, from one setting
// text (a deployment passes it to the power monitor; nothing is read from
// the environment):
//
//   "libusb"        the real devices through libusb 0.1
//   "NAME:TEXT"     a kind of setting registered under NAME by a module or
//                   program of its own (registerSettingKind), for example
//                   "simulated:<profile>", the simulated power supply
//                   scripted by the voltage profile file <profile>, that the
//                   module SimulatedPowerSupply (platform/power_supply_sim)
//                   adds
//
// An empty setting means "libusb".
//
// The library is a shared one, so that a process has one table of
// registered kinds, whichever module registers into it and whichever reads
// from it.
#pragma once

#include <memory>
#include <string>

#include "UsbLayer.h"

namespace usb {

constexpr const char* kLibUsbSetting = "libusb";

// A kind of setting that the selection does not know itself: a module or
// program of its own registers it under a NAME, and the setting "NAME:TEXT"
// then opens it.
class SettingKind {
 public:
  virtual ~SettingKind() = default;
  // What TEXT holds, as the refusal of an unknown setting names the kind's
  // form: "<voltage profile file>" for "simulated:<voltage profile file>".
  virtual std::string form() const = 0;
  // The context that TEXT names, or null with the reason in `message`, which
  // names the whole `setting` or the file or device that is missing.
  virtual std::unique_ptr<Context> open(const std::string& setting, const std::string& text,
                                        std::string* message) const = 0;
};

// Registers `kind` under `name` for the rest of the process. False, with
// the reason in `message` and nothing registered, when the name is not
// lower-case letters and digits, is the built-in "libusb" or is registered
// already.
bool registerSettingKind(const std::string& name, std::unique_ptr<SettingKind> kind, std::string* message);

// The context the setting names, or null with the reason in `message` (an
// unknown setting, with the forms that are known named, or the reason the
// registered kind gives).
std::unique_ptr<Context> openUsbContext(const std::string& setting, std::string* message);

}  // namespace usb
