// Between the ceiling map's pose (the block's top-left corner in map pixels
// and the map angle) and the robot's pose in the world (metres, radians).
//
// World frame: x runs with the map's columns, y against its rows (rows grow
// downwards), from map pixel (69, 270), 0.05 m per map pixel; the map angle
// is the world heading + pi/2. The camera sits at (0.05, -0.17) m in the
// robot frame, at the block's centre, B/2 (rounded down) right of and below
// the tracked corner.
//
// The offset is taken off on the way out (publishedPose) and put back, turned
// by the pose's heading, on the way in (reseedPose): a published pose fed
// back re-seeds the block it came from.
#pragma once

#include <cstdint>
#include <string>

#include "CeilingMap.h"

namespace overhead_locator {

constexpr double kMapScale_m = 0.05;  // metres per map pixel
constexpr std::int32_t kWorldOriginX = 69;
constexpr std::int32_t kWorldOriginY = 270;
constexpr double kCameraOffsetX_m = 0.05;
constexpr double kCameraOffsetY_m = -0.17;

struct WorldPose {
  double x_m = 0.0;
  double y_m = 0.0;
  double heading_rad = 0.0;
};

enum class ReseedStatus {
  Ok,
  NotFinite,  // x, y or heading is NaN or infinite
  TooFar,     // the map position does not fit a 32-bit map coordinate
};

// The map pose that a localised robot pose re-seeds. The camera sits at
// cx = x + 0.05 cos h + 0.17 sin h, cy = y + 0.05 sin h - 0.17 cos h (the
// offset turned by the heading h); THETA = h + pi/2,
// X = round(cx / 0.05) + 69 - B/2, Y = 270 - round(cy / 0.05) - B/2 (round
// halves away from zero), X and Y as unsigned 32-bit values (a negative one
// wraps). Anything but Ok leaves `pose` unchanged and says why in `message`.
ReseedStatus reseedPose(const WorldPose& world, std::uint16_t blockSize, CeilingOdometry* pose,
                        std::string* message = nullptr);

// What the locator publishes for a map pose.
struct PublishedPose {
  double camera_x_m = 0.0;  // the block centre in the world
  double camera_y_m = 0.0;
  WorldPose robot;  // the camera position less the rotated camera offset
};

// X + B/2 and Y + B/2 are taken as unsigned 32-bit sums and then read as
// signed map coordinates, so that a corner left of or above the map gives
// a position just outside it, not one 2^32 pixels away.
PublishedPose publishedPose(const CeilingOdometry& pose, std::uint16_t blockSize);

}  // namespace overhead_locator
