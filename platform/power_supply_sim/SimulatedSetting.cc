/*
 * Lets a USB setting open a simulated power supply: registration hands a SimulatedKind to the USB
 * selection, and its open loads the voltage profile at the given path and moves it into a new
 * SimulatedPowerSupply.
 */
#include "SimulatedSetting.h"

#include <memory>
#include <utility>

#include "SimulatedPowerSupply.h"
#include "UsbSelection.h"

namespace power_sim {

namespace {

class SimulatedKind : public usb::SettingKind {
 public:
  std::string form() const override { return "<voltage profile file>"; }

  std::unique_ptr<usb::Context> open(const std::string& setting, const std::string& path,
                                     std::string* message) const override {
    if (path.empty()) {
      if (message) {
        *message = "USB setting \"" + setting + "\": no voltage profile file after \"" + kSettingKind + ":\"";
      }
      return nullptr;
    }
    VoltageProfile profile;
    // A failed load has already written its reason to message, if there is one.
    if (!VoltageProfile::load(path, &profile, message)) return nullptr;
    return std::make_unique<SimulatedPowerSupply>(std::move(profile));
  }
};

}  // namespace

bool registerUsbSettingKind(std::string* message) {
  return usb::registerSettingKind(kSettingKind, std::make_unique<SimulatedKind>(), message);
}

}  // namespace power_sim
