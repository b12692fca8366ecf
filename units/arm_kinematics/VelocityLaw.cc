/*
 * Turns a target pose into joint velocities in three steps. target_frame builds the reference
 * frame, calc_vel weighs it against the current frame and gives a linear and an angular velocity,
 * and solve_joint_velocities takes those through the Jacobian and the speed floors. Nothing is
 * kept here between calls; the caller's SVD solver alone carries storage over. Both velocity
 * functions zero their outputs before checking anything, so an early return leaves no stale
 * command.
 */
#include "VelocityLaw.h"

#include <cmath>

namespace armratecontrol {

namespace {

bool finite3(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool finite_frame(const FRAME& f) {
  return finite3(f.mat[0]) && finite3(f.mat[1]) && finite3(f.mat[2]) && finite3(f.pos);
}

void zero3(Vec3& v) { v[0] = v[1] = v[2] = 0.0; }

void zero_joints(double (&out)[FK::kJoints]) {
  for (double& v : out) v = 0.0;
}

}  // namespace

int target_frame(const Vec3& pos, const Vec3& abc_deg, FRAME& out) {
  if (!finite3(pos) || !finite3(abc_deg)) return -1;
  const double to_rad = kPi / 180.0;
  double rx[3][3];
  double ry[3][3];
  double rz[3][3];
  ma(abc_deg[0] * to_rad, rx);
  mb(abc_deg[1] * to_rad, ry);
  mc(abc_deg[2] * to_rad, rz);
  double r[3][3];
  m_mul(rx, ry, r);
  // Writing over r is allowed because m_mul reads both operands whole before it stores the
  // product.
  m_mul(r, rz, r);
  make_frame(r, pos, out);
  return 0;
}

int calc_vel(const FRAME& ref, const FRAME& cur, const RateGains& gains, double tol_mm, Vec3& p_vel, Vec3& r_vel) {
  zero3(p_vel);
  zero3(r_vel);
  if (!finite_frame(ref) || !finite_frame(cur) || !std::isfinite(gains.k_gain) || !std::isfinite(gains.v_max) ||
      !std::isfinite(gains.k_pos_rot) || !std::isfinite(tol_mm))
    return kRefused;

  double dp[3];
  v_sub(ref.pos, cur.pos, dp);
  const double d = std::sqrt(v_dot(dp, dp));
  double u[3] = {0.0, 0.0, 0.0};
  // Within a tenth of the tolerance u stays zero, so rounding noise sets no direction; d still
  // counts in v.
  if (d > 0.1 * tol_mm) sv_mul(1.0 / d, dp, u);

  // The rotation still to go, found in tool coordinates and turned into
  // base coordinates.
  double cur_t[3][3];
  double re[3][3];
  m_trans(cur.mat, cur_t);
  m_mul(cur_t, ref.mat, re);
  double axis[3];
  const double theta = rot_axis(re, axis);
  mv_mul(cur.mat, axis, axis);

  const double rot_mm = gains.k_pos_rot * theta;
  const double v = std::sqrt(d * d + rot_mm * rot_mm);
  // A target beyond the reach of any double leaves nothing to steer by.
  if (!std::isfinite(v)) return kErrorNotFinite;
  const double speed = v >= gains.v_max / gains.k_gain ? gains.v_max : gains.k_gain * v;

  // v > 0 as well: a tolerance below zero must not divide by a zero error.
  if (!(v > tol_mm && v > 0.0)) return kArrived;
  // The shared factor speed / v makes both parts end together. With default gains, d = 30 and
  // theta = 0.2 give v = 50, hence 30 mm/s and 0.2 rad/s.
  sv_mul(d * speed / v, u, p_vel);
  sv_mul(theta * speed / v, axis, r_vel);
  if (!finite3(p_vel) || !finite3(r_vel)) {
    zero3(p_vel);
    zero3(r_vel);
    return kRefused;
  }
  return kMoving;
}

void apply_speed_floors(const double (&x)[FK::kJoints], double (&out)[FK::kJoints]) {
  for (int j = 0; j < FK::kJoints; ++j) {
    const double f = kSpeedFloor_radps[j];
    if (x[j] * x[j] >= f * f)
      out[j] = x[j];
    else
      out[j] = x[j] > 0.0 ? f : -f;
  }
}

SvdStatus solve_joint_velocities(SVD& solver, const double (&j)[6][FK::kJoints], const Vec3& p_vel, const Vec3& r_vel,
                                 double (&out)[FK::kJoints], SolvePath* path) {
  zero_joints(out);
  if (path != nullptr) *path = SolvePath::cut_svd;
  if (!solver.valid() || solver.columns() != FK::kJoints || solver.row_capacity() < 6) return SvdStatus::bad_size;
  solver.set_m(6);
  for (int r = 0; r < 6; ++r) solver.put_row_and_y(r, r < 3 ? p_vel[r] : r_vel[r - 3], j[r], FK::kJoints);
  const SvdStatus status = solver.solve(kSingularCut, path);
  // Returning before the floors matters: they would turn the zeros into motion at the negative
  // floor speeds.
  if (status != SvdStatus::ok) return status;
  double x[FK::kJoints];
  solver.get_result(x, FK::kJoints);
  apply_speed_floors(x, out);
  return SvdStatus::ok;
}

}  // namespace armratecontrol
