// Dead reckoning of the differential-drive base from its two cumulative
// wheel angles: plain numbers in, a planar pose out.
//
// Frame: x and y in metres, heading in radians, counter-clockwise from the
// x axis; a positive heading change turns the base to the left (the right
// wheel faster than the left one).
#pragma once

#include <cstddef>
#include <cstdint>

namespace odometry {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Below this heading change a step is taken as an arc (R * dtheta), at and
// above it as a chord (2 R sin(dtheta / 2)). One degree, with pi taken as
// 3.1415927: the value the robot's calibration was made with.
constexpr double kSmallAngleThreshold_rad = 0.01745329277777778;
// A turn radius beyond this counts as straight driving.
constexpr double kRadiusLimit_m = 10000.0;
// Heading changes are scaled by 6.28 / 6.08 (about 1.033), the measured
// slip of this base when it turns; not a unit conversion.
constexpr double kTurnFactorNumerator = 6.28;
constexpr double kTurnFactorDenominator = 6.08;
// Step time given to the first wheel sample: it only has to be positive,
// since that sample measures no change.
constexpr double kFirstStep_s = 100000.0;
// A step more than this many times longer than the step before it follows
// a pause in the wheel samples (the drive unit was stopped and started
// again): the speed before the pause says nothing about the step, so it is
// not averaged into it. Measured against the recent step, not a fixed time,
// so that a wheel source of any steady rate keeps the trapezoid.
constexpr double kLongGapFactor = 10.0;

struct Pose2D {
  double x_m = 0.0;
  double y_m = 0.0;
  double heading_rad = 0.0;
};

// The robot's own values are the component's configuration; one made
// here has none (both ids 0, no valid pair) until it is filled in.
struct WheelGeometry {
  int left_id = 0;  // index of the left angle in a sample, and its slot
  int right_id = 0;
  double left_radius_m = 0.0;
  double right_radius_m = 0.0;
  double axle_length_m = 0.0;  // distance between the wheels
};

// Wraps a heading into [-pi, pi]. A heading within three half turns of
// zero comes out as one whole turn added or taken away would give it (pi
// and -pi stay as they are); a larger one is reduced in one exact step.
// A heading that is not finite stays not finite.
double wrapHeading(double heading_rad);

// True when the two wheel ids name the two slots, 0 and 1, in either order.
bool isValidWheelPair(int left_id, int right_id);

// Seconds of a time stamp: sec + nsec * 1e-9.
double stampSeconds(std::uint32_t sec, std::uint32_t nsec);

// One integration step from `base`, given both wheel speeds over the step.
struct StepInput {
  Pose2D base;
  double left_speed_mps = 0.0;
  double right_speed_mps = 0.0;
  double previous_speed_mps = 0.0;  // body speed of the previous step
  double dt_s = 0.0;
  double half_axle_m = 0.0;
};

struct StepResult {
  Pose2D pose;                      // heading wrapped
  double speed_mps = 0.0;           // body speed v
  double turn_rate_radps = 0.0;     // omega
  double heading_change_rad = 0.0;  // dtheta, turn factor applied
  double radius_m = 0.0;            // turn radius R; 0 when dtheta is 0
  double distance_m = 0.0;          // d
  bool finite = true;               // false when x, y or the heading is not finite
};

StepResult integrateStep(const StepInput& in);

// What became of a localised pose.
enum class PoseStatus {
  First,      // the first since reset: integration may start
  Rebased,    // a later one: it is the new base
  NotFinite,  // refused; nothing changed
};

// What became of a wheel sample.
enum class SampleStatus {
  First,           // the first since reset: the time base; integrate it
  Accepted,        // integrate it
  StaleStamp,      // not newer than the last accepted sample
  BadWheelIndex,   // the wheel ids are not 0 and 1, or the sample is too short
  NonFiniteAngle,  // a wheel angle is NaN or infinite
};

// The running integration: the base pose, the last accepted wheel sample
// and the speed of the last step. Each call either does all it says or,
// when it refuses its input, changes nothing.
class OdometryIntegrator {
 public:
  OdometryIntegrator();

  // Back to the start: not localised, no wheel sample taken, pose and base
  // (0, 0, pi/2), speeds, angles and times 0.
  void reset(const WheelGeometry& geometry);

  const WheelGeometry& geometry() const { return geometry_; }
  bool wheelPairValid() const { return isValidWheelPair(geometry_.left_id, geometry_.right_id); }

  // A localised pose becomes the base of the next step. The current pose,
  // the last wheel sample and the last speed stay.
  PoseStatus setLocalizedPose(const Pose2D& pose);
  bool localized() const { return localized_; }

  // Takes one sample of `count` cumulative wheel angles (rad) stamped
  // `t_s`: the angles at the left and right ids. On First or Accepted the
  // wheel turn rates over the step are set for integrate(); a step more
  // than kLongGapFactor times the last committed one starts afresh (the
  // previous speed is not averaged into it).
  SampleStatus takeWheelSample(const double* angles_rad, std::size_t count, double t_s);

  // Integrates the sample just taken from the base into the current pose.
  // False, and nothing changed, when the step is not finite (for example
  // with an axle length of 0).
  bool integrate();

  // The current pose, sample and speed become the base, the last accepted
  // sample and the previous speed; the step's time becomes the recent
  // sample period.
  void commit();

  const Pose2D& pose() const { return pose_; }
  const Pose2D& base() const { return base_; }
  double stepTime_s() const { return dt_s_; }
  // The angle of the left or right wheel in the sample just taken.
  double leftAngle_rad() const { return current_angle_[geometry_.left_id]; }
  double rightAngle_rad() const { return current_angle_[geometry_.right_id]; }

 private:
  WheelGeometry geometry_;
  double half_axle_m_ = 0.0;
  bool localized_ = false;
  bool wheel_started_ = false;
  // Two slots each, indexed by wheel id.
  double current_angle_[2] = {0.0, 0.0};
  double previous_angle_[2] = {0.0, 0.0};
  double turn_rate_[2] = {0.0, 0.0};  // rad/s of each wheel
  double speed_mps_ = 0.0;
  double previous_speed_mps_ = 0.0;
  double t_s_ = 0.0;
  double previous_t_s_ = 0.0;
  double dt_s_ = 0.0;
  // The step time of the last committed step after the first sample; 0
  // until there is one.
  double recent_period_s_ = 0.0;
  // The sample just taken follows a pause: integrate it without the
  // previous speed.
  bool after_gap_ = false;
  bool first_step_ = false;
  Pose2D pose_;
  Pose2D base_;
};

}  // namespace odometry
