// PowerMonitor: once per cycle it queries the power supply's diagnostics
// over USB, publishes the input voltage, the three rails and the
// temperature, prints them as one console line, and calls the battery
// alert in every cycle whose input voltage is at or below the threshold.
#pragma once

#include <memory>
#include <string>

#include "PowerMonitor.hh"
#include "Records.h"
#include "UsbLayer.h"
#include "m4api.h"
#include "morlet/ConfigTable.h"
#include "morlet/CorbaPort.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (PowerMonitor::profile()).
extern const char* const powermonitor_spec[];

// Registers the component type "PowerMonitor" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void PowerMonitorInit(RTC::Manager* manager);

class PowerMonitor : public RTC::DataFlowComponentBase {
 public:
  // The manager configuration key that chooses what stands behind the USB
  // layer: "libusb" (the default) or a kind of setting that a loaded module
  // registers, such as "simulated:<voltage profile file>" (the module
  // SimulatedPowerSupply).
  static constexpr const char* kUsbSettingKey = "PowerMonitor.usb";

  explicit PowerMonitor(RTC::Manager* manager);
  ~PowerMonitor() override;

  // powermonitor_spec with a "conf.default.<key>" entry for every
  // parameter: the profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // The configuration in force, checked: a threshold that can never raise
  // the alert (not a number, below 0 V) is worded as a refusal. The cycle
  // logs it at warning level once per value and goes on.
  morlet::ConfigCheck validate() const;

  // For tests: what stands behind the USB layer instead of the manager's
  // setting; set it before the component is initialised.
  void useUsbContext(std::unique_ptr<usb::Context> context) { usb_context_ = std::move(context); }

 private:
  static const morlet::Parameter<PowerMonitor> kParameters[];

  // Opens the USB layer that the manager's configuration names; null, with
  // the reason in `message`, when the setting is refused.
  std::unique_ptr<usb::Context> openConfiguredUsb(std::string* message) const;
  void publish(const m4DiagValues& values);
  void warnOnceAboutThreshold();

  float m_ThresholdVoltage = 0.0f;  // "ThresholdVoltage", volts

  RTC::TimedFloat m_VT_VIN;
  RTC::TimedFloat m_Voltage3;
  RTC::TimedFloat m_Voltage5;
  RTC::TimedFloat m_Voltage12;
  RTC::TimedLong m_Temperature;
  RTC::OutPort<RTC::TimedFloat> m_VT_VINOut;
  RTC::OutPort<RTC::TimedFloat> m_Voltage3Out;
  RTC::OutPort<RTC::TimedFloat> m_Voltage5Out;
  RTC::OutPort<RTC::TimedFloat> m_Voltage12Out;
  RTC::OutPort<RTC::TimedLong> m_TemperatureOut;
  RTC::CorbaPort m_BatteryAlertPort;
  RTC::CorbaConsumer<BatteryAlert> m_BatteryAlert;

  // The context outlives the handle that it opened.
  std::unique_ptr<usb::Context> usb_context_;
  std::unique_ptr<usb::Handle> device_;

  bool threshold_checked_ = false;
  float checked_threshold_ = 0.0f;
};
