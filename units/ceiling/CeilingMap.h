// The ceiling map: a grey image of the whole ceiling as the upward camera
// sees it, and the pose tracked on it.
//
// Map frame: x along the image's columns, y down its rows, in map pixels;
// the tracked position is the top-left corner of the camera's block on the
// map, and the map angle is the block's rotation in radians.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "ImageData.h"

namespace overhead_locator {

// An increment found by the search: offsets in map pixels, angle in radians.
struct _tag_SignedOdometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double theta = 0.0;
};
using SignedOdometry = _tag_SignedOdometry;

// A map pose. x and y are unsigned 32-bit and wrap: a corner 2 pixels left
// of the map reads 4294967294, which the search takes as -2.
struct _tag_CeilingOdometry {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  double theta = 0.0;
};
using CeilingOdometry = _tag_CeilingOdometry;

// pi as the locator computes with it.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// An angle brought into [-pi, pi] in one exact step, however large; a
// value that is not finite stays as it is.
double normaliseAngle(double angle_rad);

class CeilingMap {
 public:
  // Loads the map image as grey. False, with the file named in `message`
  // ("ceiling map '<path>' not found", ...), when it is missing or
  // unreadable; the map held before stays.
  bool ReadNavigationMap(const std::string& path, std::string* message);
  // Takes a map made in memory instead.
  void SetImage(ImageData image) { image_ = std::move(image); }
  bool hasMap() const { return image_.hasPixels(); }
  const ImageData& image() const { return image_; }

  void SetLocation(std::uint32_t x, std::uint32_t y, double theta);
  void SetLocation(const CeilingOdometry& pose) { SetLocation(pose.x, pose.y, pose.theta); }
  CeilingOdometry GetLocation() const { return pose_; }

  // x and y move modulo 2^32 (2 - 4 gives 4294967294); the angle is
  // normalised into [-pi, pi].
  void IncrementOdometry(std::int32_t dx, std::int32_t dy, double dtheta);
  void IncrementOdometry(const SignedOdometry& step) { IncrementOdometry(step.x, step.y, step.theta); }

 private:
  ImageData image_;
  CeilingOdometry pose_;
};

}  // namespace overhead_locator
