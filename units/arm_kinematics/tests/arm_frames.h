// What the arm's tests judge a move by, worked out apart from the cycle:
// the tool frame of joint angles through the arm's kinematics, and the
// combined error that arrival is judged by (millimetres of position and
// 200 mm per radian of rotation still to go, the angle taken from the
// trace of at^T target).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "FK.h"
#include "FrameMath.h"

namespace arm_test {

// The tool frame of six joint angles (rad), with the tool frame `tool` in
// flange coordinates when given. Angles that are not finite give a zero
// frame.
inline armratecontrol::FRAME toolFrame(const std::vector<double>& th, const armratecontrol::FRAME* tool = nullptr) {
  armratecontrol::FK fk;
  if (tool != nullptr) fk.set_tool(tool);
  double a[6];
  for (std::size_t j = 0; j < 6; ++j) a[j] = th[j];
  armratecontrol::FRAME f{};
  if (fk.calc_fk(a) == 0) fk.link_frame(6, &f);
  return f;
}

inline double combinedError(const armratecontrol::FRAME& at, const armratecontrol::FRAME& target) {
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i) d2 += (target.pos[i] - at.pos[i]) * (target.pos[i] - at.pos[i]);
  double trace = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += at.mat[k][i] * target.mat[k][i];
  const double angle = std::acos(std::max(-1.0, std::min(1.0, (trace - 1.0) / 2.0)));
  return std::sqrt(d2 + (200.0 * angle) * (200.0 * angle));
}

}  // namespace arm_test
