#include "UsbSelection.h"

#include "LibUsbContext.h"
#include "SimulatedPowerSupply.h"

namespace usb {

std::unique_ptr<Context> openUsbContext(const std::string& setting, std::string* error) {
  if (setting.empty() || setting == kLibUsbSetting) return makeLibUsbContext();
  const std::string prefix = kSimulatedPrefix;
  if (setting.compare(0, prefix.size(), prefix) == 0) {
    const std::string path = setting.substr(prefix.size());
    if (path.empty()) {
      if (error) *error = "USB setting \"" + setting + "\": no voltage profile file after \"" + prefix + "\"";
      return nullptr;
    }
    power_sim::VoltageProfile profile;
    if (!power_sim::VoltageProfile::load(path, &profile, error)) return nullptr;
    return std::make_unique<power_sim::SimulatedPowerSupply>(std::move(profile));
  }
  if (error) {
    *error = "USB setting \"" + setting + "\": expected \"" + kLibUsbSetting + "\" or \"" + prefix +
             "<voltage profile file>\"";
  }
  return nullptr;
}

}  // namespace usb
