/*
 * Keeps the arrival time of the newest pose and measures its age against a limit that
 * validPoseAge() accepts.
 */
#include "PoseWatch.h"

#include <cmath>
#include <limits>

namespace goalseeker {

void PoseWatch::poseArrived(double now_s) {
  have_pose_ = true;
  arrived_s_ = now_s;
}

double PoseWatch::age(double now_s) const {
  return have_pose_ ? now_s - arrived_s_ : std::numeric_limits<double>::infinity();
}

bool PoseWatch::stale(double now_s, double max_age_s) const {
  // Written as a negation so that a NaN limit also counts as off.
  if (!(max_age_s > 0.0)) return false;
  return age(now_s) > max_age_s;
}

bool validPoseAge(double max_age_s) { return std::isfinite(max_age_s) && max_age_s >= 0.0; }

}  // namespace goalseeker
