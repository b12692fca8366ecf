// The whole robot's run in one picture: the park's area map around the
// drive with axes in metres, the planned route's numbered way-points, the
// true path of the base and the path the localisation estimated, the start
// and the goal, a legend, and below it the whole park with the drive's
// area boxed.
#pragma once

#include <string>
#include <utility>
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

// The map's categories as its ".cat" ("N:name") and ".col" ("N:R:G:B")
// files name them: each name with its colour (blue, green, red).
using MapLegend = std::vector<std::pair<std::string, cv::Vec3b>>;

// The way-points of a route as the port tool prints an RTC::PathSeq
// ("{path_list: [{type: .., coordinate: .., x: X, y: Y, ...}, ...]}").
std::vector<Point> readRoute(const std::string& text);

// "x y ..." per line (more numbers after the first two are ignored). False,
// with the file or the line named in `message`, when it cannot be read or a
// line does not start with two numbers.
bool readPath(const std::string& path, std::vector<Point>* points, std::string* message);

// The categories of the raster map `map_path` ("....bmp"), from the ".cat"
// and ".col" files beside it. False, with the file or line named in
// `message`, when one cannot be read or a line is not of its form.
bool readMapLegend(const std::string& map_path, MapLegend* legend, std::string* message);

// Where a world point lies in a panel of the picture: picture pixel
// (left + (x - west) * scale, top + (north - y) * scale).
struct PanelFrame {
  int left = 0;
  int top = 0;
  double west_m = 0.0;
  double north_m = 0.0;
  double scale = 1.0;  // picture pixels a metre
  cv::Point at(const Point& p) const;
};

struct Plot {
  cv::Mat image;
  PanelFrame detail;    // the drive, `scale` pixels a metre
  PanelFrame overview;  // the whole map; the drive's area boxed
};

// The picture. The detail panel shows the map around every point with
// `margin_m` more on each side (at least 40 x 26 m), `scale` picture pixels
// a metre, with axes in metres: the route as a thin blue line through
// numbered way-points (way-points at one place share a marker and list
// their numbers), the true path thick orange, the estimated path thin
// magenta over it, the start (the true path's first point) a black square,
// the goal (the route's last way-point) a black ring. The legend beside it
// names each, the map's categories of `legend`, the length of the true path
// and how far the estimate ended from the truth. Below, the whole map with
// the detail's area boxed. Outside the map: white.
Plot drawPlot(const cv::Mat& map, const MapPlacement& placement, const MapLegend& legend,
              const std::vector<Point>& route, const std::vector<Point>& truth, const std::vector<Point>& estimate,
              double margin_m, double scale);

}  // namespace robot_plot
