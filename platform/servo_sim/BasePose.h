// The true pose of the simulated base: the two wheels' forward travel, as
// the simulated controller integrates it, turned into the planar pose of a
// differential-drive base (x, y in metres, heading in radians,
// counter-clockwise from the x axis).
//
// Between two updates each wheel is taken to have turned at a constant
// speed, so the base went along one circular arc (or a straight line); the
// step is that arc exactly. The controller's wheel speeds change only at
// its events, so updating at each event makes the pose exact.
#pragma once

#include <array>
#include <string>

namespace servo_sim {

struct BaseGeometry {
  double counts_per_turn = 529760.0;  // encoder counts per wheel turn: gear 66.22 x 2000 lines x 4
  double wheel_radius_m = 0.1;
  double tread_m = 0.441;  // distance between the wheels
};

// Empty when the geometry can move a base, else why not.
std::string checkGeometry(const BaseGeometry& geometry);

struct BasePose {
  double x_m = 0.0;
  double y_m = 0.0;
  double heading_rad = 0.0;  // kept within [-pi, pi]
};

class BasePoseTracker {
 public:
  // The base at `start` with its wheels at `start_counts` (forward travel,
  // counts, [left, right]). The geometry must pass checkGeometry.
  BasePoseTracker(const BaseGeometry& geometry, const BasePose& start, std::array<double, 2> start_counts);

  // The wheels are now at `wheel_counts`: moves the base along the arc
  // that this travel makes.
  void update(std::array<double, 2> wheel_counts);

  const BasePose& pose() const { return pose_; }

 private:
  BaseGeometry geometry_;
  BasePose pose_;
  std::array<double, 2> counts_;
};

}  // namespace servo_sim
