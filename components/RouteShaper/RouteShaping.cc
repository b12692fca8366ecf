#include "RouteShaping.h"

#include <algorithm>
#include <cmath>

namespace routeshaper {

double nextHeading(double previous_rad, double ux_m, double uy_m) {
  const double length = std::sqrt(ux_m * ux_m + uy_m * uy_m);
  if (length == 0.0) return previous_rad;
  const double c = std::cos(previous_rad);
  const double s = std::sin(previous_rad);
  const double cosine = (ux_m * c + uy_m * s) / (length * std::sqrt(c * c + s * s));
  const double turn = std::acos(std::clamp(cosine, -1.0, 1.0));
  // A positive cross term is a clockwise turn; a reversal (zero cross term)
  // counts as a left turn.
  return ux_m * s - uy_m * c > 0 ? previous_rad - turn : previous_rad + turn;
}

ShapeResult shapeRoute(const std::vector<PathPoint>& points, ShapedRoute& out) {
  out.way_points.clear();
  out.offsets.clear();
  if (points.empty()) return {ShapeStatus::Empty, 0};
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x_m) || !std::isfinite(points[i].y_m)) return {ShapeStatus::NotFinite, i};
  }
  if (!std::isfinite(points.back().theta_rad)) return {ShapeStatus::NotFinite, points.size() - 1};

  const std::size_t n = points.size();
  out.way_points.resize(n + 1);
  out.offsets.resize(n);
  const double x0 = points[0].x_m;
  const double y0 = points[0].y_m;
  double heading = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    Offset& d = out.offsets[i];
    d.dx_m = points[i].x_m - x0;
    d.dy_m = points[i].y_m - y0;
    if (i == 1) {
      // The first segment's direction; a first point given twice keeps 0.
      if (d.dx_m != 0.0 || d.dy_m != 0.0) heading = std::atan2(d.dy_m, d.dx_m);
    } else if (i >= 2) {
      // Segments are taken between offsets from the first point (the
      // route's local frame), not between raw positions.
      const Offset& prev = out.offsets[i - 1];
      heading = nextHeading(heading, d.dx_m - prev.dx_m, d.dy_m - prev.dy_m);
    }
    WayPoint& wp = out.way_points[i];
    wp.x_m = points[i].x_m;
    wp.y_m = points[i].y_m;
    wp.theta_rad = heading;
  }
  // The route ends where it arrived, turned to the goal's heading.
  out.way_points[n] = out.way_points[n - 1];
  out.way_points[n].theta_rad = points[n - 1].theta_rad;
  return {ShapeStatus::Ok, 0};
}

}  // namespace routeshaper
