// GoalSeeker: drives the base to the target pose read on "targetPos" from
// the pose read on "currentPos", writing velocity commands on "velocity" and
// its state on "status" every cycle. The control law and the state machine
// are GoalSeekerControl's; this class moves records between the ports and it.
#pragma once

#include "Records.h"

#include <chrono>

#include "GoalSeekerControl.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key.
extern const char* const GoalSeeker_spec[];

// Registers the component type "GoalSeeker" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void GoalSeekerInit(RTC::Manager* manager);

class GoalSeeker : public RTC::DataFlowComponentBase {
 public:
  explicit GoalSeeker(RTC::Manager* manager);
  ~GoalSeeker() override;

  // No onActivated or onDeactivated: target, state and soft-start count
  // carry over a deactivation, and deactivating sends no stop command.
  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // The pause at the end of every cycle, 100 ms by default. It bounds the
  // controller to ten cycles a second whatever the execution-context rate,
  // which the soft start and the gains are tuned for; tests set it to zero.
  void setCyclePause(std::chrono::microseconds pause) { cycle_pause_ = pause; }

  const goalseeker::GoalSeekerControl& control() const { return control_; }

 private:
  // Takes one waiting target, if any.
  void takeTarget();

  // Port records.
  RTC::TimedDoubleSeq m_targetPos;
  Ulx::TimedPosition m_currentPos;
  Ulx::TimedVelocity m_velocity;
  RTC::TimedState m_status;
  RTC::InPort<RTC::TimedDoubleSeq> m_targetPosIn;
  RTC::InPort<Ulx::TimedPosition> m_currentPosIn;
  RTC::OutPort<Ulx::TimedVelocity> m_velocityOut;
  RTC::OutPort<RTC::TimedState> m_statusOut;

  goalseeker::GoalSeekerControl control_;
  std::chrono::microseconds cycle_pause_{100000};
};
