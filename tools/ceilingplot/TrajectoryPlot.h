// The tracked trajectory of the localisation loop beside the true one: the
// two read from their files, compared, and drawn over the ceiling map.
//
// Poses are the robot's, in the world frame of the overhead locator (m,
// rad); a world position falls on the map at x / 0.05 + 69, 270 - y / 0.05
// (map pixels).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace ceiling_plot {

struct Pose {
  double x_m = 0.0;
  double y_m = 0.0;
  double heading_rad = 0.0;
};

// The robot's poses of a drive file (deploy/ceiling/ceiling_trajectory.txt:
// '#' comment lines, then "frame t x y heading ..." per frame). False, with
// the file or line named in `message`, when it cannot be read or a line
// does not hold the numbers.
bool readDrive(const std::string& path, std::vector<Pose>* drive, std::string* message);

// The poses of a trajectory log ("trajectory.dat": "x y heading" per line).
// False, with the file or line named, as above.
bool readTrajectoryLog(const std::string& path, std::vector<Pose>* poses, std::string* message);

// How far a pose is from a drive.
struct Deviation {
  double distance_m = 0.0;   // to the nearest point of the drive's polyline
  double heading_rad = 0.0;  // |heading - the drive's heading|, within [0, pi]: see deviation()
  std::size_t segment = 0;   // the drive pose that the nearest point's segment starts at
};

// `pose` against `drive` (at least one pose). The heading difference is
// the smallest one to the drive's headings within `radius_m` of the pose
// (its nearest point, and the drive's poses and the foot of the pose on
// each segment that lie that close), or the one at the nearest point when
// `radius_m` is 0 or nothing lies that close. Along a turn the heading
// changes by degrees within centimetres, so a pose a centimetre beside the
// drive would otherwise be held against another heading than its own.
Deviation deviation(const std::vector<Pose>& drive, const Pose& pose, double radius_m = 0.0);

// Where a world position lies on the map, in map pixels.
cv::Point2d mapPixel(double x_m, double y_m);

// The part of `map` (8-bit grey) around both trajectories, `margin` map
// pixels wider on each side, magnified `scale` times, in colour: the drive
// as a green line, each tracked pose as a red dot with a short stroke
// along its heading, and a legend in the top-left corner when the plot is
// at least 260 x 40 pixels. Black when the map is empty.
cv::Mat drawPlot(const cv::Mat& map, const std::vector<Pose>& drive, const std::vector<Pose>& tracked, int margin,
                 int scale);

}  // namespace ceiling_plot
