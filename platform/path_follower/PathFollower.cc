/*
 * Follows a route by feeding a goal seeker one target at a time. Each cycle drains the route and
 * pose ports, keeping the newest record of each, passes a finite pose straight on, and asks the
 * sequencer whether a way-point is due. The last good pose is kept between cycles, so that a route
 * alone can also lead to a target. Activation checks the bound parameters and builds a fresh
 * sequencer from them, so it has to come before the first cycle.
 */
#include "PathFollower.h"

#include <cmath>
#include <cstdio>

#include "morlet/Manager.h"

// clang-format off
const char* const pathfollower_spec[] = {
    "implementation_id", "PathFollower",
    "type_name", "PathFollower",
    "description", "hands the goal seeker the way-points of a route",
    "version", "1.0.0",
    "vendor", "Vemmet",
    "category", "Navigation",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    // The goal seeker takes a target every 100 ms and the odometry writes a
    // pose at most every 10 ms: 50 cycles a second lose nothing of either.
    "exec_cxt.periodic.rate", "50.0",
    ""};
// clang-format on

const morlet::Parameter<PathFollower> PathFollower::kParameters[] = {
    {"reach_radius", "0.15", &PathFollower::reach_radius_m_, "m"},
    {"heading_tolerance", "0.1", &PathFollower::heading_tolerance_rad_, "rad"},
};

quarn::Properties PathFollower::profile() { return morlet::profileWith(pathfollower_spec, kParameters); }

PathFollower::PathFollower(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_min_pathIn("min_path", m_min_path),
      m_OdometryPositionIn("OdometryPosition", m_OdometryPosition),
      m_targetPosOut("targetPos", m_targetPos),
      m_currentPosOut("currentPos", m_currentPos) {
  m_targetPos.tm.sec = 0;
  m_targetPos.tm.nsec = 0;
  // follow() writes elements 0 to 5 without resizing, so the sequence must have its six places
  // from here on.
  m_targetPos.data.length(6);
  m_currentPos.tm.sec = 0;
  m_currentPos.tm.nsec = 0;
  m_currentPos.x = m_currentPos.y = m_currentPos.theta = 0.0;
}

PathFollower::~PathFollower() = default;

RTC::ReturnCode_t PathFollower::onInitialize() {
  addInPort("min_path", m_min_pathIn);
  addInPort("OdometryPosition", m_OdometryPositionIn);
  addOutPort("targetPos", m_targetPosOut);
  addOutPort("currentPos", m_currentPosOut);
  // The bound fields start at 0.0, which validate() refuses, so activation depends on the values
  // that arrive through this binding.
  morlet::bindParameters(*this, *this, kParameters);
  return RTC::RTC_OK;
}

// Both limits are exclusive: a reach_radius of exactly 0.08 is refused. The finite check is there
// for infinity, which would pass the comparison.
morlet::ConfigCheck PathFollower::validate() const {
  morlet::ConfigCheck check;
  check.require(std::isfinite(reach_radius_m_) && reach_radius_m_ > path_follower::kGoalSeekerStopDistance_m,
                "reach_radius", reach_radius_m_,
                "must be above the goal seeker's stop distance of 0.08 m, or the base may stop short of a "
                "way-point for good");
  check.require(
      std::isfinite(heading_tolerance_rad_) && heading_tolerance_rad_ > path_follower::kGoalSeekerTurnTolerance_rad,
      "heading_tolerance", heading_tolerance_rad_,
      "must be above the goal seeker's turn tolerance of pi/50 rad, or the route may never end");
  return check;
}

RTC::ReturnCode_t PathFollower::onActivated(RTC::UniqueId) {
  const morlet::ConfigCheck check = validate();
  if (!check.ok()) {
    RTC_ERROR(("configuration refused: %s", check.text().c_str()));
    return RTC::RTC_ERROR;
  }
  // The tolerances are copied here, so a value changed while the component is active takes effect
  // at the next activation. The new sequencer also has no route.
  sequencer_ = path_follower::WayPointSequencer(path_follower::Tolerances{reach_radius_m_, heading_tolerance_rad_});
  pose_refused_ = false;
  // A pose from before the activation may no longer be where the base is; with it gone, a route
  // waits for a new pose.
  last_pose_.reset();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t PathFollower::onExecute(RTC::UniqueId) {
  // Both calls are made before the test, since a || of the calls themselves would skip takePose()
  // whenever a route came.
  const bool new_route = takeRoute();
  const bool new_pose = takePose();
  // A route that comes while the base stands still starts from the last
  // pose: a standing base's odometry may stay silent.
  if ((new_route || new_pose) && last_pose_) follow(*last_pose_);
  return RTC::RTC_OK;
}

// The newest route replaces whatever was being followed.
bool PathFollower::takeRoute() {
  // read() stands left of the || so that it runs on every pass; the other way round, the first
  // success would stop the reading and the loop would not end.
  bool fresh = false;
  while (!m_min_pathIn.isEmpty()) fresh = m_min_pathIn.read() || fresh;
  if (!fresh) return false;
  const CORBA::ULong n = m_min_path.path_list.length();
  route_.resize(n);
  for (CORBA::ULong i = 0; i < n; ++i) {
    const RTC::Path& p = m_min_path.path_list[i];
    route_[i] = path_follower::WayPoint{p.x, p.y, p.theta};
  }
  // start() drops the old route before it checks the new one, so a refused route also ends the one
  // being followed. route_.back() needs the way-point that Ok guarantees.
  switch (sequencer_.start(route_)) {
    case path_follower::RouteStatus::Ok:
      std::printf("PathFollower: a route of %u way-points to (%f, %f, %f)\n", static_cast<unsigned>(n),
                  route_.back().x_m, route_.back().y_m, route_.back().theta_rad);
      std::fflush(stdout);
      break;
    case path_follower::RouteStatus::Empty:
      RTC_WARN(("min_path: a route without way-points; the base is not driven"));
      break;
    case path_follower::RouteStatus::NotFinite:
      RTC_ERROR(("min_path: a route with a way-point that is not a number; the base is not driven"));
      break;
  }
  return true;
}

// The newest pose goes on to the goal seeker.
bool PathFollower::takePose() {
  bool fresh = false;
  while (!m_OdometryPositionIn.isEmpty()) fresh = m_OdometryPositionIn.read() || fresh;
  if (!fresh) return false;
  const path_follower::PlanarPose pose{m_OdometryPosition.data.position.x, m_OdometryPosition.data.position.y,
                                       m_OdometryPosition.data.heading};
  const std::optional<path_follower::Position> position = path_follower::positionOf(pose);
  if (!position) {
    if (!pose_refused_) {
      RTC_ERROR(("OdometryPosition: a pose that is not a number (x %f, y %f, heading %f) is no pose; dropped", pose.x_m,
                 pose.y_m, pose.heading_rad));
    }
    pose_refused_ = true;
    return false;
  }
  pose_refused_ = false;
  m_currentPos.tm = m_OdometryPosition.tm;
  m_currentPos.x = position->x_m;
  m_currentPos.y = position->y_m;
  m_currentPos.theta = position->theta_rad;
  m_currentPosOut.write();
  last_pose_ = pose;
  return true;
}

// The pose decides the next target.
void PathFollower::follow(const path_follower::PlanarPose& pose) {
  // Taken before update(), which may set done: the end is logged in the cycle where it happens and
  // not again for later poses.
  const bool was_following = sequencer_.following();
  if (const std::optional<path_follower::Target> target = sequencer_.update(pose)) {
    const std::array<double, 6> values = target->values();
    for (CORBA::ULong i = 0; i < 6; ++i) m_targetPos.data[i] = values[i];
    m_targetPos.tm = m_OdometryPosition.tm;
    m_targetPosOut.write();
    // update() has just set handed(), so it holds a value. Counting is from one and passed-over
    // way-points leave gaps: a route that starts at the base is first logged as way-point 2.
    std::printf("PathFollower: way-point %u of %u: (%f, %f, %f)\n", static_cast<unsigned>(*sequencer_.handed() + 1),
                static_cast<unsigned>(sequencer_.size()), target->x_m, target->y_m, target->heading_rad);
    std::fflush(stdout);
  }
  if (was_following && sequencer_.done()) {
    std::printf("PathFollower: route done at (%f, %f, %f)\n", pose.x_m, pose.y_m, pose.heading_rad);
    std::fflush(stdout);
  }
}

extern "C" void PathFollowerInit(RTC::Manager* manager) {
  manager->registerFactory(PathFollower::profile(), RTC::Create<PathFollower>, RTC::Delete<PathFollower>);
}
