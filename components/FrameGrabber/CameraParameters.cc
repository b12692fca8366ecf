#include "CameraParameters.h"

#include <filesystem>

namespace frame_grabber {

namespace {

// A matrix under `key`, or empty when the node is missing or holds no
// matrix (a number, a text, an empty map).
cv::Mat matrixAt(const cv::FileStorage& storage, const char* key) {
  const cv::FileNode node = storage[key];
  if (node.empty() || !node.isMap()) return cv::Mat();
  cv::Mat matrix;
  node >> matrix;
  return matrix;
}

// The reader's own words, without the library's source location. Its
// parse errors carry them where the function name would be, as
// "<path>(<line>): <what>", which becomes "line <line>: <what>".
std::string readerWords(const cv::Exception& e, const std::string& path) {
  std::string words = e.code == cv::Error::StsParseError && !e.func.empty() ? e.func : e.err;
  if (words.compare(0, path.size() + 1, path + "(") == 0) words = "line " + words.substr(path.size() + 1);
  const std::string::size_type close = words.find("): ");
  if (words.compare(0, 5, "line ") == 0 && close != std::string::npos) words.replace(close, 3, ": ");
  return words;
}

}  // namespace

ParameterFileStatus readCameraParameters(const std::string& path, CameraParameters* parameters,
                                         std::string* message) {
  const std::string name = "camera parameter file '" + path + "'";
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (message) *message = name + " not found";
    return ParameterFileStatus::Missing;
  }
  CameraParameters read;
  try {
    cv::FileStorage storage;
    if (!storage.open(path, cv::FileStorage::READ | cv::FileStorage::FORMAT_XML)) {
      if (message) *message = name + " cannot be opened";
      return ParameterFileStatus::Unreadable;
    }
    read.intrinsic = matrixAt(storage, "intrinsic");
    read.distortion = matrixAt(storage, "distortion");
  } catch (const cv::Exception& e) {
    if (message) *message = name + " is malformed: " + readerWords(e, path);
    return ParameterFileStatus::Malformed;
  }
  const bool complete = !read.intrinsic.empty() && !read.distortion.empty();
  if (!complete && message) {
    std::string missing;
    if (read.intrinsic.empty()) missing = "\"intrinsic\"";
    if (read.distortion.empty()) missing += std::string(missing.empty() ? "" : " and ") + "\"distortion\"";
    *message = name + " holds no matrix " + missing;
  }
  if (!read.intrinsic.empty()) parameters->intrinsic = read.intrinsic;
  if (!read.distortion.empty()) parameters->distortion = read.distortion;
  return complete ? ParameterFileStatus::Ok : ParameterFileStatus::Incomplete;
}

}  // namespace frame_grabber
