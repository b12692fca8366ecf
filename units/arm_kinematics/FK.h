// Kinematic model of the six-joint arm: from six joint angles, the frame of
// every link and of the tool, the joint axes and the 6 x 6 Jacobian of the
// tool point.
//
// Lengths in millimetres, angles in radians, all in base coordinates. The
// chain: base height 250, joint 1 about z, joints 2 and 3 about y, upper arm
// 250, joint 4 about z, forearm 200, joint 5 about y, joint 6 about z, wrist
// to flange 55; with all angles 0 the arm points straight up along base z.
// The tool frame is given in flange coordinates.
#pragma once

#include "FrameMath.h"

namespace armratecontrol {

class FK {
 public:
  static constexpr int kJoints = 6;
  // Link frames 0 to 5, then the tool frame.
  static constexpr int kFrames = 7;

  // Tool rotation identity, tool position zero; all links at the zero pose.
  FK();

  // Computes every link frame, axis and lever from th[0] (joint 1) to
  // th[5]. Returns 0; -1, with nothing changed, when an angle is not finite.
  int calc_fk(const double (&th)[kJoints]);

  // Link frame k (R_k, p_k) for k from 0 to 5, the tool frame for k = 6.
  // Returns 0; -1, with frame unchanged, for any other k.
  int link_frame(int k, FRAME* frame) const;

  // The Jacobian of the last calc_fk at the tool point: column j is joint
  // j + 1; rows 0 to 2 the tool point's linear velocity (mm/rad), rows 3 to
  // 5 the angular velocity, all in base coordinates. Returns 0.
  int jacob(double (&j)[6][kJoints]) const;

  // The tool frame relative to the flange, in flange coordinates, taken at
  // the next calc_fk. Returns 0; -1, with nothing changed, when a value is
  // not finite.
  int set_tool(const FRAME* frame);

 private:
  double r_[kFrames][3][3];   // link rotations R0..R5, tool rotation R6
  double p_[kFrames][3];      // link origins p0..p5, tool point p6
  double axis_[kJoints][3];   // joint axes a0..a5
  double lever_[kJoints][3];  // from joint k + 1 to the tool point
  double tool_rot_[3][3];     // tool relative to the flange
  double tool_pos_[3];
};

}  // namespace armratecontrol
