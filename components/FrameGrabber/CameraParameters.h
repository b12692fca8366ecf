// The camera parameter file: the camera's intrinsic matrix and distortion
// coefficients, stored by the image library's XML persistence under the
// top-level nodes "intrinsic" and "distortion".
#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

namespace frame_grabber {

// The fixed name the frame grabber reads in its working directory.
constexpr const char* kCameraParameterFile = "drelk_cameraparam.xml";

struct CameraParameters {
  cv::Mat intrinsic;
  cv::Mat distortion;
};

// The largest camera parameter file read; its two small matrices take a
// few hundred bytes.
constexpr std::size_t kMaxCameraParameterFileBytes = 1 << 20;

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
//
// The library's XML reader ends the process (or never returns) on some
// malformed files: one that ends inside a tag, a NUL byte, a carriage
// return inside a tag, damaged binary (base64) data. So the text is checked
// first and only text that keeps to plain XML goes to the reader: empty,
// more than kMaxCameraParameterFileBytes, a NUL byte, a tag or comment
// that is not closed, a tag that is not a name and quoted attributes, a
// carriage return in a tag or a line end in an attribute value, and binary
// data (type_id="binary") are Malformed, with the line where it is.
ParameterFileStatus readCameraParameters(const std::string& path, CameraParameters* parameters, std::string* message);

}  // namespace frame_grabber
