/*
 * Compares each camera frame byte for byte with a kept copy of the pixels, and sums the odometry's
 * steps while they repeat. frameTaken() clears the sums when the image changes, odometryPose()
 * adds to them and verdict() weighs them against the limits. start() drops everything left from an
 * earlier run.
 */
#include "FrozenView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace overhead_locator {

namespace {

constexpr double kTwoPi = 6.283185307179586;

double distanceBetween(const PlanarPose& a, const PlanarPose& b) { return std::hypot(a.x_m - b.x_m, a.y_m - b.y_m); }

double turnBetween(const PlanarPose& a, const PlanarPose& b) {
  // remainder() folds the difference into half a turn either way: headings of 3.1 and -3.1 differ
  // by about 0.083 rad, not 6.2.
  return std::fabs(std::remainder(a.heading_rad - b.heading_rad, kTwoPi));
}

}  // namespace

void FrozenView::start() { *this = FrozenView(); }

bool FrozenView::frameTaken(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
  const std::size_t size = static_cast<std::size_t>(width) * height;
  const bool same = have_frame_ && width == width_ && height == height_ &&
                    (size == 0 || std::memcmp(pixels, pixels_.data(), size) == 0);
  if (same) {
    ++repeats_;
    return true;
  }
  pixels_.assign(pixels, pixels + size);
  width_ = width;
  height_ = height;
  have_frame_ = true;
  repeats_ = 0;
  travelled_m_ = 0.0;
  turned_rad_ = 0.0;
  return false;
}

void FrozenView::odometryPose(const PlanarPose& pose) {
  if (have_odometry_) {
    double step_m = distanceBetween(pose, odometry_);
    double turn_rad = turnBetween(pose, odometry_);
    if (have_published_) {
      // With the previous odometry x at 1.00 and a published x of 1.30, a new x of 1.31 counts as
      // 0.01, not 0.31.
      step_m = std::min(step_m, distanceBetween(pose, published_));
      turn_rad = std::min(turn_rad, turnBetween(pose, published_));
    }
    // A pose that is not a number moves nothing that can be counted.
    if (std::isfinite(step_m)) travelled_m_ += step_m;
    if (std::isfinite(turn_rad)) turned_rad_ += turn_rad;
  }
  odometry_ = pose;
  have_odometry_ = true;
}

void FrozenView::published(const PlanarPose& pose) {
  published_ = pose;
  have_published_ = true;
}

ViewVerdict FrozenView::verdict(const FrozenLimits& limits) const {
  // Zero repeats also covers the time before the first frame.
  if (repeats_ == 0) return ViewVerdict::Live;
  if (travelled_m_ > limits.distance_m || turned_rad_ > limits.angle_rad) return ViewVerdict::Frozen;
  return ViewVerdict::Still;
}

}  // namespace overhead_locator
