/*
 * Adapts the C calls of libusb 0.1 to the Context and Handle interfaces. A caller scans with
 * findBusses() and findDevices(), lists the result with devices(), and passes one of the listed
 * entries to open(), which turns its index back into the library's device pointer. The handle that
 * comes back owns the opened device and keeps a list of its claimed interfaces, so that destroying
 * it can release them before the close.
 */
#include "LibUsbContext.h"

#include <usb.h>

#include <cerrno>
#include <mutex>

namespace usb {

namespace {

class LibUsbHandle : public Handle {
 public:
  explicit LibUsbHandle(usb_dev_handle* handle) : handle_(handle) {}
  ~LibUsbHandle() override {
    for (int interface : claimed_) usb_release_interface(handle_, interface);
    usb_close(handle_);
  }
  // A copy would release the same interfaces and close the same usb_dev_handle a second time.
  LibUsbHandle(const LibUsbHandle&) = delete;
  LibUsbHandle& operator=(const LibUsbHandle&) = delete;

  int detachKernelDriver(int interface) override {
#if LIBUSB_HAS_DETACH_KERNEL_DRIVER_NP
    return usb_detach_kernel_driver_np(handle_, interface);
#else
    (void)interface;
    return -ENOSYS;
#endif
  }
  int setConfiguration(int configuration) override { return usb_set_configuration(handle_, configuration); }
  int claimInterface(int interface) override {
    const int rc = usb_claim_interface(handle_, interface);
    // Noted only on success, so the destructor does not release an interface this handle never
    // got.
    if (rc >= 0) claimed_.push_back(interface);
    return rc;
  }
  int setAltInterface(int alternate) override { return usb_set_altinterface(handle_, alternate); }
  int releaseInterface(int interface) override {
    const int rc = usb_release_interface(handle_, interface);
    // The entry goes whatever rc says, so the destructor does not try a failed release again.
    for (auto it = claimed_.begin(); it != claimed_.end(); ++it) {
      if (*it == interface) {
        claimed_.erase(it);
        break;
      }
    }
    return rc;
  }
  // libusb 0.1 takes the buffer as char* for both directions; it does not
  // write into a buffer that it sends.
  int interruptWrite(int endpoint, const std::uint8_t* bytes, int size, int timeout_ms) override {
    return usb_interrupt_write(handle_, endpoint, const_cast<char*>(reinterpret_cast<const char*>(bytes)), size,
                               timeout_ms);
  }
  int interruptRead(int endpoint, std::uint8_t* bytes, int size, int timeout_ms) override {
    return usb_interrupt_read(handle_, endpoint, reinterpret_cast<char*>(bytes), size, timeout_ms);
  }

 private:
  usb_dev_handle* handle_;
  std::vector<int> claimed_;
};

class LibUsbContext : public Context {
 public:
  LibUsbContext() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { usb_init(); });
  }

  int findBusses() override { return usb_find_busses(); }
  int findDevices() override { return usb_find_devices(); }

  std::vector<DeviceInfo> devices() override {
    // Indexes restart at 0 here, so an entry from an earlier listing may now name another device.
    found_.clear();
    std::vector<DeviceInfo> out;
    for (usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
      for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
        DeviceInfo info;
        info.vendor_id = dev->descriptor.idVendor;
        info.product_id = dev->descriptor.idProduct;
        info.bus = bus->dirname;
        info.filename = dev->filename;
        info.index = found_.size();
        found_.push_back(dev);
        out.push_back(info);
      }
    }
    return out;
  }

  std::unique_ptr<Handle> open(const DeviceInfo& device) override {
    // After a listing of three devices, indexes 0 to 2 pass and 3 gives null; before the first
    // listing nothing passes.
    if (device.index >= found_.size()) return nullptr;
    usb_dev_handle* handle = usb_open(found_[device.index]);
    if (!handle) return nullptr;
    return std::make_unique<LibUsbHandle>(handle);
  }

 private:
  // Borrowed from libusb's own lists, which a rescan may change: call devices() again after one.
  std::vector<struct usb_device*> found_;
};

}  // namespace

std::unique_ptr<Context> makeLibUsbContext() { return std::make_unique<LibUsbContext>(); }

}  // namespace usb
