// Draws the localisation loop's tracked trajectory beside the true one over
// the ceiling map, and says how far apart they are:
//
//   ceilingplot MAP DRIVE TRAJECTORY OUT.png
//
// MAP is the ceiling map (rotMarveskCeiling.BMP), DRIVE the known drive
// (ceiling_trajectory.txt), TRAJECTORY the overhead locator's log
// (trajectory.dat). OUT.png shows the drive in green and each logged pose as
// a red dot with a stroke along its heading. Standard output gets the
// number of logged poses and their largest and mean distance from the drive,
// and the largest difference of a logged heading from the drive's headings
// within 0.1 m of it.
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "TrajectoryPlot.h"

namespace {

// A logged heading is held against the drive's headings this close to it.
constexpr double kHeadingRadius_m = 0.1;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: " << argv[0] << " MAP DRIVE TRAJECTORY OUT.png" << std::endl;
    return 2;
  }
  const std::string map_path = argv[1];
  const cv::Mat map = cv::imread(map_path, cv::IMREAD_GRAYSCALE);
  if (map.empty()) {
    std::cerr << "ceilingplot: cannot read the ceiling map '" << map_path << "'" << std::endl;
    return 1;
  }
  std::vector<ceiling_plot::Pose> drive, tracked;
  std::string message;
  if (!ceiling_plot::readDrive(argv[2], &drive, &message) ||
      !ceiling_plot::readTrajectoryLog(argv[3], &tracked, &message)) {
    std::cerr << "ceilingplot: " << message << std::endl;
    return 1;
  }
  if (drive.empty()) {
    std::cerr << "ceilingplot: no pose in the drive file '" << argv[2] << "'" << std::endl;
    return 1;
  }

  const cv::Mat plot = ceiling_plot::drawPlot(map, drive, tracked, 12, 8);
  const std::string out_path = argv[4];
  bool written = false;
  try {
    written = cv::imwrite(out_path, plot);
  } catch (const cv::Exception& e) {
    std::cerr << "ceilingplot: " << e.what() << std::endl;
  }
  if (!written) {
    std::cerr << "ceilingplot: cannot write '" << out_path << "'" << std::endl;
    return 1;
  }

  double largest = 0.0, sum = 0.0, heading = 0.0;
  for (const ceiling_plot::Pose& p : tracked) {
    const ceiling_plot::Deviation d = ceiling_plot::deviation(drive, p, kHeadingRadius_m);
    largest = std::max(largest, d.distance_m);
    sum += d.distance_m;
    heading = std::max(heading, d.heading_rad);
  }
  std::cout << out_path << ": " << tracked.size() << " logged poses";
  if (!tracked.empty()) {
    std::cout << ", distance from the drive largest " << largest << " m, mean " << sum / tracked.size()
              << " m, heading difference largest " << heading << " rad (to the drive within " << kHeadingRadius_m
              << " m)";
  }
  std::cout << std::endl;
  return 0;
}
