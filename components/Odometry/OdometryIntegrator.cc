/*
 * Turns pairs of cumulative wheel angles into a planar pose by dead reckoning. The free functions
 * do the arithmetic and hold no state; the class keeps the base pose, the reference sample and the
 * previous speed between steps. A caller resets with a geometry, sets a localised pose, then for
 * each sample calls takeWheelSample, integrate if that returned First or Accepted, and commit if
 * integrate returned true. integrate leaves the base alone and commit moves it on, so a failed
 * step is not built upon.
 */
#include "OdometryIntegrator.h"

#include <cmath>

namespace odometry {

double wrapHeading(double heading_rad) {
  // std::remainder is exact, so below three half turns it gives what adding
  // or taking one turn gives, and it ends for any heading, however large;
  // a repeated subtraction would not end on a huge or infinite one.
  return std::remainder(heading_rad, kTwoPi);
}

bool isValidWheelPair(int left_id, int right_id) {
  return (left_id == 0 && right_id == 1) || (left_id == 1 && right_id == 0);
}

double stampSeconds(std::uint32_t sec, std::uint32_t nsec) {
  return static_cast<double>(sec) + static_cast<double>(nsec) * 1e-9;
}

StepResult integrateStep(const StepInput& in) {
  StepResult out;
  const double vL = in.left_speed_mps;
  const double vR = in.right_speed_mps;
  const double h = in.half_axle_m;
  const double dt = in.dt_s;

  out.speed_mps = (vL + vR) * 0.5;
  out.turn_rate_radps = (vR - vL) * 0.5 / h;
  // The factor scales the heading change but not turn_rate_radps, and through dtheta it also
  // lengthens the arc and chord below. At 1.0 and 1.2 m/s, h 0.2205 m and 0.01 s, the rate is
  // 0.4535 rad/s, dtheta 0.004684 rad, R 2.4255 m and the arc 0.01136 m, against 1.1 * 0.01 =
  // 0.011 m.
  out.heading_change_rad = out.turn_rate_radps * dt * kTurnFactorNumerator / kTurnFactorDenominator;
  const double dtheta = out.heading_change_rad;
  out.pose.heading_rad = wrapHeading(in.base.heading_rad + dtheta);

  const double straight = (out.speed_mps + in.previous_speed_mps) * 0.5 * dt;
  // Equal wheel speeds end here, before the division by vR - vL. With a zero half axle dtheta is
  // NaN or infinite, fails this test and leaves finite false.
  if (dtheta == 0.0) {
    out.radius_m = 0.0;
    out.distance_m = straight;
  } else {
    // R is signed: a forward right turn has R and dtheta both negative, so the distance is
    // positive, and reversing makes it negative.
    out.radius_m = (vR + vL) * h / (vR - vL);
    if (std::fabs(out.radius_m) > kRadiusLimit_m) {
      out.distance_m = straight;
    } else if (std::fabs(dtheta) < kSmallAngleThreshold_rad) {
      out.distance_m = out.radius_m * dtheta;
    } else {
      out.distance_m = 2.0 * out.radius_m * std::sin(dtheta / 2.0);
    }
  }

  // The step runs along the mean heading of the step, not wrapped.
  const double mid_heading = in.base.heading_rad + dtheta * 0.5;
  out.pose.x_m = in.base.x_m + out.distance_m * std::cos(mid_heading);
  out.pose.y_m = in.base.y_m + out.distance_m * std::sin(mid_heading);
  out.finite = std::isfinite(out.pose.x_m) && std::isfinite(out.pose.y_m) && std::isfinite(out.pose.heading_rad);
  return out;
}

// The default geometry has both ids 0, so takeWheelSample refuses samples until reset brings a
// valid pair.
OdometryIntegrator::OdometryIntegrator() { reset(WheelGeometry{}); }

void OdometryIntegrator::reset(const WheelGeometry& geometry) {
  geometry_ = geometry;
  half_axle_m_ = geometry.axle_length_m * 0.5;
  localized_ = false;
  wheel_started_ = false;
  for (int i = 0; i < 2; ++i) {
    current_angle_[i] = 0.0;
    previous_angle_[i] = 0.0;
    turn_rate_[i] = 0.0;
  }
  speed_mps_ = 0.0;
  previous_speed_mps_ = 0.0;
  t_s_ = 0.0;
  previous_t_s_ = 0.0;
  dt_s_ = 0.0;
  recent_period_s_ = 0.0;
  after_gap_ = false;
  first_step_ = false;
  pose_ = Pose2D{0.0, 0.0, kPi / 2.0};
  base_ = pose_;
}

PoseStatus OdometryIntegrator::setLocalizedPose(const Pose2D& pose) {
  if (!std::isfinite(pose.x_m) || !std::isfinite(pose.y_m) || !std::isfinite(pose.heading_rad)) {
    return PoseStatus::NotFinite;
  }
  base_ = pose;
  if (localized_) return PoseStatus::Rebased;
  previous_t_s_ = 0.0;
  localized_ = true;
  return PoseStatus::First;
}

SampleStatus OdometryIntegrator::takeWheelSample(const double* angles_rad, std::size_t count, double t_s) {
  const int left = geometry_.left_id;
  const int right = geometry_.right_id;
  // The ids index both the sample and the two-slot arrays: anything but the
  // pair 0, 1 within the sample would reach past one of them.
  if (!wheelPairValid() || angles_rad == nullptr || count < 2) return SampleStatus::BadWheelIndex;
  const double left_angle = angles_rad[left];
  const double right_angle = angles_rad[right];
  if (!std::isfinite(left_angle) || !std::isfinite(right_angle)) return SampleStatus::NonFiniteAngle;

  SampleStatus status = SampleStatus::Accepted;
  double dt = 0.0;
  if (wheel_started_) {
    dt = t_s - previous_t_s_;
    if (dt <= 0.0) return SampleStatus::StaleStamp;
  } else {
    status = SampleStatus::First;
    dt = kFirstStep_s;
  }

  // The refusals all lie above, so a refused sample leaves the stored angles, times and rates as
  // they were.
  current_angle_[left] = left_angle;
  current_angle_[right] = right_angle;
  if (status == SampleStatus::First) {
    wheel_started_ = true;
    // With previous equal to current both rates come out 0, whatever angle the wheels start from.
    previous_angle_[left] = left_angle;
    previous_angle_[right] = right_angle;
  }
  t_s_ = t_s;
  dt_s_ = dt;
  first_step_ = status == SampleStatus::First;
  // The recent period is 0 until a step after the first sample is committed, so the second sample
  // is no gap. After steps of 0.01 s, 0.11 s is a gap and 0.09 s is not.
  after_gap_ = !first_step_ && recent_period_s_ > 0.0 && dt > kLongGapFactor * recent_period_s_;
  turn_rate_[left] = (current_angle_[left] - previous_angle_[left]) / dt;
  turn_rate_[right] = (current_angle_[right] - previous_angle_[right]) / dt;
  return status;
}

bool OdometryIntegrator::integrate() {
  StepInput in;
  in.base = base_;
  in.left_speed_mps = geometry_.left_radius_m * turn_rate_[geometry_.left_id];
  in.right_speed_mps = geometry_.right_radius_m * turn_rate_[geometry_.right_id];
  in.previous_speed_mps = after_gap_ ? 0.0 : previous_speed_mps_;
  in.dt_s = dt_s_;
  in.half_axle_m = half_axle_m_;
  const StepResult step = integrateStep(in);
  if (!step.finite) return false;
  speed_mps_ = step.speed_mps;
  pose_ = step.pose;
  return true;
}

// After the first sample, the next step's time and angle differences count from what is stored
// here: leave a sample uncommitted and the next step spans both intervals.
void OdometryIntegrator::commit() {
  base_ = pose_;
  previous_speed_mps_ = speed_mps_;
  previous_angle_[0] = current_angle_[0];
  previous_angle_[1] = current_angle_[1];
  previous_t_s_ = t_s_;
  // The first sample's step time only keeps it positive: not a period.
  if (!first_step_) recent_period_s_ = dt_s_;
}

}  // namespace odometry
