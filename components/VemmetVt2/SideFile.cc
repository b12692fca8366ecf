/*
 * Tells a missing file apart from one that yields no name, so the caller can report each
 * differently; *device is written only on success.
 */
#include "SideFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

namespace vemmet {

SideFileResult readDeviceName(std::istream& in, std::string* device) {
  std::string word;
  while (in >> word) {
    // A substring match: the key counts even with other text attached, and the name is always the
    // following word.
    if (word.find(kDeviceKey) == std::string::npos) continue;
    std::string next;
    if (!(in >> next)) return SideFileResult::NoDeviceName;
    *device = next;
    return SideFileResult::Found;
  }
  return SideFileResult::NoDeviceName;
}

SideFileResult readSideFile(const std::string& path, std::string* device) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return SideFileResult::Missing;
  // A file that exists but cannot be read yields no device name.
  std::ifstream in(path);
  return readDeviceName(in, device);
}

}  // namespace vemmet
