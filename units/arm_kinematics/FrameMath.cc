#include "FrameMath.h"

#include <cmath>

namespace armratecontrol {

void v_ass(const Vec3& src, Vec3& dst) {
  for (int i = 0; i < 3; ++i) dst[i] = src[i];
}

void v_add(const Vec3& a, const Vec3& b, Vec3& out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] + b[i];
}

void v_sub(const Vec3& a, const Vec3& b, Vec3& out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

double v_dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void v_cross(const Vec3& a, const Vec3& b, Vec3& out) {
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void sv_mul(double s, const Vec3& v, Vec3& out) {
  for (int i = 0; i < 3; ++i) out[i] = s * v[i];
}

void m_ass(const Mat3& src, Mat3& dst) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) dst[i][j] = src[i][j];
}

void m_mul(const Mat3& a, const Mat3& b, Mat3& out) {
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  m_ass(r, out);
}

void sm_mul(double s, const Mat3& a, Mat3& out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = s * a[i][j];
}

void m_trans(const Mat3& a, Mat3& out) {
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
  m_ass(r, out);
}

void mv_mul(const Mat3& a, const Vec3& v, Vec3& out) {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
  v_ass(r, out);
}

void m_vec(int k, const Mat3& a, Vec3& out) {
  if (k < 0 || k > 2) return;
  const double r[3] = {a[0][k], a[1][k], a[2][k]};
  v_ass(r, out);
}

void make_frame(const Mat3& a, const Vec3& p, FRAME& f) {
  double r[3][3];
  double q[3];
  m_ass(a, r);
  v_ass(p, q);
  m_ass(r, f.mat);
  v_ass(q, f.pos);
}

void f_mul(const FRAME& f1, const FRAME& f2, FRAME& out) {
  FRAME r;
  mv_mul(f1.mat, f2.pos, r.pos);
  v_add(r.pos, f1.pos, r.pos);
  m_mul(f1.mat, f2.mat, r.mat);
  f_ass(r, out);
}

void f_inv(const FRAME& f, FRAME& out) {
  FRAME r;
  m_trans(f.mat, r.mat);
  mv_mul(r.mat, f.pos, r.pos);
  sv_mul(-1.0, r.pos, r.pos);
  f_ass(r, out);
}

void f_ass(const FRAME& src, FRAME& dst) {
  if (&src == &dst) return;
  m_ass(src.mat, dst.mat);
  v_ass(src.pos, dst.pos);
}

int ma(double t, Mat3& out) {
  const double c = std::cos(t);
  const double s = std::sin(t);
  const double r[3][3] = {{1.0, 0.0, 0.0}, {0.0, c, -s}, {0.0, s, c}};
  m_ass(r, out);
  return 0;
}

int mb(double t, Mat3& out) {
  const double c = std::cos(t);
  const double s = std::sin(t);
  const double r[3][3] = {{c, 0.0, s}, {0.0, 1.0, 0.0}, {-s, 0.0, c}};
  m_ass(r, out);
  return 0;
}

int mc(double t, Mat3& out) {
  const double c = std::cos(t);
  const double s = std::sin(t);
  const double r[3][3] = {{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, 1.0}};
  m_ass(r, out);
  return 0;
}

double arctan2(double y, double x) {
  if (x > 0.0) return std::atan(y / x);
  if (x < 0.0) {
    if (y > 0.0) return std::atan(y / x) + kPi;
    if (y < 0.0) return std::atan(y / x) - kPi;
    return kPi;
  }
  if (y > 0.0) return kHalfPi;
  if (y < 0.0) return -kHalfPi;
  return 0.0;
}

int mabc(const Mat3& a, Vec3& abc) {
  const double s = a[0][2];
  double ang_a = 0.0;
  double ang_b = 0.0;
  double ang_c = 0.0;
  // At |s| = 1 the row and column beside a[0][2] are zero (or rounding
  // noise), so the general formulas would see atan2(0, 0) twice and lose
  // the one angle the matrix still holds. The edge formulas read it from
  // the lower-left block, which is exact there.
  if (s >= 1.0) {
    ang_b = kHalfPi;
    ang_c = arctan2(a[2][1], a[1][1]);
  } else if (s <= -1.0) {
    ang_b = -kHalfPi;
    ang_c = arctan2(a[1][0], a[2][0]);
  } else {
    ang_b = std::asin(s);
    ang_a = arctan2(-a[1][2], a[2][2]);
    ang_c = arctan2(-a[0][1], a[0][0]);
  }
  abc[0] = ang_a;
  abc[1] = ang_b;
  abc[2] = ang_c;
  return 0;
}

namespace {

// A half turn: a = 2 u u^T - I, so the diagonal gives each |u_i| and the
// off-diagonal terms their signs relative to one another. The signs are
// read from the row of the largest component: a row whose own component is
// zero holds only zeros there and would lose the relative sign of the other
// two.
double half_turn_axis(const Mat3& a, Vec3& axis) {
  double u[3];
  for (int i = 0; i < 3; ++i) u[i] = a[i][i] > -1.0 ? std::sqrt((a[i][i] + 1.0) * 0.5) : 0.0;
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (u[i] > u[k]) k = i;
  for (int j = 0; j < 3; ++j)
    if (j != k && a[k][j] < 0.0) u[j] = -u[j];
  // u and -u are the same half turn: keep the first non-zero component
  // positive, as a reading from row 0 would have it.
  const int lead = u[0] != 0.0 ? 0 : (u[1] != 0.0 ? 1 : 2);
  const double sign = u[lead] < 0.0 ? -1.0 : 1.0;
  for (int i = 0; i < 3; ++i) axis[i] = sign * u[i] + 0.0;
  return kPi;
}

}  // namespace

double rot_axis(const Mat3& a, Vec3& axis) {
  const double c = (a[0][0] + a[1][1] + a[2][2] - 1.0) * 0.5;
  if (c <= -1.0) return half_turn_axis(a, axis);
  if (c < 1.0) {
    const double v[3] = {a[2][1] - a[1][2], a[0][2] - a[2][0], a[1][0] - a[0][1]};
    const double s = std::sqrt(v_dot(v, v));
    if (s != 0.0) {
      sv_mul(1.0 / s, v, axis);
      return arctan2(s * 0.5, c);
    }
    // A symmetric rotation turns by 0 or by a half turn; rounding can leave
    // a half turn's cosine just above -1.
    if (c < 0.0) return half_turn_axis(a, axis);
  }
  axis[0] = 1.0;
  axis[1] = 0.0;
  axis[2] = 0.0;
  return 0.0;
}

void make_rot(double t, const Vec3& axis, Mat3& out) {
  const double r = std::sqrt(v_dot(axis, axis));
  if (r == 0.0 || t == 0.0) {
    const double id[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    m_ass(id, out);
    return;
  }
  const double ux = axis[0] / r;
  const double uy = axis[1] / r;
  const double uz = axis[2] / r;
  const double s = std::sin(t);
  const double c = std::cos(t);
  const double v = 1.0 - c;
  const double m[3][3] = {{c + v * ux * ux, v * ux * uy - s * uz, v * ux * uz + s * uy},
                          {v * ux * uy + s * uz, c + v * uy * uy, v * uy * uz - s * ux},
                          {v * ux * uz - s * uy, v * uy * uz + s * ux, c + v * uz * uz}};
  m_ass(m, out);
}

}  // namespace armratecontrol
