#include "GoalSeeker.h"

#include <thread>
#include <utility>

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

const morlet::Parameter<GoalSeeker> GoalSeeker::kParameters[] = {
    // Off by default: a single pose, as a pose seeder writes, is steered
    // by for as long as it stands.
    {"MaxPoseAge", "0", &GoalSeeker::max_pose_age_s_, "s"},
};

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

quarn::Properties GoalSeeker::profile() { return morlet::profileWith(GoalSeeker_spec, kParameters); }

GoalSeeker::GoalSeeker(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_targetPosIn("targetPos", m_targetPos),
      m_currentPosIn("currentPos", m_currentPos),
      m_velocityOut("velocity", m_velocity),
      m_statusOut("status", m_status),
      clock_(steadySeconds) {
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

void GoalSeeker::setClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(steadySeconds); }

RTC::ReturnCode_t GoalSeeker::onInitialize() {
  addInPort("targetPos", m_targetPosIn);
  addInPort("currentPos", m_currentPosIn);
  addOutPort("velocity", m_velocityOut);
  addOutPort("status", m_statusOut);

  morlet::bindParameters(*this, *this, kParameters);

  // The fixed limits: not configurable, written once in Limits.
  control_.reset(goalseeker::Limits{});
  return RTC::RTC_OK;
}

morlet::ConfigCheck GoalSeeker::validate() const {
  morlet::ConfigCheck check;
  check.require(goalseeker::validPoseAge(max_pose_age_s_), "MaxPoseAge", max_pose_age_s_,
                "must be 0 (off) or a number of seconds above 0");
  return check;
}

RTC::ReturnCode_t GoalSeeker::onActivated(RTC::UniqueId) {
  const morlet::ConfigCheck check = validate();
  if (!check.ok()) {
    for (const std::string& refusal : check.refusals()) RTC_ERROR(("configuration refused: %s", refusal.c_str()));
    return RTC::RTC_ERROR;
  }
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
  writeCommand(0, 0, 0);
}

void GoalSeeker::writeCommand(double vx, double vy, double w) {
  m_velocity.vx = vx;
  m_velocity.vy = vy;
  m_velocity.w = w;
  m_velocityOut.write();
}

double GoalSeeker::poseAgeLimit() {
  if (goalseeker::validPoseAge(max_pose_age_s_)) {
    pose_age_limit_s_ = max_pose_age_s_;
    bad_limit_said_ = false;
  } else if (!bad_limit_said_) {
    RTC_ERROR(("MaxPoseAge = %g: must be 0 (off) or a number of seconds above 0; MaxPoseAge = %g s stays in force",
               max_pose_age_s_, pose_age_limit_s_));
    bad_limit_said_ = true;
  }
  return pose_age_limit_s_;
}

bool GoalSeeker::holdForPose(double now_s, double limit_s) {
  if (!pose_watch_.stale(now_s, limit_s)) {
    if (holding_) {
      RTC_WARN(("currentPos: poses come again after the base stood %.1f s: driving on", now_s - hold_began_s_));
      holding_ = false;
      // The base stood: it starts again as from standing.
      control_.restartSoftStart();
    }
    return false;
  }
  // Without a target nothing is commanded, so nothing needs holding.
  if (!control_.pursuing()) return false;
  if (!holding_) {
    if (pose_watch_.hasPose()) {
      RTC_WARN(("currentPos: no pose for %.1f s (MaxPoseAge = %g s): the base is stopped until poses come again",
                pose_watch_.age(now_s), limit_s));
    } else {
      RTC_WARN(("currentPos: no pose has come (MaxPoseAge = %g s): the base is stopped until poses come", limit_s));
    }
    holding_ = true;
    hold_began_s_ = now_s;
  }
  return true;
}

RTC::ReturnCode_t GoalSeeker::onExecute(RTC::UniqueId) {
  const double now_s = clock_();
  // The newest pose wins; its age counts from this cycle.
  if (m_currentPosIn.isNew()) {
    bool got = false;
    while (!m_currentPosIn.isEmpty()) got = m_currentPosIn.read() || got;
    if (got) pose_watch_.poseArrived(now_s);
  }
  // One target per cycle; a queued one replaces it in the next.
  if (m_targetPosIn.isNew()) takeTarget();

  if (holdForPose(now_s, poseAgeLimit())) {
    // A pose too old to steer by: the base stands, and the pursuit waits
    // where it is (state and target kept).
    writeCommand(0, 0, 0);
  } else {
    const goalseeker::Pose pose{m_currentPos.x, m_currentPos.y, m_currentPos.theta};
    const goalseeker::StepResult step = control_.step(pose);
    if (step.status != goalseeker::StepStatus::Idle) {
      if (step.status == goalseeker::StepStatus::NotFinite) {
        const goalseeker::Target& t = control_.target();
        RTC_ERROR(("goal (%f, %f, heading %f) or pose (%f, %f, %f) is not finite; zero command in state %d", t.x_m,
                   t.y_m, t.heading_rad, pose.x_m, pose.y_m, pose.theta_rad, static_cast<int>(control_.state())));
      }
      writeCommand(step.command.vx_mps, step.command.vy_mps, step.command.w_radps);
    }
  }

  m_status.data = static_cast<CORBA::Short>(control_.state());
  m_statusOut.write();

  if (cycle_pause_.count() > 0) std::this_thread::sleep_for(cycle_pause_);
  return RTC::RTC_OK;
}

extern "C" void GoalSeekerInit(RTC::Manager* manager) {
  manager->registerFactory(GoalSeeker::profile(), RTC::Create<GoalSeeker>, RTC::Delete<GoalSeeker>);
}
