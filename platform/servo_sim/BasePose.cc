#include "BasePose.h"

#include <cmath>

namespace servo_sim {

std::string checkGeometry(const BaseGeometry& g) {
  if (!std::isfinite(g.counts_per_turn) || g.counts_per_turn <= 0.0) return "counts per wheel turn must be above 0";
  if (!std::isfinite(g.wheel_radius_m) || g.wheel_radius_m <= 0.0) return "the wheel radius must be above 0";
  if (!std::isfinite(g.tread_m) || g.tread_m <= 0.0) return "the tread must be above 0";
  return "";
}

BasePoseTracker::BasePoseTracker(const BaseGeometry& geometry, const BasePose& start,
                                 std::array<double, 2> start_counts)
    : geometry_(geometry), pose_(start), counts_(start_counts) {
  pose_.heading_rad = std::remainder(pose_.heading_rad, 2.0 * M_PI);
}

void BasePoseTracker::update(std::array<double, 2> wheel_counts) {
  const double metres_per_count = 2.0 * M_PI * geometry_.wheel_radius_m / geometry_.counts_per_turn;
  const double left_m = (wheel_counts[0] - counts_[0]) * metres_per_count;
  const double right_m = (wheel_counts[1] - counts_[1]) * metres_per_count;
  counts_ = wheel_counts;
  const double travel_m = (left_m + right_m) / 2.0;
  const double turn_rad = (right_m - left_m) / geometry_.tread_m;
  // Along the arc the base moves by its chord, in the direction of the
  // heading halfway round; sin(a)/a of the half turn shortens the travel
  // into that chord (1 for a straight step).
  const double half = turn_rad / 2.0;
  const double chord_m = std::fabs(half) < 1e-9 ? travel_m : travel_m * std::sin(half) / half;
  const double mid = pose_.heading_rad + half;
  pose_.x_m += chord_m * std::cos(mid);
  pose_.y_m += chord_m * std::sin(mid);
  pose_.heading_rad = std::remainder(pose_.heading_rad + turn_rad, 2.0 * M_PI);
}

}  // namespace servo_sim
