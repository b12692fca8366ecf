/*
 * Computes the arm's pose by chaining one rotation per joint, then adding the link vectors up from
 * the base. calc_fk fills the rotations, origins, axes and levers, which link_frame and jacob only
 * read, so both describe the last accepted angles. set_tool stores a tool that shows in neither
 * until calc_fk runs again.
 */
#include "FK.h"

#include <cmath>

namespace armratecontrol {

namespace {

constexpr double kBaseHeight_mm = 250.0;
constexpr double kUpperArm_mm = 250.0;
constexpr double kForearm_mm = 200.0;
constexpr double kWrist_mm = 55.0;

bool finite3(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

// The tool must be set before calc_fk, which reads it for the last frame and the levers.
FK::FK() {
  const double id[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  m_ass(id, tool_rot_);
  tool_pos_[0] = tool_pos_[1] = tool_pos_[2] = 0.0;
  const double zero[kJoints] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  calc_fk(zero);
}

int FK::calc_fk(const double (&th)[kJoints]) {
  for (double t : th)
    if (!std::isfinite(t)) return -1;

  double m[kJoints][3][3];
  mc(th[0], m[0]);
  mb(th[1], m[1]);
  mb(th[2], m[2]);
  mc(th[3], m[3]);
  mb(th[4], m[4]);
  mc(th[5], m[5]);

  m_ass(m[0], r_[0]);
  for (int k = 0; k < kJoints - 1; ++k) m_mul(r_[k], m[k + 1], r_[k + 1]);
  m_mul(r_[5], tool_rot_, r_[6]);

  m_vec(2, r_[0], axis_[0]);
  m_vec(1, r_[1], axis_[1]);
  m_vec(1, r_[2], axis_[2]);
  m_vec(2, r_[3], axis_[3]);
  m_vec(1, r_[4], axis_[4]);
  m_vec(2, r_[5], axis_[5]);

  // The upper arm lies along link 1's z axis, which joint 3 does not turn.
  double z1[3];
  m_vec(2, r_[1], z1);
  double upper[3];
  double fore[3];
  double wrist[3];
  double tool[3];
  sv_mul(kUpperArm_mm, z1, upper);
  sv_mul(kForearm_mm, axis_[3], fore);
  sv_mul(kWrist_mm, axis_[5], wrist);
  mv_mul(r_[5], tool_pos_, tool);

  p_[0][0] = 0.0;
  p_[0][1] = 0.0;
  p_[0][2] = kBaseHeight_mm;
  v_ass(p_[0], p_[1]);
  v_add(p_[1], upper, p_[2]);
  v_add(p_[2], fore, p_[3]);
  v_ass(p_[3], p_[4]);
  v_add(p_[4], wrist, p_[5]);
  v_add(p_[5], tool, p_[6]);

  // Levers are summed backwards from the tool point, so lever_[k] equals p_[6] - p_[k]. Joints
  // sharing an origin share a lever.
  v_ass(tool, lever_[5]);
  v_add(lever_[5], wrist, lever_[4]);
  v_ass(lever_[4], lever_[3]);
  v_add(lever_[3], fore, lever_[2]);
  v_add(lever_[2], upper, lever_[1]);
  v_ass(lever_[1], lever_[0]);
  return 0;
}

int FK::link_frame(int k, FRAME* frame) const {
  if (frame == nullptr || k < 0 || k >= kFrames) return -1;
  make_frame(r_[k], p_[k], *frame);
  return 0;
}

int FK::jacob(double (&j)[6][kJoints]) const {
  for (int k = 0; k < kJoints; ++k) {
    double lin[3];
    // A turning joint moves the tool point at axis x lever. At the zero pose with no tool, joint 2
    // has axis (0,1,0) and lever (0,0,505), giving (505,0,0) mm/rad.
    v_cross(axis_[k], lever_[k], lin);
    for (int i = 0; i < 3; ++i) {
      j[i][k] = lin[i];
      j[i + 3][k] = axis_[k][i];
    }
  }
  return 0;
}

int FK::set_tool(const FRAME* frame) {
  if (frame == nullptr) return -1;
  for (const auto& row : frame->mat)
    if (!finite3(row)) return -1;
  if (!finite3(frame->pos)) return -1;
  m_ass(frame->mat, tool_rot_);
  v_ass(frame->pos, tool_pos_);
  return 0;
}

}  // namespace armratecontrol
