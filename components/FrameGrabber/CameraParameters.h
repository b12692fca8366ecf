// The camera parameter file: the camera's intrinsic matrix and distortion
// coefficients, stored by the image library's XML persistence under the
// top-level nodes "intrinsic" and "distortion".
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace frame_grabber {

// The fixed name the frame grabber reads in its working directory.
constexpr const char* kCameraParameterFile = "drelk_cameraparam.xml";

struct CameraParameters {
  cv::Mat intrinsic;
  cv::Mat distortion;
};

enum class ParameterFileStatus {
  Ok,
  Missing,     // no such file
  Unreadable,  // there, but it cannot be opened
  Malformed,   // not a file the XML reader takes
  Incomplete,  // read, but a matrix is missing or is not a matrix
};

// Reads `path`. On Ok both matrices are filled; on Incomplete the ones
// found are. Every other status leaves `parameters` as it was. Anything but
// Ok puts a message naming the file into `message`.
ParameterFileStatus readCameraParameters(const std::string& path, CameraParameters* parameters,
                                         std::string* message);

}  // namespace frame_grabber
