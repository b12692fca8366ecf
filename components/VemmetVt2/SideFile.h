// The drive unit's side file: a text read as words separated by white
// space, where the word after the first word that contains
// "conf.default.DeviceFileName:" names the servo controller's serial device.
#pragma once

#include <istream>
#include <string>

namespace vemmet {

constexpr const char* kSideFileName = "VemmetVt2.conf";
constexpr const char* kDeviceKey = "conf.default.DeviceFileName:";

enum class SideFileResult {
  Found,         // *device holds the device path
  Missing,       // the file does not exist
  NoDeviceName,  // no key, or nothing after it
};

// Reads the device name from a text.
SideFileResult readDeviceName(std::istream& in, std::string* device);

// Reads the device name from the file at `path`.
SideFileResult readSideFile(const std::string& path, std::string* device);

}  // namespace vemmet
