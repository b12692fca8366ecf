// Draws the whole robot's run: the area map around the drive with the
// planned route, the true path of the simulated base and the estimated
// path.
//
//   robotplot MAP.bmp WEST_M NORTH_M PIXEL_M ROUTE.txt TRUE_PATH ESTIMATED_PATH OUT.png
//
// ROUTE.txt is what the port tool printed for the route shaper's
// "min_path"; the paths hold "x y ..." per line (the simulated servo
// controller's true poses, the overhead locator's "trajectory.dat"). The
// legend names the map's colours from the ".cat" and ".col" files beside
// MAP.bmp (a warning, and no such names, when they cannot be read).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "RobotPlot.h"

int main(int argc, char** argv) {
  if (argc != 9) {
    std::cerr << "usage: " << argv[0] << " MAP.bmp WEST_M NORTH_M PIXEL_M ROUTE.txt TRUE_PATH ESTIMATED_PATH OUT.png"
              << std::endl;
    return 2;
  }
  robot_plot::MapPlacement placement;
  try {
    placement.west_m = std::stod(argv[2]);
    placement.north_m = std::stod(argv[3]);
    placement.pixel_m = std::stod(argv[4]);
  } catch (const std::exception&) {
    std::cerr << "robotplot: WEST_M, NORTH_M and PIXEL_M must be numbers" << std::endl;
    return 2;
  }
  if (!(placement.pixel_m > 0)) {
    std::cerr << "robotplot: PIXEL_M must be above 0" << std::endl;
    return 2;
  }
  const cv::Mat map = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (map.empty()) {
    std::cerr << "robotplot: cannot read the map '" << argv[1] << "'" << std::endl;
    return 1;
  }
  std::ifstream route_file(argv[5]);
  if (!route_file) {
    std::cerr << "robotplot: cannot read the route '" << argv[5] << "'" << std::endl;
    return 1;
  }
  std::ostringstream route_text;
  route_text << route_file.rdbuf();
  std::vector<robot_plot::Point> truth, estimate;
  std::string message;
  if (!robot_plot::readPath(argv[6], &truth, &message) || !robot_plot::readPath(argv[7], &estimate, &message)) {
    std::cerr << "robotplot: " << message << std::endl;
    return 1;
  }
  // The map's categories name its colours in the legend; a map without its
  // category files is drawn without them.
  robot_plot::MapLegend legend;
  if (!robot_plot::readMapLegend(argv[1], &legend, &message)) {
    std::cerr << "robotplot: warning: " << message << "; the legend names no map colours" << std::endl;
    legend.clear();
  }
  const cv::Mat plot =
      robot_plot::drawPlot(map, placement, legend, robot_plot::readRoute(route_text.str()), truth, estimate, 8.0, 20.0)
          .image;
  if (!cv::imwrite(argv[8], plot)) {
    std::cerr << "robotplot: cannot write '" << argv[8] << "'" << std::endl;
    return 1;
  }
  std::cout << argv[8] << " (" << plot.cols << " x " << plot.rows << ")" << std::endl;
  return 0;
}
