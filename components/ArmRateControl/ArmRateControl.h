// ArmRateControl: moves the six-joint arm's tool frame to a commanded pose
// by resolved motion rate control. All its work is done in a data listener
// on the joint-angle port "Th": for every sample it computes the tool frame
// and the Jacobian and writes the joint velocities on "Vel" (zeros while no
// move runs), whatever the component's state, so the arm loop is paced by
// whoever sends the joint angles. Moves, gains and the tool frame come
// through the service port "ComArmRateControl".
#pragma once

#include "Records.h"

#include <memory>
#include <mutex>

#include "ArmRateControlSVC_impl.h"
#include "FK.h"
#include "FrameMath.h"
#include "RateCycle.h"
#include "SVD.h"
#include "morlet/ConfigTable.h"
#include "morlet/CorbaPort.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults and widgets are added from the component's parameter table
// (ArmRateControl::profile()).
extern const char* const armratecontrol_spec[];

// Registers the component type "ArmRateControl" with the manager; the
// manager finds it by this unmangled name when it loads the module.
extern "C" void ArmRateControlInit(RTC::Manager* manager);

// The seconds from stamp b to stamp a (both differences in unsigned 32-bit
// arithmetic), as single precision.
float calc_tm_dif(RTC::Time a, RTC::Time b);

class ArmRateControl;

// The listener on "Th": the cycle, once per joint-angle sample, on the
// thread that delivers it (ArmRateControl::answer), with its log lines and
// its duration. The port owns and deletes it.
class ExecTh : public RTC::ConnectorDataListenerT<RTC::TimedDoubleSeq> {
 public:
  explicit ExecTh(ArmRateControl* component) : component_(component) {}
  void operator()(const RTC::ConnectorInfo& info, const RTC::TimedDoubleSeq& data) override;
  using RTC::ConnectorDataListenerT<RTC::TimedDoubleSeq>::operator();

 private:
  ArmRateControl* component_;
  RTC::Logger rtclog{"ExecTh"};
};

// What one joint-angle sample came to, for the listener's log.
struct CycleReport {
  enum class Dropped { no, short_sample, not_six_joints };
  Dropped dropped = Dropped::no;
  unsigned length = 0;  // values in the sample
  int joints = 0;       // n_size in force
  armratecontrol::CycleResult result;
  bool move_ended = false;  // the arrival or stop ended the move it was about
};

class ArmRateControl : public RTC::DataFlowComponentBase {
 public:
  // The arm's joints: the only joint count the cycle works with.
  static constexpr int kJoints = armratecontrol::FK::kJoints;

  explicit ArmRateControl(RTC::Manager* manager);
  ~ArmRateControl() override;

  // armratecontrol_spec with "conf.default.<key>" for every parameter, then
  // "conf.__widget__.<key>" ("text") for every parameter.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onStartup(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onAborting(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onError(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onReset(RTC::UniqueId ec_id) override;

  // The configuration in force, checked: n_size must be the arm's six
  // joints, m_max and n_size must make a solver, the arrival time-out must
  // be a positive number of seconds. Activation refuses (RTC_ERROR) any
  // refusal.
  morlet::ConfigCheck validate() const;

  // The servants, for tests that call them without an ORB.
  ComFrmCtrlSVC_impl& frmCtrl() { return frm_ctrl_; }
  ComFkSVC_impl& fk() { return fk_; }
  ComMoveSVC_impl& move() { return move_; }

  // The listener's work for one joint-angle sample: drops one it cannot
  // use, runs the cycle (armratecontrol::RateCycle) with the move, gains
  // and tool frame in force, ends or stops the move as the cycle decided
  // and writes "Vel".
  CycleReport answer(const RTC::TimedDoubleSeq& sample);

 private:
  // Ends any move and refuses new ones: the arm holds from the next sample.
  // `why` completes "the arm rate control ... before the arm arrived".
  void stopMoves(const char* why);

  static const morlet::Parameter<ArmRateControl> kParameters[];

  // Members are destroyed in reverse order: the in-port, which owns the
  // listener, goes first, then the out-port and the service port, then the
  // servants and the state that the listener and the services use.

  // Configuration. The values come from the binding; kParameters holds the
  // defaults.
  int n_size = 0;                 // joints: values read of each sample and written on "Vel"
  int m_max = 0;                  // row capacity of the solver
  double arrival_timeout_s_ = 0;  // longest wait of a move_to

  // The cycle's own state, under cycle_mutex_: the sizes it works with
  // (taken when the execution context starts and at each activation, never
  // live), the solver, and the cycle (the controller state last seen, the
  // velocities last written).
  std::mutex cycle_mutex_;
  int joints_in_force_ = 0;
  int solver_n_ = 0;  // sizes the solver was made with; 0 before the first activation
  int solver_m_ = 0;
  std::unique_ptr<armratecontrol::SVD> solver_;
  armratecontrol::RateCycle cycle_;

  ComFrmCtrlSVC_impl frm_ctrl_;
  ComFkSVC_impl fk_;
  ComMoveSVC_impl move_;
  RTC::CorbaPort m_ComArmRateControlPort;
  RTC::TimedDoubleSeq m_Vel;
  RTC::OutPort<RTC::TimedDoubleSeq> m_VelOut;
  RTC::TimedDoubleSeq m_Th;
  RTC::InPort<RTC::TimedDoubleSeq> m_ThIn;
  ExecTh* listener_ = nullptr;  // owned by m_ThIn
};
