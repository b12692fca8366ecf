#include "GoalSeeker.h"

#include <thread>

#include "morlet/Manager.h"

// clang-format off
const char* const GoalSeeker_spec[] = {
    "implementation_id", "GoalSeeker",
    "type_name", "GoalSeeker",
    "description", "VelocitySelector component",
    "version", "1.0",
    "vendor", "Holmra",
    "category", "example",
    "activity_type", "SPORADIC",
    "kind", "DataFlowComponent",
    "max_instance", "10",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

GoalSeeker::GoalSeeker(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_targetPosIn("targetPos", m_targetPos),
      m_currentPosIn("currentPos", m_currentPos),
      m_velocityOut("velocity", m_velocity),
      m_statusOut("status", m_status) {
  // Generated records leave their numbers unset: a target that comes before
  // any pose is computed against the origin, and nothing written carries a
  // stamp of ours.
  m_currentPos.tm.sec = 0;
  m_currentPos.tm.nsec = 0;
  m_currentPos.x = 0;
  m_currentPos.y = 0;
  m_currentPos.theta = 0;
  m_velocity.tm.sec = 0;
  m_velocity.tm.nsec = 0;
  m_velocity.vx = 0;
  m_velocity.vy = 0;
  m_velocity.w = 0;
  m_status.tm.sec = 0;
  m_status.tm.nsec = 0;
  m_status.data = 0;
}

GoalSeeker::~GoalSeeker() = default;

RTC::ReturnCode_t GoalSeeker::onInitialize() {
  addInPort("targetPos", m_targetPosIn);
  addInPort("currentPos", m_currentPosIn);
  addOutPort("velocity", m_velocityOut);
  addOutPort("status", m_statusOut);

  // The fixed limits: not configurable, written once in Limits.
  control_.reset(goalseeker::Limits{});
  return RTC::RTC_OK;
}

void GoalSeeker::takeTarget() {
  if (!m_targetPosIn.read()) return;
  const CORBA::ULong count = m_targetPos.data.length();
  const double* values = count > 0 ? m_targetPos.data.get_buffer() : nullptr;
  switch (control_.setTarget(values, count)) {
    case goalseeker::TargetStatus::Accepted:
      RTC_INFO(("direction:%f, goalX:%f, goalY:%f, goalTheta:%f", values[0], values[1], values[2], values[3]));
      return;
    case goalseeker::TargetStatus::TooFewValues:
      RTC_ERROR(
          ("targetPos: a target of %u values is refused (6 needed: direction, x, y, heading, turn-first, "
           "final-turn); the base is stopped",
           static_cast<unsigned>(count)));
      break;
    case goalseeker::TargetStatus::BadDirection:
      RTC_ERROR(("targetPos: direction %f is refused (it has no sign); the base is stopped", values[0]));
      break;
  }
  // The pursuit has ended; the base must not keep the last command of the
  // target it was driving to.
  m_velocity.vx = 0;
  m_velocity.vy = 0;
  m_velocity.w = 0;
  m_velocityOut.write();
}

RTC::ReturnCode_t GoalSeeker::onExecute(RTC::UniqueId) {
  // The newest pose wins.
  if (m_currentPosIn.isNew()) {
    while (!m_currentPosIn.isEmpty()) m_currentPosIn.read();
  }
  // One target per cycle; a queued one replaces it in the next.
  if (m_targetPosIn.isNew()) takeTarget();

  const goalseeker::Pose pose{m_currentPos.x, m_currentPos.y, m_currentPos.theta};
  const goalseeker::StepResult step = control_.step(pose);
  if (step.status != goalseeker::StepStatus::Idle) {
    if (step.status == goalseeker::StepStatus::NotFinite) {
      const goalseeker::Target& t = control_.target();
      RTC_ERROR(("goal (%f, %f, heading %f) or pose (%f, %f, %f) is not finite; zero command in state %d", t.x_m, t.y_m,
                 t.heading_rad, pose.x_m, pose.y_m, pose.theta_rad, static_cast<int>(control_.state())));
    }
    m_velocity.vx = step.command.vx_mps;
    m_velocity.vy = step.command.vy_mps;
    m_velocity.w = step.command.w_radps;
    m_velocityOut.write();
  }

  m_status.data = static_cast<CORBA::Short>(control_.state());
  m_statusOut.write();

  if (cycle_pause_.count() > 0) std::this_thread::sleep_for(cycle_pause_);
  return RTC::RTC_OK;
}

extern "C" void GoalSeekerInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(GoalSeeker_spec), RTC::Create<GoalSeeker>, RTC::Delete<GoalSeeker>);
}
