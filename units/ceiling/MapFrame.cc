/*
 * Carries a pose both ways between the robot in the world and the block's corner on the ceiling
 * map. reseedPose adds the turned camera offset, then scales, rounds and shifts to the corner;
 * publishedPose goes back through the centre and takes the offset off last. Both halve the block
 * size as integers, so their centres agree for odd sizes too.
 */
#include "MapFrame.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace overhead_locator {

namespace {

constexpr double kHalfPi = kPi / 2;

// A 32-bit map coordinate as the rest of the locator stores it.
bool toCoordinate(double value, std::uint32_t* coordinate) {
  // Checked as a double because casting an out-of-range value is undefined. NaN would pass both
  // comparisons, so reseedPose rules it out first.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  *coordinate = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
  return true;
}

}  // namespace

ReseedStatus reseedPose(const WorldPose& world, std::uint16_t blockSize, CeilingOdometry* pose, std::string* message) {
  if (!std::isfinite(world.x_m) || !std::isfinite(world.y_m) || !std::isfinite(world.heading_rad)) {
    if (message) {
      std::ostringstream text;
      text << "localised pose (" << world.x_m << ", " << world.y_m << ", " << world.heading_rad
           << ") is not finite: ignored";
      *message = text.str();
    }
    return ReseedStatus::NotFinite;
  }
  // The block's centre is the camera's position: the robot's plus the
  // camera offset turned by the heading, as publishedPose takes it off.
  const double h = normaliseAngle(world.heading_rad);
  const double camera_x = world.x_m + kCameraOffsetX_m * std::cos(h) - kCameraOffsetY_m * std::sin(h);
  const double camera_y = world.y_m + kCameraOffsetX_m * std::sin(h) + kCameraOffsetY_m * std::cos(h);
  const double half_block = blockSize / 2;
  // With the robot at (0, 0), heading 0 and block 96, the camera is at (0.05, -0.17): X = 1 + 69 -
  // 48 = 22 and Y = 270 + 3 - 48 = 225.
  const double x = std::round(camera_x / kMapScale_m) + kWorldOriginX - half_block;
  const double y = kWorldOriginY - std::round(camera_y / kMapScale_m) - half_block;
  CeilingOdometry seeded;
  if (!toCoordinate(x, &seeded.x) || !toCoordinate(y, &seeded.y)) {
    if (message) {
      std::ostringstream text;
      text << "localised pose (" << world.x_m << ", " << world.y_m
           << ") m lies beyond any 32-bit map position: ignored";
      *message = text.str();
    }
    return ReseedStatus::TooFar;
  }
  seeded.theta = normaliseAngle(world.heading_rad + kHalfPi);
  *pose = seeded;
  return ReseedStatus::Ok;
}

PublishedPose publishedPose(const CeilingOdometry& pose, std::uint16_t blockSize) {
  const std::uint32_t half_block = blockSize / 2;
  // A corner at -10 is stored as 4294967286; adding 48 wraps round to 38, the true centre.
  const auto centre_x = static_cast<std::int32_t>(pose.x + half_block);
  const auto centre_y = static_cast<std::int32_t>(pose.y + half_block);
  PublishedPose out;
  out.camera_x_m = (static_cast<double>(centre_x) - kWorldOriginX) * kMapScale_m;
  out.camera_y_m = -((static_cast<double>(centre_y) - kWorldOriginY) * kMapScale_m);
  const double h = normaliseAngle(pose.theta - kHalfPi);
  out.robot.heading_rad = h;
  // Corners are whole pixels, so a pose sent through reseedPose and back can shift by up to half a
  // pixel, 0.025 m, along each axis.
  out.robot.x_m = out.camera_x_m - kCameraOffsetX_m * std::cos(h) + kCameraOffsetY_m * std::sin(h);
  out.robot.y_m = out.camera_y_m - kCameraOffsetX_m * std::sin(h) - kCameraOffsetY_m * std::cos(h);
  return out;
}

}  // namespace overhead_locator
