// SimulatedPowerSupply: a module that registers no component. Its init
// function adds the USB setting kind "simulated" (the simulated power
// supply, see SimulatedSetting.h) to the process's USB selection, so that a
// power monitor in the process reads "PowerMonitor.usb: simulated:PROFILE".
// Only the deployments that simulate the power supply load it:
//
//   power.config.manager.modules.load: SimulatedPowerSupply
#include <cstdio>
#include <string>

#include "SimulatedSetting.h"

namespace RTC {
class Manager;
}

extern "C" void SimulatedPowerSupplyInit(RTC::Manager*) {
  std::string error;
  if (!power_sim::registerUsbSettingKind(&error)) {
    std::fprintf(stderr, "SimulatedPowerSupply: %s\n", error.c_str());
    std::fflush(stderr);
  }
}
