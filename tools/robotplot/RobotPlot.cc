#include "RobotPlot.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include <opencv2/imgproc.hpp>

namespace robot_plot {

std::vector<Point> readRoute(const std::string& text) {
  static const std::regex point(R"(x: ([-+0-9.eE]+), y: ([-+0-9.eE]+), theta:)");
  std::vector<Point> route;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), point); it != std::sregex_iterator(); ++it) {
    route.push_back(Point{std::stod((*it)[1]), std::stod((*it)[2])});
  }
  return route;
}

bool readPath(const std::string& path, std::vector<Point>* points, std::string* message) {
  std::ifstream in(path);
  if (!in) {
    *message = "cannot read '" + path + "'";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream fields(line);
    Point p;
    if (!(fields >> p.x_m >> p.y_m) || !std::isfinite(p.x_m) || !std::isfinite(p.y_m)) {
      *message = path + ":" + std::to_string(number) + ": not \"x y ...\": " + line;
      return false;
    }
    points->push_back(p);
  }
  return true;
}

cv::Mat drawPlot(const cv::Mat& map, const MapPlacement& placement, const std::vector<Point>& route,
                 const std::vector<Point>& truth, const std::vector<Point>& estimate, double margin_m, double scale) {
  double west = std::numeric_limits<double>::max(), east = -west, south = west, north = -west;
  for (const auto* points : {&route, &truth, &estimate}) {
    for (const Point& p : *points) {
      west = std::min(west, p.x_m);
      east = std::max(east, p.x_m);
      south = std::min(south, p.y_m);
      north = std::max(north, p.y_m);
    }
  }
  if (west > east) west = east = south = north = 0.0;
  west -= margin_m;
  east += margin_m;
  south -= margin_m;
  north += margin_m;
  const int width = std::max(1, static_cast<int>(std::lround((east - west) * scale)));
  const int height = std::max(1, static_cast<int>(std::lround((north - south) * scale)));
  cv::Mat plot(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::Mat colour;
  if (map.channels() == 1) {
    cv::cvtColor(map, colour, cv::COLOR_GRAY2BGR);
  } else {
    colour = map;
  }
  // Each picture pixel shows the map pixel under its centre (outside the
  // map: white).
  for (int r = 0; r < height; ++r) {
    const double y = north - (r + 0.5) / scale;
    const int row = static_cast<int>(std::floor((placement.north_m - y) / placement.pixel_m));
    if (row < 0 || row >= colour.rows) continue;
    for (int c = 0; c < width; ++c) {
      const double x = west + (c + 0.5) / scale;
      const int column = static_cast<int>(std::floor((x - placement.west_m) / placement.pixel_m));
      if (column < 0 || column >= colour.cols) continue;
      plot.at<cv::Vec3b>(r, c) = colour.at<cv::Vec3b>(row, column);
    }
  }
  auto at = [&](const Point& p) {
    return cv::Point(static_cast<int>(std::lround((p.x_m - west) * scale)),
                     static_cast<int>(std::lround((north - p.y_m) * scale)));
  };
  auto polyline = [&](const std::vector<Point>& points, const cv::Scalar& colour_of, int thickness) {
    for (std::size_t i = 1; i < points.size(); ++i) {
      cv::line(plot, at(points[i - 1]), at(points[i]), colour_of, thickness, cv::LINE_AA);
    }
  };
  const cv::Scalar blue(200, 80, 0), green(0, 160, 0), red(0, 0, 230);
  polyline(route, blue, 1);
  for (const Point& p : route) cv::circle(plot, at(p), 5, blue, 2, cv::LINE_AA);
  polyline(truth, green, 3);
  polyline(estimate, red, 1);
  if (width >= 230 && height >= 60) {
    cv::rectangle(plot, cv::Point(0, 0), cv::Point(229, 56), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::putText(plot, "route way-points", cv::Point(8, 15), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(255, 160, 80),
                1);
    cv::putText(plot, "true path of the base", cv::Point(8, 32), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                cv::Scalar(80, 220, 80), 1);
    cv::putText(plot, "estimated path", cv::Point(8, 49), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(80, 80, 255), 1);
  }
  return plot;
}

}  // namespace robot_plot
