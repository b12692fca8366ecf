// RouteShaping: turns the corner points of a route into way-points for a
// path follower: every point keeps its position and gets the heading of the
// segment that leads to it, a fixed speed, and the last one is repeated with
// the goal's heading. Plain numbers only; the component moves records in and
// out.
#pragma once

#include <cstddef>
#include <vector>

namespace routeshaper {

// Every way-point carries these.
constexpr short kWayPointType = 2;
constexpr short kWayPointCoordinate = 0;
constexpr double kWayPointSpeed_mps = 0.3;

// One corner of the route; only the last point's heading is used (the
// route's goal heading).
struct PathPoint {
  double x_m = 0;
  double y_m = 0;
  double theta_rad = 0;
};

struct WayPoint {
  short type = kWayPointType;
  short coordinate = kWayPointCoordinate;
  double x_m = 0;
  double y_m = 0;
  double theta_rad = 0;
  double v_mps = kWayPointSpeed_mps;
  double w = 0;
  double r = 0;
};

// Offset of a point from the route's first point, which its heading was
// computed from.
struct Offset {
  double dx_m = 0;
  double dy_m = 0;
};

struct ShapedRoute {
  // One per input point, then the closing point: n + 1 for n points.
  std::vector<WayPoint> way_points;
  // One per input point.
  std::vector<Offset> offsets;
};

enum class ShapeStatus {
  Ok,
  Empty,       // no point: there is no last point to close the route with
  NotFinite,   // a position, or the goal heading, is NaN or infinite
  OutOfRange,  // a point lies so far from the first that its offset is beyond double
};

struct ShapeResult {
  ShapeStatus status = ShapeStatus::Ok;
  std::size_t bad_index = 0;  // the offending point, for NotFinite
};

// Heading of the next way-point from the previous heading and the segment
// (ux, uy) that leads to it: the previous heading turned by the angle
// between the two, clockwise turns negative. Headings are accumulated, never
// wrapped, so a route that keeps turning one way leaves [-pi, pi]. A
// zero-length segment has no direction and keeps the previous heading; the
// cosine of the turn is held within [-1, 1], which rounding can leave on a
// straight or reversed continuation. Any finite segment, however long or
// short, gives a finite heading.
double nextHeading(double previous_rad, double ux_m, double uy_m);

// Fills `out` from `points`; on anything but Ok, `out` is left empty.
// The first way-point's heading is 0 whatever the direction of the first
// segment; the second's is the direction of the first segment. Finite
// points give finite headings anywhere in the range of double; the route
// is refused only when a point's offset from the first is beyond it.
ShapeResult shapeRoute(const std::vector<PathPoint>& points, ShapedRoute& out);

}  // namespace routeshaper
