// GoalSeeker: drives the base to the target pose read on "targetPos" from
// the pose read on "currentPos", writing velocity commands on "velocity" and
// its state on "status" every cycle. The control law and the state machine
// are GoalSeekerControl's; this class moves records between the ports and it.
#pragma once

#include "Records.h"

#include <chrono>
#include <functional>

#include "GoalSeekerControl.h"
#include "PoseWatch.h"
#include "morlet/ConfigTable.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (GoalSeeker::profile()).
extern const char* const GoalSeeker_spec[];

// Registers the component type "GoalSeeker" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void GoalSeekerInit(RTC::Manager* manager);

class GoalSeeker : public RTC::DataFlowComponentBase {
 public:
  // Seconds on a steady clock; the component's own by default.
  using Clock = std::function<double()>;

  explicit GoalSeeker(RTC::Manager* manager);
  ~GoalSeeker() override;

  // GoalSeeker_spec with a "conf.default.<key>" entry for every parameter:
  // the profile the component type is registered with.
  static quarn::Properties profile();

  // Activation only checks the configuration: target, state and soft-start
  // count carry over a deactivation, and deactivating sends no stop
  // command.
  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // The configuration in force, checked: one "key = value: reason" per
  // refused value. Activation fails with any of them.
  morlet::ConfigCheck validate() const;

  // Test seam: a clock that the test sets.
  void setClock(Clock clock);

  // The pause at the end of every cycle, 100 ms by default. It bounds the
  // controller to ten cycles a second whatever the execution-context rate,
  // which the soft start and the gains are tuned for; tests set it to zero.
  void setCyclePause(std::chrono::microseconds pause) { cycle_pause_ = pause; }

  const goalseeker::GoalSeekerControl& control() const { return control_; }

 private:
  // Takes one waiting target, if any.
  void takeTarget();
  // The pose-age limit in force; a refused value set while active leaves
  // the one before in force, said once.
  double poseAgeLimit();
  // True while the base is held for want of a current pose: the zero
  // command goes out instead of the control step. Says once when the hold
  // starts and once when it ends.
  bool holdForPose(double now_s, double limit_s);
  void writeCommand(double vx, double vy, double w);

  // Key, default, member and unit of each parameter, in binding order.
  static const morlet::Parameter<GoalSeeker> kParameters[];

  // Port records.
  RTC::TimedDoubleSeq m_targetPos;
  Ulx::TimedPosition m_currentPos;
  Ulx::TimedVelocity m_velocity;
  RTC::TimedState m_status;
  RTC::InPort<RTC::TimedDoubleSeq> m_targetPosIn;
  RTC::InPort<Ulx::TimedPosition> m_currentPosIn;
  RTC::OutPort<Ulx::TimedVelocity> m_velocityOut;
  RTC::OutPort<RTC::TimedState> m_statusOut;

  // Configuration: the age beyond which the pose is too old to steer by,
  // seconds; 0 is off.
  double max_pose_age_s_ = 0.0;

  goalseeker::GoalSeekerControl control_;
  goalseeker::PoseWatch pose_watch_;
  double pose_age_limit_s_ = 0.0;  // in force
  bool bad_limit_said_ = false;    // a refused value was said
  bool holding_ = false;           // the base is held for want of a pose
  double hold_began_s_ = 0.0;      // when the hold began
  Clock clock_;
  std::chrono::microseconds cycle_pause_{100000};
};
