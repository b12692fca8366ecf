// The servants of the arm rate control's three services. Calls arrive on
// ORB threads while the component's cycle runs on the thread that delivers
// the joint angles: what both sides touch (gains, tool frame, target frame)
// is replaced whole under a lock, so that the cycle sees the old or the new
// value and never a mix; the move flag and the controller state are single
// atomic integers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "FK.h"
#include "FrameMath.h"
#include "VelocityLaw.h"
#include "com_ArmRateControl.hh"
#include "morlet/Logger.h"

// The gains of the Cartesian velocity law, the arrival tolerance and the
// controller state (armratecontrol::kMoving or kArrived).
class ComFrmCtrlSVC_impl : public virtual POA_ComFrmCtrl, public virtual PortableServer::RefCountServantBase {
 public:
  ComFrmCtrlSVC_impl();
  ~ComFrmCtrlSVC_impl() override;

  // Stores the three gains; ArmRefused, nothing changed, unless all are
  // finite.
  void set_param(CORBA::Double k_gain, CORBA::Double v_max, CORBA::Double k_pos_rot) override;

  // The velocity law for the cycle (see armratecontrol::calc_vel) with the
  // gains and tolerance in force; sets and returns the controller state
  // (kRefused, state unchanged, for frames it cannot use).
  int calc_vel(const armratecontrol::FRAME& ref, const armratecontrol::FRAME& cur, armratecontrol::Vec3& p_vel,
               armratecontrol::Vec3& r_vel);

  armratecontrol::RateGains gains() const;
  int state() const { return state_.load(); }
  void setState(int state) { state_.store(state); }
  double tolerance_mm() const { return tolerance_mm_.load(); }
  void setTolerance_mm(double tolerance_mm) { tolerance_mm_.store(tolerance_mm); }

 private:
  RTC::Logger rtclog{"ComFrmCtrlSVC_impl"};
  mutable std::mutex mutex_;
  armratecontrol::RateGains gains_;
  std::atomic<double> tolerance_mm_{armratecontrol::kDefaultTolerance_mm};
  std::atomic<int> state_{armratecontrol::kArrived};
};

// The tool frame of the arm's kinematics. The kinematics object itself
// belongs to the cycle: a tool frame set through the service waits here
// until the cycle takes it in before its next computation.
class ComFkSVC_impl : public virtual POA_ComFk, public virtual PortableServer::RefCountServantBase {
 public:
  ComFkSVC_impl();
  ~ComFkSVC_impl() override;

  // ArmRefused, nothing changed, unless every value is finite.
  void set_tool(const ::Frame& tool) override;

  // For the cycle only: the kinematics, with a tool frame set since the
  // last call taken in.
  armratecontrol::FK& kinematics();

 private:
  RTC::Logger rtclog{"ComFkSVC_impl"};
  std::mutex mutex_;
  armratecontrol::FRAME pending_tool_{};
  std::atomic<bool> tool_pending_{false};
  armratecontrol::FK fk_;
};

// Moves: the target frame and the move flag. A move runs while the flag is
// set; it ends on arrival (the cycle), when the component leaves the active
// state (close()), or when it has not arrived within the arrival time-out.
class ComMoveSVC_impl : public virtual POA_ComMove, public virtual PortableServer::RefCountServantBase {
 public:
  ComMoveSVC_impl();
  ~ComMoveSVC_impl() override;

  // Sets the target (pos in mm, abc in degrees: Rx(a) Ry(b) Rz(c)) and
  // waits for the move to end. ArmRefused at once for a value that is not
  // finite or while the component is not active; ArmRefused after the
  // arrival time-out, the move then stopped.
  void move_to(const ::Vector& pos, const ::Vector& abc) override;

  // --- the cycle ---
  bool moving() const { return flag_.load() != 0; }
  // The target of the move in progress, taken whole, and the move's number.
  armratecontrol::FRAME reference(std::uint64_t* move);
  // Ends move number `move` if it is still the one in progress (a move_to
  // that came in meanwhile runs on): every waiting move_to returns. True
  // when it ended that move.
  bool endMove(std::uint64_t move);

  // --- the lifecycle ---
  // Moves are taken from now on, each waiting at most `arrival_timeout_s`.
  void open(double arrival_timeout_s);
  // Ends any move and refuses new ones.
  void close();

 private:
  // Under mutex_: clears the flag and wakes the waiters.
  void endLocked();

  RTC::Logger rtclog{"ComMoveSVC_impl"};
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  std::uint64_t moves_ended_ = 0;  // tells a waiter that its move has ended
  std::uint64_t move_number_ = 0;  // of the latest move_to
  bool open_ = false;
  double arrival_timeout_s_ = 0.0;
  armratecontrol::FRAME reference_{};
  std::atomic<int> flag_{0};
};
