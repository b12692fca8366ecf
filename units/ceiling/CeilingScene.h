// The sample ceiling for the localisation loop: a ceiling map, a drive of
// the robot under it, and what the upward camera sees along that drive.
//
// The map is the ceiling as the upward camera sees it (the grabber's
// default left-right flip and the locator's mirror cancel), and each frame
// is drawn so that the locator, at its default settings, finds the block
// at the drive's map pose: the camera model is the inverse of the
// locator's block sampling. The output is the same on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MapFrame.h"

namespace ceilinggen {

constexpr int kMapWidth = 360;  // map pixels of 0.05 m: 18 x 18 m
constexpr int kMapHeight = 360;
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
constexpr double kFramesPerSecond = 25.0;

constexpr const char* kMapFile = "rotMarveskCeiling.BMP";
constexpr const char* kVideoFile = "ceiling.avi";
constexpr const char* kTrajectoryFile = "ceiling_trajectory.txt";

// A grey image, row by row from the top row.
struct GreyMap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Ceiling tiles of 0.6 m (grey, with darker joints), light panels and
// downlights bright enough to pass the locator's threshold, and smaller
// fittings that do not; `width` x `height` map pixels from the map's
// top-left corner (the sample's 360 x 360 by default).
GreyMap makeCeilingMap(int width = kMapWidth, int height = kMapHeight);

// One frame's pose: the robot's in the world and the camera block's on the
// map (its top-left corner and the map angle, not rounded to pixels).
struct TrajectoryPoint {
  int frame = 0;
  double t_s = 0.0;
  overhead_locator::WorldPose robot;
  double camera_x_m = 0.0;
  double camera_y_m = 0.0;
  double map_x = 0.0;
  double map_y = 0.0;
  double map_theta = 0.0;
};

// The drive: from the locator's default start (map pose 88, 76, 0; the robot
// heading -pi/2) straight on, a left turn of a quarter turn, straight on,
// and an eighth of a turn to the right, one point per frame.
std::vector<TrajectoryPoint> makeTrajectory();

// The map pose of a robot pose: the camera sits at the robot-frame offset
// that the locator takes off again when it publishes.
TrajectoryPoint poseOf(const overhead_locator::WorldPose& robot);

// The trajectory file: comment lines starting with "#", then one line per
// frame: frame t_s robot_x_m robot_y_m robot_heading_rad camera_x_m
// camera_y_m map_x map_y map_theta_rad.
std::string trajectoryText(const std::vector<TrajectoryPoint>& points);

// What the upward camera sees with its block at (map_x, map_y, map_theta):
// kFrameWidth x kFrameHeight pixels, blue-green-red, rows of 3 x width
// bytes, as it leaves the camera (before the grabber's flip).
std::vector<std::uint8_t> renderCameraFrame(const GreyMap& map, double map_x, double map_y, double map_theta);

}  // namespace ceilinggen
