#include "RouteShaping.h"

#include <algorithm>
#include <cmath>

namespace routeshaper {

double nextHeading(double previous_rad, double ux_m, double uy_m) {
  // hypot neither overflows for long segments nor underflows to zero for
  // tiny ones, as the sum of squares would. Only a segment near the top of
  // the range can still give an infinite length; half of it has the same
  // direction.
  double length = std::hypot(ux_m, uy_m);
  if (std::isinf(length)) {
    ux_m *= 0.5;
    uy_m *= 0.5;
    length = std::hypot(ux_m, uy_m);
  }
  if (length == 0.0) return previous_rad;
  const double c = std::cos(previous_rad);
  const double s = std::sin(previous_rad);
  const double cosine = (ux_m * c + uy_m * s) / (length * std::sqrt(c * c + s * s));
  const double turn = std::acos(std::clamp(cosine, -1.0, 1.0));
  // A positive cross term is a clockwise turn; a reversal (zero cross term)
  // counts as a left turn.
  return ux_m * s - uy_m * c > 0 ? previous_rad - turn : previous_rad + turn;
}

namespace {

// The segment from `from` to `to`. Between points at opposite ends of the
// range the difference is beyond double; half of it, taken from halves
// that cannot overflow, has the same direction.
void segment(const PathPoint& from, const PathPoint& to, double* ux_m, double* uy_m) {
  *ux_m = to.x_m - from.x_m;
  *uy_m = to.y_m - from.y_m;
  if (std::isfinite(*ux_m) && std::isfinite(*uy_m)) return;
  *ux_m = to.x_m * 0.5 - from.x_m * 0.5;
  *uy_m = to.y_m * 0.5 - from.y_m * 0.5;
}

}  // namespace

ShapeResult shapeRoute(const std::vector<PathPoint>& points, ShapedRoute& out) {
  out.way_points.clear();
  out.offsets.clear();
  if (points.empty()) return {ShapeStatus::Empty, 0};
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x_m) || !std::isfinite(points[i].y_m)) return {ShapeStatus::NotFinite, i};
  }
  if (!std::isfinite(points.back().theta_rad)) return {ShapeStatus::NotFinite, points.size() - 1};

  const std::size_t n = points.size();
  // Sized within the caller's vectors, so that a route of a size seen
  // before allocates nothing.
  out.way_points.resize(n + 1);
  out.offsets.resize(n);
  const auto refuse = [&out](std::size_t i) {
    out.way_points.clear();
    out.offsets.clear();
    return ShapeResult{ShapeStatus::OutOfRange, i};
  };
  const double x0 = points[0].x_m;
  const double y0 = points[0].y_m;
  double heading = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    Offset& d = out.offsets[i];
    d.dx_m = points[i].x_m - x0;
    d.dy_m = points[i].y_m - y0;
    if (!std::isfinite(d.dx_m) || !std::isfinite(d.dy_m)) return refuse(i);
    if (i >= 1) {
      // Each segment is taken between the two points themselves: the
      // difference of their offsets from the first point is the same
      // vector, but loses the short legs of a route far from its start.
      double ux = 0.0;
      double uy = 0.0;
      segment(points[i - 1], points[i], &ux, &uy);
      if (i == 1) {
        // The first segment's direction; a first point given twice keeps 0.
        if (ux != 0.0 || uy != 0.0) heading = std::atan2(uy, ux);
      } else {
        heading = nextHeading(heading, ux, uy);
      }
    }
    // Finite by construction; checked so that nothing else is ever handed
    // on as a way-point.
    if (!std::isfinite(heading)) return refuse(i);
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
