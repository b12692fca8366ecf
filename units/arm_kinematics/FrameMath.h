// Vectors, rotation matrices and frames of the arm rate control: plain free
// functions over fixed-size arrays of double, with no state and no
// allocation.
//
// A vector is double[3] (x, y, z). A matrix is double[3][3], row-major:
// [i][j] is row i, column j. A rotation matrix holds the axes of the rotated
// frame, in the reference frame's coordinates, as its columns (column 0 is
// the x axis). Angles are radians; lengths are millimetres.
//
// The source comes first and the result last. Every function reads its
// inputs whole before it writes, so a result may be the same array or frame
// as any input of the same type.
#pragma once

namespace armratecontrol {

using Vec3 = double[3];
using Mat3 = double[3][3];

// The arm's own value of pi, shortened as the robot's controller has always
// had it: the half-turn angle of rot_axis and the edges of arctan2 and mabc.
constexpr double kPi = 3.141592653;
constexpr double kHalfPi = 1.5707963265;

// A pose: the rotation, then the origin, both in the reference frame's
// coordinates. The same layout as the `Frame` record of the arm's services.
struct FRAME {
  double mat[3][3];
  double pos[3];
};

void v_ass(const Vec3& src, Vec3& dst);
void v_add(const Vec3& a, const Vec3& b, Vec3& out);
void v_sub(const Vec3& a, const Vec3& b, Vec3& out);
double v_dot(const Vec3& a, const Vec3& b);
void v_cross(const Vec3& a, const Vec3& b, Vec3& out);
void sv_mul(double s, const Vec3& v, Vec3& out);

void m_ass(const Mat3& src, Mat3& dst);
void m_mul(const Mat3& a, const Mat3& b, Mat3& out);
void sm_mul(double s, const Mat3& a, Mat3& out);
void m_trans(const Mat3& a, Mat3& out);
void mv_mul(const Mat3& a, const Vec3& v, Vec3& out);
// Column k (0, 1 or 2) of a; any other k leaves out unchanged.
void m_vec(int k, const Mat3& a, Vec3& out);

void make_frame(const Mat3& a, const Vec3& p, FRAME& f);
// f2 given in f1's coordinates, composed with f1.
void f_mul(const FRAME& f1, const FRAME& f2, FRAME& out);
void f_inv(const FRAME& f, FRAME& out);
void f_ass(const FRAME& src, FRAME& dst);

// Elementary rotations about x, y and z; each returns 0.
int ma(double t, Mat3& out);
int mb(double t, Mat3& out);
int mc(double t, Mat3& out);

// The angle of (x, y) in [-pi, pi], with the arm's pi at the edges.
double arctan2(double y, double x);

// The angles (a, b, c) of a = Rx(a) Ry(b) Rz(c); returns 0. At the gimbal
// edge (|a[0][2]| = 1) only a + c (b = pi/2) or c - a (b = -pi/2) is
// defined: the result then has a = 0 and that sum or difference in c.
int mabc(const Mat3& a, Vec3& abc);

// The angle (0 to pi) of a rotation and its unit axis.
double rot_axis(const Mat3& a, Vec3& axis);

// The rotation by t about an axis of any length; the identity for a zero
// axis or a zero angle.
void make_rot(double t, const Vec3& axis, Mat3& out);

}  // namespace armratecontrol
