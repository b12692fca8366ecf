// A stand-in for the robot's power supply on USB (vendor 0x04D8, product
// 0xD001), behind the same USB layer as the real library, so that the power
// monitor runs on a machine without the device. It answers the diagnostics
// request (0x81 0x00 to endpoint 0x01) with the 24-byte reply on endpoint
// 0x81 that its voltage profile gives for the moment of the request, and
// shows the profile's faults.
//
// Differences from the device that a caller may notice: a read with no reply
// waiting fails at once with -ETIMEDOUT instead of after its time-out, and
// the configuration requests are taken but never answered.
#pragma once

#include <functional>
#include <memory>

#include "UsbLayer.h"
#include "VoltageProfile.h"

namespace power_sim {

struct SupplyState;

constexpr std::uint16_t kVendorId = 0x04D8;
constexpr std::uint16_t kProductId = 0xD001;

class SimulatedPowerSupply : public usb::Context {
 public:
  // Seconds since the supply was switched on.
  using Clock = std::function<double()>;

  // Without a clock, time runs from the moment the supply is made.
  explicit SimulatedPowerSupply(VoltageProfile profile, Clock clock = {});

  int findBusses() override;
  int findDevices() override;
  std::vector<usb::DeviceInfo> devices() override;
  std::unique_ptr<usb::Handle> open(const usb::DeviceInfo& device) override;

  // The number of diagnostics requests taken so far, over every handle.
  int requestsTaken() const;

 private:
  std::shared_ptr<SupplyState> shared_;
};

}  // namespace power_sim
