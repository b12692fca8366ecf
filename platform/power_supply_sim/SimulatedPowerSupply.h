// A stand-in for the robot's power supply on USB (vendor 0x04D8, product
// 0xD001), behind the same USB layer as the real library, so that the power
// monitor runs on a machine without the device. It answers the diagnostics
// request (0x81 0x00 to endpoint 0x01) with the 24-byte reply on endpoint
// 0x81 that its voltage profile gives for the moment of the request, and
// shows the profile's faults.
//
// It also keeps the device's configuration: 256 bytes (indexes 0 to 255),
// set to factoryConfiguration() when made, a 2-byte value at its index and
// the next one, high byte first. Configuration requests are 24 bytes to
// endpoint 0x01, answered with 24 bytes:
// - read (0xA4 0xA1 index length): byte 0 0x31, byte 2 the index, byte 3
//   the length, byte 4 the value's byte at the index, byte 5 the next one
//   (length 2) or 0 (length 1);
// - write (0xA4 0xA0 index length b4 b5): stores b4 at the index (and b5
//   at the next one for length 2) and echoes byte 0 0x31, bytes 2 to 5 as
//   the request's; a write to index 255 (reset) restores the factory
//   configuration instead.
// A length other than 1 or 2, or 2 at index 255, is answered with byte 0
// 0x00 and changes nothing. The profile's faults apply to these exchanges
// as to the diagnostics (a request not taken changes nothing; otherwise the
// request is carried out and only its reply is short, invalid or missing);
// "badecho" inverts byte 4 of a write's echo.
//
// Differences from the device that a caller may notice: a read with no reply
// waiting fails at once with -ETIMEDOUT instead of after its time-out, and
// any other request is taken but never answered.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "UsbLayer.h"
#include "VoltageProfile.h"

namespace power_sim {

struct SupplyState;

constexpr std::uint16_t kVendorId = 0x04D8;
constexpr std::uint16_t kProductId = 0xD001;

// The configuration store, indexed by configuration index.
using Configuration = std::array<std::uint8_t, 256>;
// The store as the supply leaves the factory (see README.md for each
// field's value); indexes 64 to 255 are 0.
Configuration factoryConfiguration();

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
