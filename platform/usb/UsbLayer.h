// The USB calls of libusb 0.1 that the power monitor makes, as an interface,
// so that the real library and a simulated device can stand behind it.
// Results follow libusb 0.1: 0 or a byte count for success, a negative
// errno value for failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace usb {

// One device as a bus scan found it.
struct DeviceInfo {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string bus;        // the bus's name, e.g. "001"
  std::string filename;   // the device's name on its bus, e.g. "004"
  std::size_t index = 0;  // its place in the last scan, for open()
};

// An opened device (usb_dev_handle). Destroying it closes the device,
// releasing any interface still claimed (usb_release_interface, usb_close).
class Handle {
 public:
  virtual ~Handle() = default;
  virtual int detachKernelDriver(int interface) = 0;    // usb_detach_kernel_driver_np
  virtual int setConfiguration(int configuration) = 0;  // usb_set_configuration
  virtual int claimInterface(int interface) = 0;        // usb_claim_interface
  virtual int setAltInterface(int alternate) = 0;       // usb_set_altinterface
  virtual int releaseInterface(int interface) = 0;      // usb_release_interface
  // usb_interrupt_write / usb_interrupt_read: the number of bytes moved or
  // a negative error; a transfer may move fewer bytes than asked for.
  virtual int interruptWrite(int endpoint, const std::uint8_t* bytes, int size, int timeout_ms) = 0;
  virtual int interruptRead(int endpoint, std::uint8_t* bytes, int size, int timeout_ms) = 0;
};

// The library's view of the busses (usb_init happens when it is made).
class Context {
 public:
  virtual ~Context() = default;
  virtual int findBusses() = 0;   // usb_find_busses: changes seen, or a negative error
  virtual int findDevices() = 0;  // usb_find_devices: changes seen, or a negative error
  // Every device on every bus, in the library's order (usb_get_busses),
  // as the last scans found them.
  virtual std::vector<DeviceInfo> devices() = 0;
  // usb_open of a device from the last devices(); null when it does not open.
  virtual std::unique_ptr<Handle> open(const DeviceInfo& device) = 0;
};

}  // namespace usb
