/*
 * Picks the way-point a base should drive to next from a route and a stream of poses. start()
 * checks and stores the route, and update() then moves an index forward through it, so a way-point
 * once passed does not come back. The index and the way-point handed last together tell whether a
 * target is due or still being driven to.
 */
#include "PathFollowing.h"

#include <cmath>

namespace path_follower {

std::optional<Position> positionOf(const PlanarPose& pose) {
  if (!std::isfinite(pose.x_m) || !std::isfinite(pose.y_m) || !std::isfinite(pose.heading_rad)) return std::nullopt;
  return Position{pose.x_m, pose.y_m, pose.heading_rad};
}

RouteStatus WayPointSequencer::start(const std::vector<WayPoint>& route) {
  clear();
  if (route.empty()) return RouteStatus::Empty;
  for (const WayPoint& w : route) {
    if (!std::isfinite(w.x_m) || !std::isfinite(w.y_m) || !std::isfinite(w.theta_rad)) return RouteStatus::NotFinite;
  }
  route_ = route;
  return RouteStatus::Ok;
}

void WayPointSequencer::clear() {
  route_.clear();
  next_ = 0;
  handed_.reset();
  done_ = false;
}

bool WayPointSequencer::reached(std::size_t index, const PlanarPose& pose) const {
  const WayPoint& w = route_[index];
  return std::hypot(w.x_m - pose.x_m, w.y_m - pose.y_m) <= tolerances_.reach_radius_m;
}

Target WayPointSequencer::targetOf(std::size_t index) const {
  const WayPoint& w = route_[index];
  Target t;
  t.direction = 1.0;
  t.x_m = w.x_m;
  t.y_m = w.y_m;
  t.heading_rad = w.theta_rad;
  t.turn_first = 1.0;
  t.final_turn = index + 1 == route_.size() ? 1.0 : 0.0;
  return t;
}

std::optional<Target> WayPointSequencer::update(const PlanarPose& pose) {
  if (route_.empty() || done_) return std::nullopt;
  if (!std::isfinite(pose.x_m) || !std::isfinite(pose.y_m) || !std::isfinite(pose.heading_rad)) return std::nullopt;
  const std::size_t last = route_.size() - 1;
  while (next_ < last && reached(next_, pose)) ++next_;

  // An empty handed_ compares unequal to any index, so the first way-point due after start() gets
  // through.
  if (handed_ == next_) {
    if (next_ == last && reached(last, pose)) {
      // remainder() takes the short way round: headings 3.1 and -3.1 differ by 6.2, which becomes
      // about -0.083 and passes a tolerance of 0.1.
      const double error = std::remainder(pose.heading_rad - route_[last].theta_rad, 2.0 * M_PI);
      if (std::fabs(error) <= tolerances_.heading_tolerance_rad) done_ = true;
    }
    return std::nullopt;
  }
  handed_ = next_;
  Target target = targetOf(next_);
  if (reached(next_, pose)) target.turn_first = 0.0;
  return target;
}

}  // namespace path_follower
