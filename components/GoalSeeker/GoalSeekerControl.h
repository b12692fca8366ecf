// GoalSeekerControl: drives a differential-drive base to a target pose with
// a turn in place towards the goal, a drive with a soft start and a heading
// correction, and a final turn to the goal heading. Plain numbers only; the
// component turns port records into these calls and the results back into
// records.
//
// Frame: x and y in metres, headings in radians counter-clockwise from the x
// axis; speeds in metres and radians per second.
#pragma once

#include <cstddef>

namespace goalseeker {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// Both turns end once the heading error is within this.
constexpr double kAlignTolerance_rad = kPi / 50;

// a - b brought into [-pi, pi].
double angle_diff(double a, double b);
// x brought into [-pi, pi].
double trans_q(double x);
// The magnitude of x.
double norm_single(double x);
// The length of (a, b).
double norm(double a, double b);
// The distance between (x1, y1) and (x2, y2).
double distance(double x1, double y1, double x2, double y2);

enum class State : int {
  TurnToGoal = 0,
  Drive = 1,
  FinalTurn = 2,
  Done = 3,
};

// The goal seeker's fixed limits, as the base runs with them: nothing
// configures them, and the component takes them from here.
struct Limits {
  int soft_start_steps = 12;       // drive cycles over which the command ramps up
  double stop_distance_m = 0.08;   // arrival radius
  double max_angular_radps = 0.5;  // limit of w
  double max_linear_mps = 0.5;     // limit of vx
};

// The six values of a target, in the order they arrive.
struct Target {
  double direction = 0;  // 1 forwards, -1 backwards (the base faces away from the goal): the given one's sign
  double x_m = 0;
  double y_m = 0;
  double heading_rad = 0;  // used by the final turn only
  double turn_first = 0;   // exactly 1.0: turn towards the goal before driving
  double final_turn = 0;   // exactly 1.0: turn to the goal heading after arriving
};

struct Pose {
  double x_m = 0;
  double y_m = 0;
  double theta_rad = 0;
};

struct Velocity {
  double vx_mps = 0;
  double vy_mps = 0;
  double w_radps = 0;
};

enum class TargetStatus {
  Accepted,
  TooFewValues,  // fewer than six values
  BadDirection,  // a direction without a sign: zero, NaN or infinite
};

enum class StepStatus {
  Idle,       // no target: no command to write
  Commanded,  // `command` is this cycle's command
  NotFinite,  // the goal or the pose is not finite: `command` is zero, the state is kept
};

struct StepResult {
  StepStatus status = StepStatus::Idle;
  Velocity command;
};

class GoalSeekerControl {
 public:
  static constexpr std::size_t kTargetValues = 6;

  // No target, state 0, step counter 0, and these limits.
  void reset(const Limits& limits);

  // Takes a target of `count` values (those after the sixth are ignored);
  // the direction counts by its sign. An accepted one replaces the running
  // target in any state; the step counter is kept, so a target that
  // replaces one still driving gets no fresh soft start. A refused one ends
  // the running pursuit as arrival does (state Done, step counter 0): no
  // older target is ever left running.
  TargetStatus setTarget(const double* values, std::size_t count);

  // One control step against the current pose. While a target is pursued
  // the result is a command to write; the cycle that changes the state
  // commands zero, and reaching the goal ends the pursuit.
  StepResult step(const Pose& pose);

  // The base was stopped from outside the control law (no current pose):
  // the next drive cycle starts a fresh soft start, so that the base does
  // not jump from standing to the speed it had before the stop.
  void restartSoftStart() { step_counter_ = 0; }

  State state() const { return state_; }
  bool pursuing() const { return pursuing_; }
  int stepCounter() const { return step_counter_; }
  const Target& target() const { return target_; }
  const Limits& limits() const { return limits_; }
  // From the pose of the last step to the goal.
  double goalDistance() const { return goal_distance_m_; }

 private:
  void finish();

  Limits limits_;
  Target target_;
  bool pursuing_ = false;
  State state_ = State::TurnToGoal;
  int step_counter_ = 0;
  double goal_distance_m_ = 0;
};

}  // namespace goalseeker
