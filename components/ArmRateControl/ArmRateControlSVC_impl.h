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
#include <string>
#include <vector>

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

  // What the velocity law gave in a cycle (armratecontrol::calc_vel, run
  // by the cycle with the gains and tolerance in force): the controller
  // state, and the velocities for the log's calc_vel line.
  void recordLaw(int state, const armratecontrol::Vec3& p_vel, const armratecontrol::Vec3& r_vel);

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
// set. Every move_to waits for the move that runs when it ends (its own,
// or a newer one that replaced its target), at most the arrival time-out:
// it returns only when the arm arrived at its own target, and is refused
// with the reason otherwise.
class ComMoveSVC_impl : public virtual POA_ComMove, public virtual PortableServer::RefCountServantBase {
 public:
  ComMoveSVC_impl();
  ~ComMoveSVC_impl() override;

  // Sets the target (pos in mm, abc in degrees: Rx(a) Ry(b) Rz(c)) and
  // waits for the move to end. Returns when the arm arrived at it.
  // ArmRefused, with the reason: at once for a value that is not finite or
  // while the component is not active; when the move was stopped; when a
  // newer target replaced this one (where the arm went); after the arrival
  // time-out, which ends this caller's wait, and stops the move only if it
  // still drives to this caller's target.
  void move_to(const ::Vector& pos, const ::Vector& abc) override;

  // --- the cycle ---
  bool moving() const { return flag_.load() != 0; }
  // The target of the move in progress, taken whole, and the move's number.
  armratecontrol::FRAME reference(std::uint64_t* move);
  // Move number `move` arrived, if it is still the one in progress (a
  // move_to that came in meanwhile runs on): its caller returns, the
  // callers whose targets it replaced are told where the arm went. True
  // when it ended that move.
  bool arrive(std::uint64_t move);
  // Stops move number `move`, if it is still the one in progress: every
  // waiting caller is refused with "move_to() stopped: <why>; the arm holds
  // where it is". True when it stopped that move.
  bool stop(std::uint64_t move, const std::string& why);

  // --- the lifecycle ---
  // Moves are taken from now on, each waiting at most `arrival_timeout_s`.
  void open(double arrival_timeout_s);
  // Ends any move and refuses new ones; a waiting caller is refused with
  // "move_to() stopped: <why> before the arm arrived; ...".
  void close(const char* why);

 private:
  // A move_to waiting for its move to end, and how it ended.
  struct Waiter {
    std::uint64_t move = 0;
    bool ended = false;
    bool arrived = false;  // at this waiter's own target
    std::string reason;    // when not arrived
  };

  // Under mutex_: clears the flag and tells every waiter how the move in
  // progress ended: arrived, or stopped with `reason`.
  void endLocked(bool arrived, const std::string& reason);

  RTC::Logger rtclog{"ComMoveSVC_impl"};
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  std::vector<Waiter*> waiters_;
  std::uint64_t move_number_ = 0;  // of the latest move_to
  bool open_ = false;
  double arrival_timeout_s_ = 0.0;
  armratecontrol::FRAME reference_{};
  // The latest target as the caller gave it, for the callers it replaced.
  armratecontrol::Vec3 target_pos_mm_{0.0, 0.0, 0.0};
  armratecontrol::Vec3 target_abc_deg_{0.0, 0.0, 0.0};
  std::atomic<int> flag_{0};
};
