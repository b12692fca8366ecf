// One cycle of the arm's rate control, for one joint-angle sample: the tool
// frame and Jacobian of the angles and, while a move runs, the velocity law
// and what it decides: drive on, arrive, or stop because there is no
// velocity to drive by. The joint velocities to write come with it.
//
// Plain values only: the component hands in the move, gains and tolerance
// in force, and carries out the decision (ends or stops the move, logs,
// writes "Vel").
#pragma once

#include "FK.h"
#include "FrameMath.h"
#include "SVD.h"
#include "VelocityLaw.h"

namespace armratecontrol {

// What the cycle made of the move.
enum class MoveStep {
  none,              // no move runs, or the angles gave no pose: zero velocities
  driving,           // the move goes on: the solved joint velocities (zeros if the solve failed)
  arrived,           // within the tolerance: the move ends; the velocities of the cycle before go out once more
  error_not_finite,  // the combined error to the target is no finite number: the move is stopped, zero velocities
  no_velocity,       // the velocity law gives no usable velocity: the move is stopped, zero velocities
};

struct CycleInput {
  bool moving = false;  // a move runs
  FRAME reference{};    // its target
  RateGains gains;
  double tolerance_mm = kDefaultTolerance_mm;
};

struct CycleResult {
  bool pose = false;  // false: an angle is not finite; nothing else was computed
  MoveStep move = MoveStep::none;
  bool law_ran = false;              // the velocity law gave a state (p_vel, r_vel and state hold)
  int state = kArrived;              // the controller state the cycle remembers now
  bool state_changed = false;        // it differs from the one remembered before
  SvdStatus solve = SvdStatus::ok;   // of the solve, when driving
  FRAME current{};                   // the tool frame of the angles
  Vec3 p_vel{0.0, 0.0, 0.0};         // mm/s, from the law
  Vec3 r_vel{0.0, 0.0, 0.0};         // rad/s, from the law
  double velocities[FK::kJoints]{};  // rad/s, what "Vel" carries for this sample
};

class RateCycle {
 public:
  // The controller state last seen: kArrived until a cycle's law says
  // otherwise. Activation sets it to the state in force.
  int remembered_state() const { return remembered_; }
  void remember(int state) { remembered_ = state; }

  // One cycle over the joint angles th (rad, joint 1 first) with the
  // kinematics fk (its tool frame in force) and the solver (null, or not
  // six wide: no solve, zero velocities).
  CycleResult step(FK& fk, SVD* solver, const double (&th)[FK::kJoints], const CycleInput& in);

 private:
  int remembered_ = kArrived;
  double written_[FK::kJoints] = {};  // the velocities of the last cycle
};

}  // namespace armratecontrol
