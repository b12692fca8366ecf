// PathFollower: the motion layer's stand-in between the route shaper and
// the goal seeker. It takes the way-points of each route on "min_path",
// hands the goal seeker one way-point after the other as its target on
// "targetPos", and passes the odometry's pose on "OdometryPosition" to the
// goal seeker's "currentPos" as the position record that the goal seeker
// reads. The decisions are PathFollowing's; this class moves records
// between the ports and it.
#pragma once

#include "Records.h"

#include <optional>
#include <vector>

#include "PathFollowing.h"
#include "morlet/ConfigTable.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (PathFollower::profile()).
extern const char* const pathfollower_spec[];

// Registers the component type "PathFollower" with the manager.
extern "C" void PathFollowerInit(RTC::Manager* manager);

class PathFollower : public RTC::DataFlowComponentBase {
 public:
  explicit PathFollower(RTC::Manager* manager);
  ~PathFollower() override;

  // pathfollower_spec with a "conf.default.<key>" entry for every parameter.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // The values in force, each refusal worded "key = value: reason".
  morlet::ConfigCheck validate() const;

 private:
  bool takeRoute();
  bool takePose();
  void follow(const path_follower::PlanarPose& pose);

  RTC::PathSeq m_min_path;
  Ulx::TimedPose2D m_OdometryPosition;
  RTC::TimedDoubleSeq m_targetPos;
  Ulx::TimedPosition m_currentPos;
  RTC::InPort<RTC::PathSeq> m_min_pathIn;
  RTC::InPort<Ulx::TimedPose2D> m_OdometryPositionIn;
  RTC::OutPort<RTC::TimedDoubleSeq> m_targetPosOut;
  RTC::OutPort<Ulx::TimedPosition> m_currentPosOut;

  static const morlet::Parameter<PathFollower> kParameters[];
  double reach_radius_m_ = 0.0;         // "reach_radius"
  double heading_tolerance_rad_ = 0.0;  // "heading_tolerance"

  path_follower::WayPointSequencer sequencer_;
  std::vector<path_follower::WayPoint> route_;          // storage reused from route to route
  std::optional<path_follower::PlanarPose> last_pose_;  // since activation
  bool pose_refused_ = false;                           // the last pose was not finite (logged once per run of them)
};
