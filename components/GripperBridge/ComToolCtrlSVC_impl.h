// The servant of the gripper service ComToolCtrl. It holds the gripper's
// state (mode, condition, start of the close) as one GripperState under one
// lock: the service calls arrive on the ORB's threads, the width reports on
// the "ThPos" delivery thread, the lifecycle resets on the execution
// context's, and each change is one indivisible step, so that a command
// that arrives while a width report ends the last one is never overwritten
// by that ending. The lock is never held across a log line or a port write.
#pragma once

#include <functional>
#include <mutex>

#include "GripperControl.h"
#include "com_VTHandWrap.hh"
#include "morlet/Logger.h"

class ComToolCtrlSVC_impl : public virtual POA_ComToolCtrl, public virtual PortableServer::RefCountServantBase {
 public:
  // Seconds on a monotonic clock.
  using Clock = std::function<double()>;

  ComToolCtrlSVC_impl();
  virtual ~ComToolCtrlSVC_impl();

  // The service: each command sets the state and returns 0 at once; the
  // status calls answer the code, or -1 for one outside the codes. Each
  // logs its lines at information level.
  CORBA::Short gripper_open() override;
  CORBA::Short gripper_close() override;
  CORBA::Short get_cond() override;
  CORBA::Short get_mode() override;
  CORBA::Short gripper_stop() override;

  // --- for the gripper bridge and its listeners ---

  int mode() const;
  int condition() const;
  // Mode READY, the condition kept: activation, deactivation, abort, error.
  void resetMode();
  // One width report, taken now: what it ended, if anything.
  gripperbridge::Completion reportWidth(double hand_width_m, const gripperbridge::GripperSettings& settings);

  // Test seam: the clock of the close time (null restores the default,
  // std::chrono::steady_clock).
  void setClock(Clock clock);

 private:
  RTC::Logger rtclog{"ComToolCtrlSVC_impl"};
  mutable std::mutex mutex_;
  gripperbridge::GripperState state_;
  Clock clock_;
};
