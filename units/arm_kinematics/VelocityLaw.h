// Resolved motion rate control of the arm's tool frame: the target frame of
// a move, the Cartesian velocity law that drives the tool frame to it, and
// the joint velocities that realise that Cartesian velocity (least-squares
// through the Jacobian, with per-joint minimum speeds).
//
// Positions in millimetres, angles in radians, Cartesian speeds in mm/s and
// rad/s, joint velocities in rad/s; everything in base coordinates.
#pragma once

#include "FK.h"
#include "FrameMath.h"
#include "SVD.h"

namespace armratecontrol {

// Controller state as the arm's services report it.
constexpr int kMoving = 0;
constexpr int kArrived = 1;
// calc_vel's answers when it gives no velocity to move by: a frame, gain or
// tolerance that is not finite, or a velocity beyond any double (kRefused);
// a combined error to the target beyond any double (kErrorNotFinite).
constexpr int kRefused = -1;
constexpr int kErrorNotFinite = -2;

struct RateGains {
  double k_gain = 1.0;       // 1/s: speed per unit of remaining error
  double v_max = 200.0;      // mm/s: speed cap
  double k_pos_rot = 200.0;  // mm/rad: weight of an angle against a length
};

// Arrival tolerance on the combined error (mm).
constexpr double kDefaultTolerance_mm = 1.0;

// Singular values below this fraction of the largest are cut in the solve.
constexpr double kSingularCut = 0.0001;

// Minimum joint speeds (rad/s), joint 1 first: a smaller solution value is
// raised to its floor, keeping its sign (a zero becomes the negative floor).
constexpr double kSpeedFloor_radps[FK::kJoints] = {0.006, 0.005, 0.006, 0.012, 0.014, 0.031};

// The target frame of a move: position pos (mm) and orientation
// R = Rx(a) Ry(b) Rz(c) from abc_deg = (a, b, c) in degrees (converted with
// the arm's pi). Returns 0; -1, with out unchanged, when a value is not
// finite.
int target_frame(const Vec3& pos, const Vec3& abc_deg, FRAME& out);

// The velocity law: the linear (p_vel, mm/s) and angular (r_vel, rad/s)
// velocity that move cur towards ref along straight paths that end
// together, at a speed proportional to the combined error (k_gain) and
// capped at v_max. Returns kMoving while the combined error exceeds
// tol_mm, else kArrived with zero velocities; kRefused or kErrorNotFinite,
// with zero velocities, when it gives no velocity (see above).
int calc_vel(const FRAME& ref, const FRAME& cur, const RateGains& gains, double tol_mm, Vec3& p_vel, Vec3& r_vel);

// Raises each |x[j]| below its joint's floor to the floor, keeping the sign
// (a zero becomes the negative floor); a value equal to its floor stays.
void apply_speed_floors(const double (&x)[FK::kJoints], double (&out)[FK::kJoints]);

// One solve of the cycle: J qdot = (p_vel, r_vel) in the least-squares
// sense, singular values below kSingularCut of the largest cut (SVD::solve:
// a plain solve when none is), then the speed floors. The solver must have
// six columns and room for six rows. On any status but ok, out is all
// zeros (no floors): the arm holds. `path`, when given, says which way the
// solve went.
SvdStatus solve_joint_velocities(SVD& solver, const double (&j)[6][FK::kJoints], const Vec3& p_vel, const Vec3& r_vel,
                                 double (&out)[FK::kJoints], SolvePath* path = nullptr);

}  // namespace armratecontrol
