// What the path follower decides, without ports: the pose the goal seeker
// reads, made from the odometry's pose, and which way-point of a route the
// goal seeker is to drive to next.
//
// Poses are planar: x and y in metres, heading in radians, counter-clockwise
// from the x axis, in the frame the route was planned in.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace path_follower {

// The goal seeker's arrival radius: it stops driving within this distance of
// its target, so a way-point must count as reached from farther out, or the
// base could stop short of it for good.
constexpr double kGoalSeekerStopDistance_m = 0.08;
// The goal seeker's alignment tolerance of its turns: pi/50.
constexpr double kGoalSeekerTurnTolerance_rad = 0.06283185307179587;

// The odometry's pose record, as plain numbers.
struct PlanarPose {
  double x_m = 0.0;
  double y_m = 0.0;
  double heading_rad = 0.0;
};

// The goal seeker's current-pose record, as plain numbers.
struct Position {
  double x_m = 0.0;
  double y_m = 0.0;
  double theta_rad = 0.0;
};

// The position record of a pose: x and y as they are, the heading as theta.
// Nothing when a number is NaN or infinite: such a pose is no pose.
std::optional<Position> positionOf(const PlanarPose& pose);

// One way-point of the route shaper's route (its x, y and theta).
struct WayPoint {
  double x_m = 0.0;
  double y_m = 0.0;
  double theta_rad = 0.0;
};

// The goal seeker's six target values, in its order.
struct Target {
  double direction = 1.0;  // 1: forwards
  double x_m = 0.0;
  double y_m = 0.0;
  double heading_rad = 0.0;
  double turn_first = 1.0;  // 1.0: turn towards the way-point before driving
  double final_turn = 0.0;  // 1.0: turn to `heading_rad` on arrival
  std::array<double, 6> values() const { return {direction, x_m, y_m, heading_rad, turn_first, final_turn}; }
};

enum class RouteStatus {
  Ok,
  Empty,      // no way-point at all
  NotFinite,  // a way-point holds NaN or infinity
};

struct Tolerances {
  double reach_radius_m = 0.15;        // a way-point is passed within this distance
  double heading_tolerance_rad = 0.1;  // the route's end: heading this close to the last way-point's
};

// Hands the goal seeker the way-points of one route, one after the other.
//
// The route is the route shaper's: corner points in order, the last one
// twice (first with the heading of arrival, then with the goal's heading).
// Every way-point but the last is handed with no final turn; it counts as
// reached once the pose is within the reach radius, and the next one is
// handed then. Way-points already within reach when they come up (the
// route's first point is the robot's own cell) are passed over without
// being handed. The last way-point is handed with a final turn to its
// heading; the route is done when the pose is within the reach radius of it
// and the heading within the heading tolerance of its heading. A way-point
// is handed with a turn towards it first unless it is within reach already
// (the last one usually is: it lies where the one before it was reached),
// where the bearing to it says little.
class WayPointSequencer {
 public:
  explicit WayPointSequencer(Tolerances tolerances = {}) : tolerances_(tolerances) {}

  // Starts following `route` in place of any route before it. Anything but
  // Ok leaves the follower without a route (idle).
  RouteStatus start(const std::vector<WayPoint>& route);

  // Forgets the route.
  void clear();

  // Given the newest pose: the target to hand the goal seeker now, when a
  // way-point comes up; nothing while the handed one is still being driven
  // to, when there is no route, or when it is done.
  std::optional<Target> update(const PlanarPose& pose);

  bool following() const { return !route_.empty() && !done_; }
  bool done() const { return done_; }
  // The way-point handed last (its index in the route), or nothing.
  std::optional<std::size_t> handed() const { return handed_; }
  std::size_t size() const { return route_.size(); }

 private:
  bool reached(std::size_t index, const PlanarPose& pose) const;
  Target targetOf(std::size_t index) const;

  Tolerances tolerances_;
  std::vector<WayPoint> route_;
  std::size_t next_ = 0;  // the way-point to hand or being driven to
  std::optional<std::size_t> handed_;
  bool done_ = false;
};

}  // namespace path_follower
