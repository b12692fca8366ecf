#include "GoalSeekerControl.h"

#include <cmath>
#include <limits>

namespace goalseeker {

namespace {

// Up to this magnitude an angle is wrapped by whole steps of 2*pi, which is
// what the controller has always done; beyond it the steps would take ever
// longer (and never end for an infinite value), so an exact remainder brings
// the value into range first.
constexpr double kStepwiseLimit_rad = 64 * kPi;

double intoStepwiseRange(double v) { return std::fabs(v) <= kStepwiseLimit_rad ? v : std::remainder(v, kTwoPi); }

// v when |v| <= m, else m with the sign of v.
double limit(double v, double m) { return std::fabs(v) <= m ? v : m * v / norm_single(v); }

}  // namespace

double angle_diff(double a, double b) {
  double v = intoStepwiseRange(a - b);
  while (v < -kPi) v += kTwoPi;
  while (v > kPi) v -= kTwoPi;
  return v;
}

double trans_q(double x) {
  double v = intoStepwiseRange(x);
  while (v > kPi) v -= kTwoPi;
  while (v < -kPi) v += kTwoPi;
  return v;
}

double norm_single(double x) { return std::sqrt(x * x); }

double norm(double a, double b) { return std::sqrt(a * a + b * b); }

double distance(double x1, double y1, double x2, double y2) { return norm(x1 - x2, y1 - y2); }

void GoalSeekerControl::reset(const Limits& limits) {
  limits_ = limits;
  target_ = Target{};
  pursuing_ = false;
  state_ = State::TurnToGoal;
  step_counter_ = 0;
  goal_distance_m_ = 0;
}

TargetStatus GoalSeekerControl::setTarget(const double* values, std::size_t count) {
  // A refused target ends the running one: the operator has just replaced
  // its goal, so driving on to it would be driving somewhere nobody wants.
  if (values == nullptr || count < kTargetValues) {
    finish();
    return TargetStatus::TooFewValues;
  }
  // The direction scales the speed and turns the base round, so only its
  // sign is used; zero and NaN have none, and an infinite one is no number
  // anybody meant.
  if (!std::isfinite(values[0]) || values[0] == 0.0) {
    finish();
    return TargetStatus::BadDirection;
  }
  target_.direction = std::copysign(1.0, values[0]);
  target_.x_m = values[1];
  target_.y_m = values[2];
  target_.heading_rad = values[3];
  target_.turn_first = values[4];
  target_.final_turn = values[5];
  pursuing_ = true;
  state_ = target_.turn_first == 1.0 ? State::TurnToGoal : State::Drive;
  return TargetStatus::Accepted;
}

void GoalSeekerControl::finish() {
  state_ = State::Done;
  pursuing_ = false;
  step_counter_ = 0;
}

StepResult GoalSeekerControl::step(const Pose& pose) {
  StepResult result;
  if (!pursuing_) return result;

  const double d = distance(target_.x_m, target_.y_m, pose.x_m, pose.y_m);
  const double bearing = std::atan2(target_.y_m - pose.y_m, target_.x_m - pose.x_m);
  const double heading = trans_q(bearing + (target_.direction - 1) * kPi * 0.5);
  const double e = angle_diff(heading, pose.theta_rad);
  goal_distance_m_ = d;

  // Every comparison below is false for NaN, which would end a turn or a
  // drive that never happened: a state whose inputs are not finite
  // commands zero and stays. A goal at infinity has a direction but no
  // distance to drive, and is refused the same way.
  const bool geometry_finite = std::isfinite(d) && std::isfinite(e);
  result.status = StepStatus::Commanded;
  Velocity& cmd = result.command;
  switch (state_) {
    case State::TurnToGoal:
      if (!geometry_finite) {
        result.status = StepStatus::NotFinite;
      } else if (std::fabs(e) > kAlignTolerance_rad) {
        cmd.w_radps = limit(e, limits_.max_angular_radps);
      } else {
        state_ = State::Drive;
      }
      break;

    case State::Drive:
      if (!geometry_finite) {
        result.status = StepStatus::NotFinite;
      } else if (d > limits_.stop_distance_m) {
        if (step_counter_ < std::numeric_limits<int>::max()) ++step_counter_;
        cmd.vx_mps = d * target_.direction;
        cmd.w_radps = limit(2 * e, limits_.max_angular_radps);
        if (std::fabs(cmd.vx_mps) > limits_.max_linear_mps) {
          cmd.vx_mps = std::copysign(limits_.max_linear_mps, cmd.vx_mps);
        }
        // The limit comes before the ramp, so the ramped speed stays within
        // max * step / soft_start_steps.
        if (step_counter_ < limits_.soft_start_steps) {
          cmd.vx_mps = step_counter_ * cmd.vx_mps / limits_.soft_start_steps;
          cmd.w_radps = step_counter_ * cmd.w_radps / limits_.soft_start_steps;
        }
      } else if (target_.final_turn == 1.0) {
        state_ = State::FinalTurn;
      } else {
        finish();
      }
      break;

    case State::FinalTurn: {
      const double e2 = angle_diff(target_.heading_rad, pose.theta_rad);
      if (!std::isfinite(e2)) {
        result.status = StepStatus::NotFinite;
      } else if (std::fabs(e2) > kAlignTolerance_rad) {
        cmd.w_radps = limit(e2, limits_.max_angular_radps);
      } else {
        finish();
      }
      break;
    }

    case State::Done:
      // Not met while pursuing: reaching it ends the pursuit, and a target
      // starts in state 0 or 1.
      break;
  }
  return result;
}

}  // namespace goalseeker
