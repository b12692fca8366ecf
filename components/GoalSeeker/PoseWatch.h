// Whether the pose the goal seeker steers by is current. A pose's age is
// the time since it arrived, on the component's own clock (seconds on a
// steady clock): the record's stamp is the sender's and may be anything.
// Plain numbers only.
#pragma once

namespace goalseeker {

class PoseWatch {
 public:
  // A pose arrived at `now_s`.
  void poseArrived(double now_s);

  bool hasPose() const { return have_pose_; }
  // The time since the newest pose arrived; infinite before the first.
  double age(double now_s) const;
  // True when a limit is set (`max_age_s` above 0) and the newest pose is
  // older than it, or none has come yet. A limit of 0 is off: never stale.
  bool stale(double now_s, double max_age_s) const;

 private:
  bool have_pose_ = false;
  double arrived_s_ = 0.0;
};

// The pose-age limit in force: 0 (off) or a number of seconds above 0.
bool validPoseAge(double max_age_s);

}  // namespace goalseeker
