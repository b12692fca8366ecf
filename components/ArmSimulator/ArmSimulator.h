// ArmSimulator: stands in for the six-joint arm and its gripper. Every tick
// it takes the newest command of seven velocities from "joint_grip" (older
// ones waiting behind it are stale and dropped), moves the simulated arm
// (SimulatedArm) over the time since the previous tick and publishes the
// seven positions on "th_pos".
#pragma once

#include "Records.h"

#include <functional>

#include "SimulatedArm.h"
#include "morlet/DataFlowComponentBase.h"
#include "morlet/NewestCommand.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key. It has no
// configuration parameters and no rate: the manager's configuration sets
// the rate of the execution context.
extern const char* const armsimulator_spec[];

// Registers the component type "ArmSimulator" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void ArmSimulatorInit(RTC::Manager* manager);

class ArmSimulator : public RTC::DataFlowComponentBase {
 public:
  // Seconds on a monotonic clock; std::chrono::steady_clock by default.
  using Clock = std::function<double()>;

  explicit ArmSimulator(RTC::Manager* manager);
  ~ArmSimulator() override;

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // Test seam: a clock that the test sets (null restores the default).
  void setClock(Clock clock);

 private:
  // Copies the arm's positions, widened to double, into "th_pos" and
  // writes it.
  void publish();
  // The tick's seven lines at information level, and a warning for a
  // refused command or a clock that went back.
  void logTick(const armsimulator::TickResult& result, unsigned long sample_length);

  // Port records: "joint_grip" carries seven velocities (six joints in
  // rad/s, the gripper's opening in m/s), "th_pos" seven positions (six
  // joints in rad, the gripper's width in m). `tm` is never set or read.
  RTC::TimedDoubleSeq m_joint_grip;
  RTC::InPort<RTC::TimedDoubleSeq> m_joint_gripIn;
  morlet::NewestCommand m_newestCommand;
  RTC::TimedDoubleSeq m_th_pos;
  RTC::OutPort<RTC::TimedDoubleSeq> m_th_posOut;

  armsimulator::SimulatedArm arm_;
  armsimulator::TickLines lines_{};
  Clock clock_;
};
