// GripperBridge: the gripper between the arm's rate control and the arm.
// The controller's joint velocities ("JointVel") go on to the arm
// ("JointGripVel") with the gripper's opening velocity appended, whose sign
// follows the mode set through the service ComToolCtrl; the arm's joint
// angles ("ThPos") go on to the controller ("Th") without the gripper
// width, which ends an open or a close. Both happen in data listeners, for
// every sample, in every lifecycle state; the component has no cycle work.
#pragma once

#include "Records.h"

#include "ComToolCtrlSVC_impl.h"
#include "GripperControl.h"
#include "morlet/ConfigTable.h"
#include "morlet/CorbaPort.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults and text widgets are added from the component's parameter table
// (GripperBridge::profile()).
extern const char* const gripperbridge_spec[];

// Registers the component type "GripperBridge" with the manager; the
// manager finds it by this unmangled name when it loads the module.
extern "C" void GripperBridgeInit(RTC::Manager* manager);

class GripperBridge;

// For every sample on "JointVel": the joint velocities and the gripper
// channel, written on "JointGripVel".
class ExecJointVel : public RTC::ConnectorDataListenerT<RTC::TimedDoubleSeq> {
 public:
  explicit ExecJointVel(GripperBridge* component) : m_comp(component) {}
  using RTC::ConnectorDataListenerT<RTC::TimedDoubleSeq>::operator();
  void operator()(const RTC::ConnectorInfo& info, const RTC::TimedDoubleSeq& data) override;

 private:
  GripperBridge* m_comp;
  RTC::Logger rtclog{"ExecJointVel"};
};

// For every sample on "ThPos": the joint angles written on "Th", the
// width reported to the gripper's state.
class ExecThPos : public RTC::ConnectorDataListenerT<RTC::TimedDoubleSeq> {
 public:
  explicit ExecThPos(GripperBridge* component) : m_comp(component) {}
  using RTC::ConnectorDataListenerT<RTC::TimedDoubleSeq>::operator();
  void operator()(const RTC::ConnectorInfo& info, const RTC::TimedDoubleSeq& data) override;

 private:
  GripperBridge* m_comp;
  RTC::Logger rtclog{"ExecThPos"};
};

class GripperBridge : public RTC::DataFlowComponentBase {
 public:
  explicit GripperBridge(RTC::Manager* manager);
  ~GripperBridge() override;

  // gripperbridge_spec with a "conf.default.<key>" entry for every
  // parameter, then a "conf.__widget__.<key>" entry ("text") for each: the
  // profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onAborting(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onError(RTC::UniqueId ec_id) override;

  // The configuration in force, checked as activation checks it: one
  // "key = value: reason" per value above its software limit.
  morlet::ConfigCheck validate() const;

  // The servant of "ComVTHandWrap", which holds the gripper's state.
  ComToolCtrlSVC_impl& servant() { return m_ComToolCtrl; }

 private:
  friend class ExecJointVel;
  friend class ExecThPos;

  // Key, default, member and unit of each parameter, in binding order.
  static const morlet::Parameter<gripperbridge::GripperSettings> kParameters[];

  // Members are destroyed in reverse order: the in-ports, which own the
  // listeners, go first, then the out-ports the listeners write, then the
  // state the listeners and the service use.

  // Configuration: max_width (m), grip_vel (m/s) and jointnum, bound from
  // kParameters; the listeners read it on every sample, so a change takes
  // effect from the next sample on.
  gripperbridge::GripperSettings m_settings;

  // The gripper width of the last "ThPos" sample taken (m); 0 when that
  // value was not positive. Belongs to ExecThPos.
  double m_hand_width = 0.0;

  ComToolCtrlSVC_impl m_ComToolCtrl;
  RTC::CorbaPort m_ComVTHandWrapPort;

  // Port records; `tm` is never set or read.
  RTC::TimedDoubleSeq m_Th;
  RTC::OutPort<RTC::TimedDoubleSeq> m_ThOut;
  RTC::TimedDoubleSeq m_JointGripVel;
  RTC::OutPort<RTC::TimedDoubleSeq> m_JointGripVelOut;
  RTC::TimedDoubleSeq m_JointVel;
  RTC::InPort<RTC::TimedDoubleSeq> m_JointVelIn;
  RTC::TimedDoubleSeq m_ThPos;
  RTC::InPort<RTC::TimedDoubleSeq> m_ThPosIn;
};
