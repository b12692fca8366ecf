// The USB layer over the real libusb 0.1 (Debian's libusb-dev).
#pragma once

#include "UsbLayer.h"

namespace usb {

// Makes the library's context. libusb 0.1 keeps one set of busses per
// process, so every context sees the same devices; use one at a time.
std::unique_ptr<Context> makeLibUsbContext();

}  // namespace usb
