// The whole robot's run in one picture: the area map around the drive, the
// planned route's way-points, the true path of the base and the path the
// localisation estimated, each in its colour.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace robot_plot {

struct Point {
  double x_m = 0.0;
  double y_m = 0.0;
};

// Where a raster area map lies in the world: its top-left corner (the
// north-west one: rows run southwards) and its pixel's side.
struct MapPlacement {
  double west_m = 0.0;
  double north_m = 0.0;
  double pixel_m = 0.5;
};

// The way-points of a route as the port tool prints an RTC::PathSeq
// ("{path_list: [{type: .., coordinate: .., x: X, y: Y, ...}, ...]}").
std::vector<Point> readRoute(const std::string& text);

// "x y ..." per line (more numbers after the first two are ignored). False,
// with the file or the line named in `message`, when it cannot be read or a
// line does not start with two numbers.
bool readPath(const std::string& path, std::vector<Point>* points, std::string* message);

// The map around every point (and `margin_m` more on each side), `scale`
// picture pixels a metre: the route as blue way-points joined by a thin
// line, the true path green, the estimated path red, a legend in the
// top-left corner. The map's own colours stay (a grey map becomes colour).
cv::Mat drawPlot(const cv::Mat& map, const MapPlacement& placement, const std::vector<Point>& route,
                 const std::vector<Point>& truth, const std::vector<Point>& estimate, double margin_m, double scale);

}  // namespace robot_plot
