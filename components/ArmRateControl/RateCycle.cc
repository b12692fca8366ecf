#include "RateCycle.h"

namespace armratecontrol {

CycleResult RateCycle::step(FK& fk, SVD* solver, const double (&th)[FK::kJoints], const CycleInput& in) {
  CycleResult r;
  r.state = remembered_;
  if (fk.calc_fk(th) != 0) {
    // No pose to steer by: the arm holds until a usable sample comes.
    for (double& v : written_) v = 0.0;
    return r;
  }
  r.pose = true;
  fk.link_frame(FK::kJoints, &r.current);
  double jacobian[6][FK::kJoints];
  fk.jacob(jacobian);

  if (in.moving) {
    const int law = calc_vel(in.reference, r.current, in.gains, in.tolerance_mm, r.p_vel, r.r_vel);
    if (law == kErrorNotFinite) {
      r.move = MoveStep::error_not_finite;
    } else if (law == kRefused) {
      r.move = MoveStep::no_velocity;
    } else {
      r.law_ran = true;
      r.state_changed = law != remembered_;
      remembered_ = law;
      r.state = law;
      // Arrived also when the state did not change: a target within the
      // tolerance at the start ends the move at once instead of driving
      // every joint at its floor speed away from it.
      r.move = law == kArrived ? MoveStep::arrived : MoveStep::driving;
    }
  }

  switch (r.move) {
    case MoveStep::arrived:
      // The sample that arrives sends the velocities before it once more.
      for (int j = 0; j < FK::kJoints; ++j) r.velocities[j] = written_[j];
      break;
    case MoveStep::driving:
      r.solve = solver != nullptr ? solve_joint_velocities(*solver, jacobian, r.p_vel, r.r_vel, r.velocities)
                                  : SvdStatus::bad_size;
      break;
    default:
      // No move, or one stopped: the arm holds.
      break;
  }
  for (int j = 0; j < FK::kJoints; ++j) written_[j] = r.velocities[j];
  return r;
}

}  // namespace armratecontrol
